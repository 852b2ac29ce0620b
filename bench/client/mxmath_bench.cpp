// The five operations the tower calls, the tower's whole matrix rebuild and the stream form of
// the point transform over 1024 points, as an outside
// client of the installed library calls them, beside GLM, Eigen and cglm doing the same work
// with their inlined API, on batches of 1024.
//
// The peers are built twice (benchPeers.cpp): for baseline x86-64, as distributions ship
// them, and for x86-64-v3 (AVX2 and FMA), as a user could build them; the x86-64-v3 build runs
// only on a processor that has those instructions. Our library is loaded three times: the
// ordinary copy, called by name as any client's code calls it, selects its routines as any
// client's would; a second copy selects with "DisableMXAVX2" set (capped at the older sets), a
// third with "DisableMXCPUOpt" at 1 (the x87 set). The second and third copies are called
// through their own operation tables, the path the ordinary copy's inline forms take. The
// three selections are printed in the context, and one table of ratios (ours / fastest peer
// of each build) follows the results.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "benchData.h"
#include "mxmath.h"

namespace mxbench {

Data::Data() : a(kBatch), b(kBatch), out(kBatch), rotor(kBatch), v(kBatch), vout(kBatch), x(kBatch), y(kBatch), z(kBatch) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> d(-2, 2);
  for (int i = 0; i < kBatch; ++i) {
    for (auto* m : {&a[i], &b[i]})
      for (auto& row : m->m)
        for (auto& e : row) e = d(gen);
    a[i].m[3][3] = b[i].m[3][3] = 3.0f;  // keep w' away from 0
    v[i] = {d(gen), d(gen), d(gen)};
    x[i] = d(gen), y[i] = d(gen), z[i] = d(gen);
  }
}

}  // namespace mxbench

namespace {

using namespace mxbench;

// The three copies of the library: selected, capped, x87.
enum Copy { kSelected, kCapped, kX87, kCopyCount };
const char* const kCopyNames[kCopyCount] = {"mx_selected", "mx_capped", "mx_x87"};
std::string g_selection[kCopyCount];
const MXOPTABLE* g_tables[kCopyCount];

void recordSelection(const char* line, void* slot) {
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  *static_cast<std::string*>(slot) = text;
}

template <typename F>
F symbol(void* lib, const char* name) {
  void* p = dlsym(lib, name);
  if (!p) {
    std::fprintf(stderr, "mxmath_bench: missing %s in the second copy of %s: %s\n", name, MXMATH_LIBRARY, dlerror());
    std::exit(1);
  }
  return reinterpret_cast<F>(p);
}

// Another copy of the library, which makes its first call (its selection) with the setting
// given; its operation table.
const MXOPTABLE* loadCopy(const char* setting, std::string* selection) {
  setenv(setting, "1", 1);
  void* lib = dlmopen(LM_ID_NEWLM, MXMATH_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "mxmath_bench: cannot load another copy of %s: %s\n", MXMATH_LIBRARY, dlerror());
    std::exit(1);
  }
  const auto setSink = symbol<decltype(&MXSetDebugSink)>(lib, "MXSetDebugSink");
  const MXOPTABLE* table = *symbol<const MXOPTABLE* const*>(lib, "MXOpTable");
  setSink(recordSelection, selection);
  MXMATRIX scratch;
  mxInline::loadSlot(&table->MXMatrixTranslation)(&scratch, 0, 0, 0);
  setSink(nullptr, nullptr);
  unsetenv(setting);
  return table;
}

// How a benchmark reaches our operations: by name (the ordinary copy), or through another
// copy's table. One instance per copy, so that each loop's call always reaches the same
// routine, as a client's call does.
struct ByName {
  static void multiply(MXMATRIX* o, const MXMATRIX* a, const MXMATRIX* b) { MXMatrixMultiply(o, a, b); }
  static void translation(MXMATRIX* o, float x, float y, float z) { MXMatrixTranslation(o, x, y, z); }
  static void scaling(MXMATRIX* o, float x, float y, float z) { MXMatrixScaling(o, x, y, z); }
  static void yawPitchRoll(MXMATRIX* o, float y, float p, float r) { MXMatrixRotationYawPitchRoll(o, y, p, r); }
  static void transformCoord(MXVECTOR3* o, const MXVECTOR3* v, const MXMATRIX* m) { MXVec3TransformCoord(o, v, m); }
  static void transformCoordArray(MXVECTOR3* o, const MXVECTOR3* v, const MXMATRIX* m, uint32_t n) {
    MXVec3TransformCoordArray(o, sizeof *o, v, sizeof *v, m, n);
  }
};

