// The routines the AVX2 set may hold of its own, each against the SSE2 set's routine of the
// same slot on the same batch of 1024 inputs, both called through a pointer as the table
// calls them. Run with --benchmark_enable_random_interleaving=true and repetitions: other
// work on the machine only ever adds time, so compare the best repetitions.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "mxSelector.h"
#include "mxTable.h"

namespace {

constexpr int kBatch = 1024;

struct Data {
  std::vector<MXMATRIX> m, out;
  std::vector<MXQUATERNION> q1, q2, qout;
  std::vector<MXVECTOR3> v1, v2, v3;
  std::vector<float> t, det;
  Data() : m(kBatch), out(kBatch), q1(kBatch), q2(kBatch), qout(kBatch), v1(kBatch), v2(kBatch), v3(kBatch), t(kBatch), det(kBatch) {
    std::mt19937 gen(11);
    std::uniform_real_distribution<float> d(-2, 2);
    for (int i = 0; i < kBatch; ++i) {
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m[i].m[r][c] = d(gen) + (r == c ? 6.0f : 0.0f);  // well away from singular
      for (auto* q : {&q1[i], &q2[i]}) {
        *q = {d(gen), d(gen), d(gen), d(gen)};
        const float n = std::sqrt(q->x * q->x + q->y * q->y + q->z * q->z + q->w * q->w);
        *q = {q->x / n, q->y / n, q->z / n, q->w / n};
      }
      v1[i] = {d(gen), d(gen), d(gen)};
      v2[i] = {d(gen), d(gen), d(gen)};
      v3[i] = {d(gen), d(gen), d(gen)};
      t[i] = (d(gen) + 2) / 4;
    }
  }
};

Data& data() {
  static Data d;
  return d;
}

// The routine each set puts in a slot.
template <int Slot>
struct Routines {
  using Fn = typename mx::SlotInfo<Slot>::Fn;
  Fn sse2, avx2;
  Routines() {
    mx::installX87Set();
    mx::installSSE2Set();
    sse2 = reinterpret_cast<Fn>(mx::slotAddress(Slot));
    mx::installAVX2Set();
    avx2 = reinterpret_cast<Fn>(mx::slotAddress(Slot));
  }
};

template <int Slot, typename Call>
void registerPair(const char* name, Call call) {
  static const Routines<Slot> routines;
  if (routines.sse2 == routines.avx2)
    std::fprintf(stderr, "mxSets_bench: %s: the AVX2 set holds the SSE2 routine\n", name);
  for (auto [set, fn] : {std::pair{"SSE2", routines.sse2}, std::pair{"AVX2", routines.avx2}})
    benchmark::RegisterBenchmark((std::string(name) + "/" + set).c_str(), [fn = fn, call, set = set](benchmark::State& state) {
      // The whole set in the table: a routine that builds on other slots reaches its own set's.
      mx::installX87Set();
      set[0] == 'S' ? mx::installSSE2Set() : mx::installAVX2Set();
      Data& d = data();
      for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) call(fn, d, i);
        benchmark::ClobberMemory();
      }
      state.SetItemsProcessed(state.iterations() * kBatch);
    });
}

}  // namespace

int main(int argc, char** argv) {
  if (!mx::avx2Usable()) {
    std::fprintf(stderr, "mxSets_bench: this processor cannot run the AVX2 set\n");
    return 1;
  }
  using namespace mx;
  registerPair<kSlot_MXMatrixDeterminant>("MXMatrixDeterminant", [](auto fn, Data& d, int i) { d.det[i] = fn(&d.m[i]); });
  registerPair<kSlot_MXMatrixInverse>("MXMatrixInverse", [](auto fn, Data& d, int i) { fn(&d.out[i], &d.det[i], &d.m[i]); });
  registerPair<kSlot_MXQuaternionMultiply>("MXQuaternionMultiply",
                                           [](auto fn, Data& d, int i) { fn(&d.qout[i], &d.q1[i], &d.q2[i]); });
  registerPair<kSlot_MXQuaternionSlerp>("MXQuaternionSlerp",
                                        [](auto fn, Data& d, int i) { fn(&d.qout[i], &d.q1[i], &d.q2[i], d.t[i]); });
  registerPair<kSlot_MXMatrixTransformation>("MXMatrixTransformation", [](auto fn, Data& d, int i) {
    fn(&d.out[i], &d.v1[i], &d.q1[i], &d.v2[i], &d.v3[i], &d.q2[i], &d.v1[i]);
  });
  registerPair<kSlot_MXMatrixAffineTransformation>("MXMatrixAffineTransformation", [](auto fn, Data& d, int i) {
    fn(&d.out[i], d.t[i], &d.v3[i], &d.q2[i], &d.v2[i]);
  });
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
