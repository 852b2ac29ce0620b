// Frame cost of the tower plug-in per tower, beside the math calls it makes, from one tower to
// a million.
//
// TowerFrame: for each of N towers, the engine's frame: the rotor angle set (which raises
// the matrix-dirty flag, so every frame rebuilds), SelectLOD, Update, RenderActor. The
// program is built twice: towerFrame_bench with a model library that does nothing, and
// towerFrameRef_bench with the reference model and shader libraries, as towerhost runs them.
// Creating the towers reports creation time and peak resident memory per tower.
//
// Baselines, on records of the same size laid out like the towers' matrices:
//   MathOnly  the same level division and math calls (two rotations, a translation, a
//             product) through mxmath;
//   MathAndCalls  the math and the five calls into the model and shader libraries that
//             a drawn tower makes, on one model of the same files;
//   GlmOnly   the same rebuild written with GLM, inlined;
//   Stream    merely reading and writing the bytes of a tower's blocks, N blocks of the
//             towers' size: the memory floor at sizes past the caches.
// Ratio times the plug-in and the baselines alternately in one run and reports the plug-in
// over each.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/euler_angles.hpp>
#include <string>
#include <vector>

#include "actActorLib.h"
#include "actTower.h"
#include "kivQShader.h"
#include "mxmath.h"
#include "rxKernel.h"
#include "rxModel.h"

namespace {

constexpr float kToRadians = 0.017453292f;

// Resident and peak resident bytes of this process (/proc/self/status).
long StatusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0) return std::stol(line.substr(length + 1)) * 1024;
  }
  return 0;
}

// Starts a new peak: the kernel sets the peak resident size back to the current one.
void ResetPeak() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

long AvailableBytes() {
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  while (std::getline(meminfo, line)) {
    if (line.rfind("MemAvailable:", 0) == 0) return std::stol(line.substr(13)) * 1024;
  }
  return 0;
}