template <Copy kCopy>
struct ByTable {
  static const MXOPTABLE& t() { return *g_tables[kCopy]; }
  static void multiply(MXMATRIX* o, const MXMATRIX* a, const MXMATRIX* b) {
    mxInline::loadSlot(&t().MXMatrixMultiply)(o, a, b);
  }
  static void translation(MXMATRIX* o, float x, float y, float z) {
    mxInline::loadSlot(&t().MXMatrixTranslation)(o, x, y, z);
  }
  static void scaling(MXMATRIX* o, float x, float y, float z) { mxInline::loadSlot(&t().MXMatrixScaling)(o, x, y, z); }
  static void yawPitchRoll(MXMATRIX* o, float y, float p, float r) {
    mxInline::loadSlot(&t().MXMatrixRotationYawPitchRoll)(o, y, p, r);
  }
  static void transformCoord(MXVECTOR3* o, const MXVECTOR3* v, const MXMATRIX* m) {
    mxInline::loadSlot(&t().MXVec3TransformCoord)(o, v, m);
  }
  static void transformCoordArray(MXVECTOR3* o, const MXVECTOR3* v, const MXMATRIX* m, uint32_t n) {
    mxInline::loadSlot(&t().MXVec3TransformCoordArray)(o, sizeof *o, v, sizeof *v, m, n);
  }
};

Data& data() {
  static Data d;
  return d;
}

template <typename Mx>
void mxMultiply(Data& d, int i) { Mx::multiply(&d.out[i], &d.a[i], &d.b[i]); }

template <typename Mx>
void mxTranslation(Data& d, int i) { Mx::translation(&d.out[i], d.x[i], d.y[i], d.z[i]); }

template <typename Mx>
void mxScaling(Data& d, int i) { Mx::scaling(&d.out[i], d.x[i], d.y[i], d.z[i]); }

template <typename Mx>
void mxYawPitchRoll(Data& d, int i) { Mx::yawPitchRoll(&d.out[i], d.x[i], d.y[i], d.z[i]); }

template <typename Mx>
void mxTransformCoord(Data& d, int i) { Mx::transformCoord(&d.vout[i], &d.v[i], &d.a[i]); }

// The tower's matrix rebuild of element i into out[i] and rotor[i]: the tower's yaw, pitch
// and roll, its translation and their product, then the rotor's yaw, pitch and roll (the
// angles in radians already). main() checks that every peer builds the same matrices.
template <typename Mx>
void mxRebuild(Data& d, int i) {
  MXMATRIX translation;
  Mx::yawPitchRoll(&d.out[i], d.x[i], d.y[i], d.z[i]);
  Mx::translation(&translation, d.v[i].x, d.v[i].y, d.v[i].z);
  Mx::multiply(&d.out[i], &d.out[i], &translation);
  Mx::yawPitchRoll(&d.rotor[i], d.z[i], d.x[i], d.y[i]);
}

// The floor under every operation: the same call with a null output, whose routine returns at
// once, so that its time is the client's call through the operation table alone.
void mxCallAlone(Data& d, int i) { benchmark::DoNotOptimize(MXMatrixTranslation(nullptr, d.x[i], d.y[i], d.z[i])); }

using Element = void (*)(Data&, int);

template <Element element>
void ourBatch(Data& d) {
  for (int i = 0; i < kBatch; ++i) element(d, i);
}

// The whole batch of points by one matrix in one call of the stream form.
template <typename Mx>
void mxStreamCoord(Data& d) { Mx::transformCoordArray(d.vout.data(), d.v.data(), &d.a[0], kBatch); }

