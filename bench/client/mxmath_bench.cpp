// The five operations the tower calls and the quaternion of yaw, pitch and roll, the tower's
// whole matrix rebuild and the stream form of the point transform over 1024 points, as an
// outside client of the installed library calls them, beside GLM, Eigen and cglm doing the
// same work with their inlined API, on batches of 1024.
//
// The peers are built twice (benchPeers.cpp): for baseline x86-64, as distributions ship
// them, and for x86-64-v3 (AVX2 and FMA), as a user could build them; the x86-64-v3 build runs
// only on a processor that has those instructions. Our library is loaded three times: the
// ordinary copy, called by name as any client's code calls it, selects its routines as any
// client's would; a second copy selects with "DisableMXAVX2" set (capped at the older sets), a
// third with "DisableMXCPUOpt" at 1 (the x87 set). The second and third copies are called
// through their own operation tables, the path the ordinary copy's inline forms take. The
// three selections and the processor are printed in the context, and two tables follow the
// results: ours over the fastest peer of each build, and each single call over its floor, the
// fastest peer's work behind one indirect call.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "benchData.h"
#include "mxmath.h"

namespace mxbench {

Data::Data()
    : a(kBatch), b(kBatch), out(kBatch), rotor(kBatch), v(kBatch), vout(kBatch), q(kBatch), x(kBatch), y(kBatch), z(kBatch) {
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
// routine, as a client's call does. Each has our routines' arguments and result, and is
// inlined into the batch's loop (inlinedBatch), leaving the call through the table.
struct ByName {
  static MXMATRIX* multiply(MXMATRIX* o, const MXMATRIX* a, const MXMATRIX* b) { return MXMatrixMultiply(o, a, b); }
  static MXMATRIX* translation(MXMATRIX* o, float x, float y, float z) { return MXMatrixTranslation(o, x, y, z); }
  static MXMATRIX* scaling(MXMATRIX* o, float x, float y, float z) { return MXMatrixScaling(o, x, y, z); }
  static MXMATRIX* yawPitchRoll(MXMATRIX* o, float y, float p, float r) { return MXMatrixRotationYawPitchRoll(o, y, p, r); }
  static MXQUATERNION* quaternionYawPitchRoll(MXQUATERNION* o, float y, float p, float r) {
    return MXQuaternionRotationYawPitchRoll(o, y, p, r);
  }
  static MXVECTOR3* transformCoord(MXVECTOR3* o, const MXVECTOR3* v, const MXMATRIX* m) { return MXVec3TransformCoord(o, v, m); }
  static void transformCoordArray(MXVECTOR3* o, const MXVECTOR3* v, const MXMATRIX* m, uint32_t n) {
    MXVec3TransformCoordArray(o, sizeof *o, v, sizeof *v, m, n);
  }
};

template <Copy kCopy>
struct ByTable {
  static const MXOPTABLE& t() { return *g_tables[kCopy]; }
  static MXMATRIX* multiply(MXMATRIX* o, const MXMATRIX* a, const MXMATRIX* b) {
    return mxInline::loadSlot(&t().MXMatrixMultiply)(o, a, b);
  }
  static MXMATRIX* translation(MXMATRIX* o, float x, float y, float z) {
    return mxInline::loadSlot(&t().MXMatrixTranslation)(o, x, y, z);
  }
  static MXMATRIX* scaling(MXMATRIX* o, float x, float y, float z) { return mxInline::loadSlot(&t().MXMatrixScaling)(o, x, y, z); }
  static MXMATRIX* yawPitchRoll(MXMATRIX* o, float y, float p, float r) {
    return mxInline::loadSlot(&t().MXMatrixRotationYawPitchRoll)(o, y, p, r);
  }
  static MXQUATERNION* quaternionYawPitchRoll(MXQUATERNION* o, float y, float p, float r) {
    return mxInline::loadSlot(&t().MXQuaternionRotationYawPitchRoll)(o, y, p, r);
  }
  static MXVECTOR3* transformCoord(MXVECTOR3* o, const MXVECTOR3* v, const MXMATRIX* m) {
    return mxInline::loadSlot(&t().MXVec3TransformCoord)(o, v, m);
  }
  static void transformCoordArray(MXVECTOR3* o, const MXVECTOR3* v, const MXMATRIX* m, uint32_t n) {
    mxInline::loadSlot(&t().MXVec3TransformCoordArray)(o, sizeof *o, v, sizeof *v, m, n);
  }
};

Data& data() {
  static Data d;
  return d;
}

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

// The same call with a null output, whose routine returns at once: the client's call through
// the operation table alone.
MXMATRIX* nullTranslation(MXMATRIX*, float x, float y, float z) { return MXMatrixTranslation(nullptr, x, y, z); }

using Element = void (*)(Data&, int);

template <Element element>
void ourBatch(Data& d) {
  for (int i = 0; i < kBatch; ++i) element(d, i);
}

// The whole batch of points by one matrix in one call of the stream form.
template <typename Mx>
void mxStreamCoord(Data& d) { Mx::transformCoordArray(d.vout.data(), d.v.data(), &d.a[0], kBatch); }

template <typename Mx>
constexpr Kernel kOurs[kOperationCount] = {
    inlinedBatch<Mx::multiply>,       inlinedBatch<Mx::translation>,    inlinedBatch<Mx::scaling>,
    inlinedBatch<Mx::yawPitchRoll>,   inlinedBatch<Mx::quaternionYawPitchRoll>,
    inlinedBatch<Mx::transformCoord>, ourBatch<mxRebuild<Mx>>,          mxStreamCoord<Mx>};

void run(benchmark::State& state, Kernel kernel) {
  Data& d = data();
  for (auto _ : state) {
    kernel(d);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// Every peer's rebuild and quaternion against ours on every element of the batch; false (and a
// message) where one builds other values.
bool peersAgree(const PeerKernels* builds[2], const char* const buildNames[2]) {
  Data& d = data();
  kOurs<ByName>[kRebuild](d);
  kOurs<ByName>[kQuaternionYawPitchRoll](d);
  const std::vector<MXMATRIX> out = d.out, rotor = d.rotor;
  const std::vector<MXQUATERNION> q = d.q;
  const char* const peers[kPeerCount] = {"glm", "eigen", "cglm"};
  auto differ = [](float ours, float theirs) { return std::fabs(ours - theirs) > 1e-4f * (1.0f + std::fabs(ours)); };
  for (int build = 0; build < 2; ++build) {
    if (!builds[build]) continue;
    for (int peer = 0; peer < kPeerCount; ++peer) {
      builds[build]->kernel[kRebuild][peer](d);
      builds[build]->kernel[kQuaternionYawPitchRoll][peer](d);
      for (int i = 0; i < kBatch; ++i) {
        for (int k = 0; k < 16; ++k) {
          const float ours[] = {out[i].m[k / 4][k % 4], rotor[i].m[k / 4][k % 4]};
          const float theirs[] = {d.out[i].m[k / 4][k % 4], d.rotor[i].m[k / 4][k % 4]};
          for (int which = 0; which < 2; ++which)
            if (differ(ours[which], theirs[which])) {
              std::fprintf(stderr, "mxmath_bench: %s (%s)'s %s matrix differs from ours at element %d, entry %d: %g, ours %g\n",
                           peers[peer], buildNames[build], which == 0 ? "tower" : "rotor", i, k, theirs[which], ours[which]);
              return false;
            }
        }
        for (int k = 0; k < 4; ++k)
          if (differ((&q[i].x)[k], (&d.q[i].x)[k])) {
            std::fprintf(stderr, "mxmath_bench: %s (%s)'s quaternion differs from ours at element %d, component %d: %g, ours %g\n",
                         peers[peer], buildNames[build], i, k, (&d.q[i].x)[k], (&q[i].x)[k]);
            return false;
          }
      }
    }
  }
  return true;
}

// The processor's name, from /proc/cpuinfo.
std::string processorName() {
  std::FILE* f = std::fopen("/proc/cpuinfo", "r");
  if (!f) return "unknown";
  char line[512];
  std::string name = "unknown";
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "model name", 10) == 0) {
      const char* colon = std::strchr(line, ':');
      name = colon ? colon + 1 : line;
      while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.erase(name.begin());
      while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
      break;
    }
  std::fclose(f);
  return name;
}

// ---- the ratio tables ----

const char* const kOperations[kOperationCount] = {"MXMatrixMultiply",
                                                  "MXMatrixTranslation",
                                                  "MXMatrixScaling",
                                                  "MXMatrixRotationYawPitchRoll",
                                                  "MXQuaternionRotationYawPitchRoll",
                                                  "MXVec3TransformCoord",
                                                  "TowerMatrixRebuild",
                                                  "MXVec3TransformCoordArray1024"};
const char* const kPeerNames[kPeerCount] = {"glm", "eigen", "cglm"};
const char* const kBuilds[2] = {"x86-64", "x86-64-v3"};
const char* const kNullCall = "NullCall/mx_selected";
// The goals for the selected set against the fastest inlined peer of each build (0: none).
constexpr double kGoals[kOperationCount][2] = {{0, 0},       {0, 0},       {0, 0},       {0.60, 0.80},
                                               {0.60, 0.80}, {0, 0},       {0.70, 1.00}, {0.50, 1.00}};
// The goal of a single call against its floor, the fastest peer's work behind one indirect call
// (0: none).
constexpr double kFloorGoals[kOperationCount] = {0, 1.15, 1.15, 0, 0, 1.15, 0, 0};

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

  void printRatios(const std::string& processor) const {
    std::printf("\nProcessor: %s. selected: %s; capped: %s.\n", processor.c_str(), g_selection[kSelected].c_str(),
                g_selection[kCapped].c_str());
    std::printf("\nRatio = our CPU time / the fastest inlined peer's CPU time in each build, best repetition of each\n"
                "(batches of %d). goal: for the selected set.\n\n",
                kBatch);
    std::printf("| %-32s | %-9s | %8s | %5s | %6s | %6s | %-9s | %8s | %5s | %6s |\n", "operation", "x86-64", "selected",
                "goal", "capped", "x87", "x86-64-v3", "selected", "goal", "capped");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (int op = 0; op < kOperationCount; ++op) {
      std::printf("| %-32s |", kOperations[op]);
      for (int build = 0; build < 2; ++build) {
        const auto [best, bestName] = fastest(op, build, "");
        std::printf(" %-9s |", bestName);
        cell(ratio(op, kCopyNames[kSelected], best), 8);
        cell(kGoals[op][build] == 0 ? NAN : kGoals[op][build], 5);
        cell(ratio(op, kCopyNames[kCapped], best), 6);
        if (build == 0) cell(ratio(op, kCopyNames[kX87], best), 6);
      }
      std::printf("\n");
    }
    std::printf("\nSingle calls against their floor: the fastest peer's work of one call in a function of its own,\n"
                "called through a pointer read afresh at every call, as a table slot is (floor / inlined: what\n"
                "that call costs the peer). null call: ours with a null output, whose routine returns at once.\n\n");
    std::printf("| %-32s | %-9s | %7s | %8s | %5s | %9s | %-9s | %7s | %8s | %5s | %9s |\n", "operation", "x86-64",
                "floor/inlined", "selected/floor", "goal", "null call/floor", "x86-64-v3", "floor/inlined",
                "selected/floor", "goal", "null call/floor");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    const auto nullCall = times_.find(kNullCall);
    for (int op = 0; op < kOperationCount; ++op) {
      if (op == kRebuild || op == kStreamCoord) continue;
      std::printf("| %-32s |", kOperations[op]);
      for (int build = 0; build < 2; ++build) {
        const auto [floor, floorName] = fastest(op, build, "/called");
        const double inlined = fastest(op, build, "").first;
        std::printf(" %-9s |", floorName);
        cell(floor == 0 || inlined == 0 ? NAN : floor / inlined, 13);
        cell(ratio(op, kCopyNames[kSelected], floor), 14);
        cell(kFloorGoals[op] == 0 ? NAN : kFloorGoals[op], 5);
        cell(nullCall == times_.end() || floor == 0 ? NAN : nullCall->second / floor, 15);
      }
      std::printf("\n");
    }
  }

 private:
  // The fastest peer of a build (suffix "/called": behind a call), its time and name.
  std::pair<double, const char*> fastest(int op, int build, const char* suffix) const {
    double best = 0;
    const char* bestName = "-";
    for (const char* peer : kPeerNames) {
      const auto it = times_.find(std::string(kOperations[op]) + "/" + kBuilds[build] + "/" + peer + suffix);
      if (it != times_.end() && (best == 0 || it->second < best)) best = it->second, bestName = peer;
    }
    return {best, bestName};
  }
  double ratio(int op, const char* ours, double base) const {
    const auto it = times_.find(std::string(kOperations[op]) + "/" + ours);
    return it == times_.end() || base == 0 ? NAN : it->second / base;
  }
  // A ratio that does not apply (or a run filtered out) is a dash, not a number.
  static void cell(double v, int width) {
    if (std::isnan(v))
      std::printf(" %*s |", width, "-");
    else
      std::printf(" %*.2f |", width, v);
  }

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
        for (int peer = 0; peer < kPeerCount; ++peer) {
          const std::string peerName = name + "/" + kBuilds[build] + "/" + kPeerNames[peer];
          benchmark::RegisterBenchmark(peerName.c_str(), run, builds[build]->kernel[op][peer]);
          if (builds[build]->called[op][peer])
            benchmark::RegisterBenchmark((peerName + "/called").c_str(), run, builds[build]->called[op][peer]);
        }
  }
  benchmark::RegisterBenchmark(kNullCall, run, inlinedBatch<nullTranslation>);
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
  if (!peersAgree(builds, kBuilds)) return 1;

  benchmark::Initialize(&argc, argv);
  for (int copy = 0; copy < kCopyCount; ++copy)
    benchmark::AddCustomContext(std::string(kCopyNames[copy]) + " copy", g_selection[copy]);
  const std::string processor = processorName();
  benchmark::AddCustomContext("processor", processor);
  benchmark::AddCustomContext("peers built for x86-64-v3", v3 ? "yes" : "no: this processor lacks AVX2 or FMA");
  registerAll(builds);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios(processor);
  benchmark::Shutdown();
  return 0;
}