struct Scene {
  explicit Scene(int n) {
    // The class's first-object message would interleave with the results.
    kivConsole_SetSink([](void*, int, const char*) {}, nullptr);
    kivActorLib_SetModelDir(ACTTOWER_MODELS);
    towerClass = CreateObjClass();
    towerClass->Setup("acttower", "", "tower", nullptr);
    if (towerClass->Create() < 0) std::abort();
    towers.reserve(static_cast<size_t>(n));
    distances.reserve(static_cast<size_t>(n));
    // The first tower loads the class-wide models; the rest is the cost of one more tower.
    Add(0);
    malloc_trim(0);
    ResetPeak();
    const long before = StatusBytes("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i < n; ++i) Add(i);
    const auto end = std::chrono::steady_clock::now();
    if (n > 1) {
      const double more = static_cast<double>(n - 1);
      createNs = std::chrono::duration<double, std::nano>(end - start).count() / more;
      peakBytes = static_cast<double>(StatusBytes("VmHWM:") - before) / more;
    }
  }
  ~Scene() {
    for (auto* t : towers) kivDelete(t);
    kivDelete(towerClass);
    malloc_trim(0);
  }

  void Add(int i) {
    auto* t = static_cast<kivActTower*>(towerClass->CreateObj());
    if (t == nullptr) std::abort();
    const MXVECTOR3 p{static_cast<float>(i % 1000) * 25.0f, 0.0f, static_cast<float>(i / 1000) * 25.0f};
    const MXVECTOR3 yaw{static_cast<float>(i % 360), 0.0f, 0.0f};
    t->SetPosition(&p);
    t->SetJoint(0, &yaw);
    towers.push_back(t);
    distances.push_back(static_cast<float>(i % 130));
  }

  void Frame(float angle) {
    // The reference model library keeps the frame's draws until the host clears them.
    kivQModel_ClearDraws();
    const MXVECTOR3 rotor{angle, 0.0f, 0.0f};
    for (size_t i = 0; i < towers.size(); ++i) {
      kivActTower* t = towers[i];
      t->SetJoint(1, &rotor);
      t->SelectLOD(distances[i]);
      t->Update();
      t->RenderActor();
    }
  }

  kivActorClass* towerClass;
  std::vector<kivActTower*> towers;
  std::vector<float> distances;
  double createNs = 0.0;
  double peakBytes = 0.0;
};

// Records of the towers' matrices, rebuilt by the math of a tower's frame.
template <typename Matrix, typename Vector>
struct Records {
  struct Record {
    Vector position;
    float yaw;
    int level;
    Matrix local;
    Matrix rotor;
  };
  explicit Records(int n) : records(static_cast<size_t>(n)), distances(static_cast<size_t>(n)) {
    for (int i = 0; i < n; ++i) {
      Record& r = records[static_cast<size_t>(i)];
      r.position = Vector{static_cast<float>(i % 1000) * 25.0f, 0.0f, 0.0f};
      r.yaw = static_cast<float>(i % 360);
      distances[static_cast<size_t>(i)] = static_cast<float>(i % 130);
    }
  }
  std::vector<Record> records;
  std::vector<float> distances;
};

struct MathOnly : Records<MXMATRIX, MXVECTOR3> {
  static constexpr const char* kName = "math";
  using Records::Records;
  static void Rebuild(Record& r, float distance, float angle) {
    r.level = static_cast<int>(distance / 40.0f);
    MXMatrixRotationYawPitchRoll(&r.local, r.yaw * kToRadians, 0.0f, 0.0f);
    MXMATRIX t;
    MXMatrixTranslation(&t, r.position.x, r.position.y, r.position.z);
    MXMatrixMultiply(&r.local, &r.local, &t);
    MXMatrixRotationYawPitchRoll(&r.rotor, angle * kToRadians, 0.0f, 0.0f);
  }
  void Frame(float angle) {
    for (size_t i = 0; i < records.size(); ++i) {
      Rebuild(records[i], distances[i], angle);
      benchmark::DoNotOptimize(records[i]);
    }
  }
};

// The math and, for each tower, the five calls a drawn tower makes into the model and
// shader libraries (push its matrix, find the rotor's tag, set the tag's matrix, render, pop),
// on one model of the same files: the least a tower's frame costs with this engine.
struct MathAndCalls : MathOnly {
  static constexpr const char* kName = "calls";
  explicit MathAndCalls(int n) : MathOnly(n) {
    if (kivQModel_LoadModel(ACTTOWER_MODELS "/tower.gltf", &model) < 0) std::abort();
  }
  ~MathAndCalls() { kivQModel_DestroyModel(&model); }
  MathAndCalls(const MathAndCalls&) = delete;
  MathAndCalls& operator=(const MathAndCalls&) = delete;
  void Frame(float angle) {
    kivQModel_ClearDraws();
    for (size_t i = 0; i < records.size(); ++i) {
      Record& r = records[i];
      Rebuild(r, distances[i], angle);
      kivQShader_PushMatrix(&r.local);
      int tag = 0;
      kivQModel_FindTag(model, "tag_rotor", &tag);
      kivQModel_SetTagMatrix(model, tag, &r.rotor);
      kivQModel_Render(model, nullptr, -1.0f, 0, 0);
      kivQShader_PopMatrix();
      benchmark::DoNotOptimize(r);
    }
  }
  void* model = nullptr;
};

// GLM's matrices act on column vectors: the row-vector product rotation x translation is
// translation * rotation here; the work is the same.
struct GlmOnly : Records<glm::mat4, glm::vec3> {
  static constexpr const char* kName = "glm";
  using Records::Records;
  void Frame(float angle) {
    for (size_t i = 0; i < records.size(); ++i) {
      Record& r = records[i];
      r.level = static_cast<int>(distances[i] / 40.0f);
      const glm::mat4 rotation = glm::yawPitchRoll(r.yaw * kToRadians, 0.0f, 0.0f);
      r.local = glm::translate(glm::mat4(1.0f), r.position) * rotation;
      r.rotor = glm::yawPitchRoll(angle * kToRadians, 0.0f, 0.0f);
      benchmark::DoNotOptimize(r);
    }
  }
};

// Reads every byte of a tower-sized block and writes its two matrices, for each tower: what
// a frame must move at the least when the towers no longer fit the caches.
struct Stream {
  static constexpr const char* kName = "stream";
  static constexpr size_t kBlock = sizeof(kivActTower);
  explicit Stream(int n) : bytes(static_cast<size_t>(n) * kBlock, 1) {}
  void Frame(float angle) {
    unsigned char* p = bytes.data();
    const size_t blocks = bytes.size() / kBlock;
    for (size_t i = 0; i < blocks; ++i, p += kBlock) {
      uint64_t sum = 0;
      for (size_t k = 0; k + sizeof(uint64_t) <= kBlock; k += sizeof(uint64_t)) {
        uint64_t word;
        std::memcpy(&word, p + k, sizeof word);
        sum += word;
      }
      const float value = angle + static_cast<float>(sum & 0xFF);
      float* matrices = reinterpret_cast<float*>(p);
      for (int k = 0; k < 32; ++k) matrices[k] = value;
      benchmark::ClobberMemory();
    }
  }
  std::vector<unsigned char> bytes;
};

void PerTower(benchmark::State& state) {
  // Seconds per tower of CPU time, shown with its prefix (e.g. "70n").
  state.counters["per_tower"] = benchmark::Counter(
      static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A scene that would not fit this machine's free memory is skipped, with the reason, rather
// than left to the out-of-memory killer; the estimate comes from a thousand towers.
bool Fits(benchmark::State& state) {
  static const double perTower = [] {
    Scene probe(1000);
    return probe.peakBytes;
  }();
  const double need = perTower * static_cast<double>(state.range(0));
  if (need < 0.8 * static_cast<double>(AvailableBytes())) return true;
  char why[128];
  std::snprintf(why, sizeof why, "needs about %.1f GB at %.0f bytes per tower", need / 1e9, perTower);
  state.SkipWithError(why);
  return false;
}

template <typename Baseline>
void BM_Baseline(benchmark::State& state) {
  Baseline baseline(static_cast<int>(state.range(0)));
  float angle = 0.0f;
  for (auto _ : state) baseline.Frame(angle += 1.0f);
  PerTower(state);
}

void BM_TowerFrame(benchmark::State& state) {
  if (!Fits(state)) return;
  Scene scene(static_cast<int>(state.range(0)));
  float angle = 0.0f;
  for (auto _ : state) scene.Frame(angle += 1.0f);
  PerTower(state);
  state.counters["create_ns"] = scene.createNs;
  state.counters["peak_bytes"] = scene.peakBytes;
}

// The plug-in and the baselines timed alternately in one run, on the thread's CPU clock, so
// they share the machine's state and other processes do not count.
double ThreadNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

template <typename... Baselines>
void TimeAlternately(benchmark::State& state, Scene& scene, Baselines&... baselines) {
  double plugin = 0.0;
  double alone[sizeof...(Baselines)] = {};
  float angle = 0.0f;
  for (auto _ : state) {
    angle += 1.0f;
    const double t0 = ThreadNs();
    scene.Frame(angle);
    plugin += ThreadNs() - t0;
    size_t k = 0;
    ((alone[k] -= ThreadNs(), baselines.Frame(angle), alone[k++] += ThreadNs()), ...);
  }
  const double towers = static_cast<double>(state.range(0)) * static_cast<double>(state.iterations());
  state.counters["plugin_ns"] = plugin / towers;
  const char* names[] = {Baselines::kName...};
  for (size_t k = 0; k < sizeof...(Baselines); ++k) {
    state.counters[std::string(names[k]) + "_ns"] = alone[k] / towers;
    state.counters["over_" + std::string(names[k])] = plugin / alone[k];
  }
}

// Plug-in over its own math calls, over those and its engine calls, and over GLM inlined.
void BM_Ratio(benchmark::State& state) {
  if (!Fits(state)) return;
  const int n = static_cast<int>(state.range(0));
  Scene scene(n);
  MathOnly math(n);
  MathAndCalls calls(n);
  GlmOnly glm(n);
  TimeAlternately(state, scene, math, calls, glm);
}

// Plug-in over the memory floor, at the sizes past the caches.
void BM_MemoryFloor(benchmark::State& state) {
  if (!Fits(state)) return;
  const int n = static_cast<int>(state.range(0));
  Scene scene(n);
  Stream stream(n);
  TimeAlternately(state, scene, stream);
}

BENCHMARK(BM_TowerFrame)->RangeMultiplier(10)->Range(1, 1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Baseline, MathOnly)->RangeMultiplier(10)->Range(1, 1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Baseline, GlmOnly)->RangeMultiplier(10)->Range(1, 1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ratio)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemoryFloor)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