template <typename Mx>
constexpr Kernel kOurs[kOperationCount] = {ourBatch<mxMultiply<Mx>>,       ourBatch<mxTranslation<Mx>>,
                                           ourBatch<mxScaling<Mx>>,        ourBatch<mxYawPitchRoll<Mx>>,
                                           ourBatch<mxTransformCoord<Mx>>, ourBatch<mxRebuild<Mx>>,
                                           mxStreamCoord<Mx>};

void run(benchmark::State& state, Kernel kernel) {
  Data& d = data();
  for (auto _ : state) {
    kernel(d);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// Every peer's rebuild against ours on every element of the batch; false (and a message)
// where one builds other matrices.
bool rebuildsAgree(const PeerKernels* builds[2], const char* const buildNames[2]) {
  Data& d = data();
  kOurs<ByName>[kRebuild](d);
  const std::vector<MXMATRIX> out = d.out, rotor = d.rotor;
  const char* const peers[kPeerCount] = {"glm", "eigen", "cglm"};
  for (int build = 0; build < 2; ++build) {
    if (!builds[build]) continue;
    for (int peer = 0; peer < kPeerCount; ++peer) {
      builds[build]->kernel[kRebuild][peer](d);
      for (int i = 0; i < kBatch; ++i)
        for (int k = 0; k < 16; ++k) {
          const float ours[] = {out[i].m[k / 4][k % 4], rotor[i].m[k / 4][k % 4]};
          const float theirs[] = {d.out[i].m[k / 4][k % 4], d.rotor[i].m[k / 4][k % 4]};
          for (int which = 0; which < 2; ++which)
            if (std::fabs(ours[which] - theirs[which]) > 1e-4f * (1.0f + std::fabs(ours[which]))) {
              std::fprintf(stderr, "mxmath_bench: %s (%s)'s %s matrix differs from ours at element %d, entry %d: %g, ours %g\n",
                           peers[peer], buildNames[build], which == 0 ? "tower" : "rotor", i, k, theirs[which], ours[which]);
              return false;
            }
        }
    }
  }
  return true;
}

// ---- the ratio table ----

const char* const kOperations[kOperationCount] = {"MXMatrixMultiply",     "MXMatrixTranslation", "MXMatrixScaling",
                                                  "MXMatrixRotationYawPitchRoll", "MXVec3TransformCoord",
                                                  "TowerMatrixRebuild", "MXVec3TransformCoordArray1024"};
const char* const kPeerNames[kPeerCount] = {"glm", "eigen", "cglm"};
const char* const kBuilds[2] = {"x86-64", "x86-64-v3"};
const char* const kCallAlone = "CallAlone/mx_selected";
// The goals for the selected set against each build (0: none).
constexpr double kGoals[kOperationCount][2] = {{0.80, 1.00}, {1.30, 1.60}, {1.30, 1.60},
                                               {0.60, 0.80}, {1.20, 1.50}, {0.70, 1.00}, {0.50, 1.00}};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The fastest repetition: other work on the machine only ever adds time.
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      const auto [it, fresh] = times_.emplace(r.benchmark_name(), r.GetAdjustedCPUTime());
      if (!fresh) it->second = std::min(it->second, r.GetAdjustedCPUTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void printRatios() const {
    std::printf("\nRatio = our CPU time / the fastest peer's CPU time in each build, best repetition of each\n"
                "(batches of %d). selected: %s; capped: %s.\n"
                "call alone = one call with a null output, whose routine returns at once: no routine behind the\n"
                "entry can be faster (the tower's matrix rebuild makes four calls). goal: for the selected set.\n\n",
                kBatch, g_selection[kSelected].c_str(), g_selection[kCapped].c_str());
    std::printf("| %-30s | %-9s | %8s | %6s | %6s | %6s | %5s | %-9s | %8s | %6s | %6s | %5s |\n", "operation",
                "x86-64", "selected", "goal", "capped", "x87", "alone", "x86-64-v3", "selected", "goal", "capped",
                "alone");
    std::printf("|--------------------------------|-----------|----------|--------|--------|--------|-------|"
                "-----------|----------|--------|--------|-------|\n");
    const auto alone = times_.find(kCallAlone);
    for (int op = 0; op < kOperationCount; ++op) {
      std::printf("| %-30s |", kOperations[op]);
      for (int build = 0; build < 2; ++build) {
        double best = 0;
        const char* bestName = "-";
        for (const char* peer : kPeerNames) {
          const auto it = times_.find(std::string(kOperations[op]) + "/" + kBuilds[build] + "/" + peer);
          if (it != times_.end() && (best == 0 || it->second < best)) best = it->second, bestName = peer;
        }
        auto ratio = [&](const char* ours) {
          const auto it = times_.find(std::string(kOperations[op]) + "/" + ours);
          return it == times_.end() || best == 0 ? NAN : it->second / best;
        };
        // The stream form makes one call for the whole batch.
        const double floor = alone == times_.end() || best == 0 || op == kStreamCoord ? NAN : alone->second / best;
        // A ratio that does not apply (or a run filtered out) is a dash, not a number.
        auto cell = [](double v, int width) {
          if (std::isnan(v))
            std::printf(" %*s |", width, "-");
          else
            std::printf(" %*.2f |", width, v);
        };
        std::printf(" %-9s |", bestName);
        cell(ratio(kCopyNames[kSelected]), 8);
        cell(kGoals[op][build], 6);
        cell(ratio(kCopyNames[kCapped]), 6);
        if (build == 0) cell(ratio(kCopyNames[kX87]), 6);
        cell(floor, 5);
      }
      std::printf("\n");
    }
  }

 private:
  std::map<std::string, double> times_;
};

void registerAll(const PeerKernels* builds[2]) {
  const Kernel* ours[kCopyCount] = {kOurs<ByName>, kOurs<ByTable<kCapped>>, kOurs<ByTable<kX87>>};
  for (int op = 0; op < kOperationCount; ++op) {
    const std::string name = kOperations[op];
    for (int copy = 0; copy < kCopyCount; ++copy)
      benchmark::RegisterBenchmark((name + "/" + kCopyNames[copy]).c_str(), run, ours[copy][op]);
    for (int build = 0; build < 2; ++build)
      if (builds[build])
        for (int peer = 0; peer < kPeerCount; ++peer)
          benchmark::RegisterBenchmark((name + "/" + kBuilds[build] + "/" + kPeerNames[peer]).c_str(), run,
                                       builds[build]->kernel[op][peer]);
  }
  benchmark::RegisterBenchmark(kCallAlone, run, ourBatch<mxCallAlone>);
}

}  // namespace

int main(int argc, char** argv) {
  // The ordinary copy selects as any client's would.
  for (const char* setting : {"DisableCPUOpt", "DisableMXCPUOpt", "DisableMXAVX2"}) unsetenv(setting);
  MXSetDebugSink(recordSelection, &g_selection[kSelected]);
  MXMATRIX scratch;
  MXMatrixTranslation(&scratch, 0, 0, 0);
  MXSetDebugSink(nullptr, nullptr);
  g_tables[kSelected] = MXOpTable;
  g_tables[kCapped] = loadCopy("DisableMXAVX2", &g_selection[kCapped]);
  g_tables[kX87] = loadCopy("DisableMXCPUOpt", &g_selection[kX87]);

  __builtin_cpu_init();
  const bool v3 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  const PeerKernels* builds[2] = {mxbenchPeersBaseline(), v3 ? mxbenchPeersV3() : nullptr};
  if (!rebuildsAgree(builds, kBuilds)) return 1;

  benchmark::Initialize(&argc, argv);
  for (int copy = 0; copy < kCopyCount; ++copy)
    benchmark::AddCustomContext(std::string(kCopyNames[copy]) + " copy", g_selection[copy]);
  benchmark::AddCustomContext("peers built for x86-64-v3", v3 ? "yes" : "no: this processor lacks AVX2 or FMA");
  registerAll(builds);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
