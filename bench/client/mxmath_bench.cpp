// The five operations the tower calls and the tower's whole matrix rebuild, as an outside
// client of the installed library writes them, beside GLM, Eigen and cglm doing the same
// work with their inlined API, on batches of 1024.
//
// The library is loaded twice: the ordinary copy selects its routines as any client's would
// (the SSE2 set on x86-64) and is called by name, which in C++ is the inline form of
// mxmath.h (one indirect call through the operation table); a second copy, in a namespace
// of its own, selects the x87 set because "DisableMXCPUOpt" is 1 when it makes its first
// call, and is called through its exported entries. Both selections are printed in the
// context, and the ratio table (ours / fastest peer) follows the results.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#define GLM_ENABLE_EXPERIMENTAL
#include <cglm/cglm.h>

#include <Eigen/Geometry>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/euler_angles.hpp>

#include "mxmath.h"

namespace {

constexpr int kBatch = 1024;

// The exported entries of the second copy.
struct Api {
  decltype(&MXMatrixMultiply) multiply;
  decltype(&MXMatrixTranslation) translation;
  decltype(&MXMatrixScaling) scaling;
  decltype(&MXMatrixRotationYawPitchRoll) yawPitchRoll;
  decltype(&MXVec3TransformCoord) transformCoord;
  decltype(&MXSetDebugSink) setSink;
};

std::string g_selected[2];

// Degrees to radians, as the tower converts its joint angles.
constexpr float kToRadians = 0.017453292f;

void recordSelection(const char* line, void* slot) {
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  *static_cast<std::string*>(slot) = text;
}

template <typename F>
F symbol(void* lib, const char* name) {
  void* p = dlsym(lib, name);
  if (!p) {
    std::fprintf(stderr, "missing %s: %s\n", name, dlerror());
    std::exit(1);
  }
  return reinterpret_cast<F>(p);
}

Api x87Copy() {
  void* lib = dlmopen(LM_ID_NEWLM, MXMATH_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "cannot load a second copy of %s: %s\n", MXMATH_LIBRARY, dlerror());
    std::exit(1);
  }
  return {symbol<decltype(&MXMatrixMultiply)>(lib, "MXMatrixMultiply"),
          symbol<decltype(&MXMatrixTranslation)>(lib, "MXMatrixTranslation"),
          symbol<decltype(&MXMatrixScaling)>(lib, "MXMatrixScaling"),
          symbol<decltype(&MXMatrixRotationYawPitchRoll)>(lib, "MXMatrixRotationYawPitchRoll"),
          symbol<decltype(&MXVec3TransformCoord)>(lib, "MXVec3TransformCoord"),
          symbol<decltype(&MXSetDebugSink)>(lib, "MXSetDebugSink")};
}

Api g_x87;

struct Data {
  std::vector<MXMATRIX> a, b, out, rotor;
  std::vector<MXVECTOR3> v, vout;
  std::vector<float> x, y, z;
  Data() : a(kBatch), b(kBatch), out(kBatch), rotor(kBatch), v(kBatch), vout(kBatch), x(kBatch), y(kBatch), z(kBatch) {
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
};

Data& data() {
  static Data d;
  return d;
}

// ---- ours ----
// One instance per copy (0: called by name, 1: the x87 copy's entries), so that each loop's
// call always reaches the same routine, as a client's call does. A call site shared by both
// copies sees two targets, and this processor predicts such a call more slowly, for a cost
// that no client of one copy pays.

template <int copy>
void mxMultiply(benchmark::State& state) {
  Data& d = data();
  const auto fn = g_x87.multiply;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      if constexpr (copy == 0)
        MXMatrixMultiply(&d.out[i], &d.a[i], &d.b[i]);
      else
        fn(&d.out[i], &d.a[i], &d.b[i]);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

template <int copy>
void mxTranslation(benchmark::State& state) {
  Data& d = data();
  const auto fn = g_x87.translation;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      if constexpr (copy == 0)
        MXMatrixTranslation(&d.out[i], d.x[i], d.y[i], d.z[i]);
      else
        fn(&d.out[i], d.x[i], d.y[i], d.z[i]);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

template <int copy>
void mxScaling(benchmark::State& state) {
  Data& d = data();
  const auto fn = g_x87.scaling;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      if constexpr (copy == 0)
        MXMatrixScaling(&d.out[i], d.x[i], d.y[i], d.z[i]);
      else
        fn(&d.out[i], d.x[i], d.y[i], d.z[i]);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

template <int copy>
void mxYawPitchRoll(benchmark::State& state) {
  Data& d = data();
  const auto fn = g_x87.yawPitchRoll;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      if constexpr (copy == 0)
        MXMatrixRotationYawPitchRoll(&d.out[i], d.x[i], d.y[i], d.z[i]);
      else
        fn(&d.out[i], d.x[i], d.y[i], d.z[i]);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

template <int copy>
void mxTransformCoord(benchmark::State& state) {
  Data& d = data();
  const auto fn = g_x87.transformCoord;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      if constexpr (copy == 0)
        MXVec3TransformCoord(&d.vout[i], &d.v[i], &d.a[i]);
      else
        fn(&d.vout[i], &d.v[i], &d.a[i]);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// The tower's matrix rebuild: its rotation from degrees, the translation by its position and
// their product, then the rotor's rotation.
template <int copy>
void mxTowerRebuild(benchmark::State& state) {
  Data& d = data();
  const Api& x87 = g_x87;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      MXMATRIX translation;
      if constexpr (copy == 0) {
        MXMatrixRotationYawPitchRoll(&d.out[i], d.x[i] * kToRadians, d.z[i] * kToRadians, d.y[i] * kToRadians);
        MXMatrixTranslation(&translation, d.v[i].x, d.v[i].y, d.v[i].z);
        MXMatrixMultiply(&d.out[i], &d.out[i], &translation);
        MXMatrixRotationYawPitchRoll(&d.rotor[i], d.y[i] * kToRadians, d.x[i] * kToRadians, d.z[i] * kToRadians);
      } else {
        x87.yawPitchRoll(&d.out[i], d.x[i] * kToRadians, d.z[i] * kToRadians, d.y[i] * kToRadians);
        x87.translation(&translation, d.v[i].x, d.v[i].y, d.v[i].z);
        x87.multiply(&d.out[i], &d.out[i], &translation);
        x87.yawPitchRoll(&d.rotor[i], d.y[i] * kToRadians, d.x[i] * kToRadians, d.z[i] * kToRadians);
      }
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// The floor under every operation: the same call with a null output, whose routine returns at
// once, so that its time is the call through the table alone.
void mxCallAlone(benchmark::State& state) {
  Data& d = data();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(MXMatrixTranslation(nullptr, d.x[i], d.y[i], d.z[i]));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// ---- GLM ----
// Our row-major matrices with row vectors have the memory layout of GLM's and Eigen's
// column-major matrices with column vectors, so m1 * m2 here is m2 * m1 there.

glm::mat4& asGlm(MXMATRIX& m) { return *reinterpret_cast<glm::mat4*>(&m); }

void glmMultiply(benchmark::State& state) {
  Data& d = data();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) asGlm(d.out[i]) = asGlm(d.b[i]) * asGlm(d.a[i]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void glmTranslation(benchmark::State& state) {
  Data& d = data();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) asGlm(d.out[i]) = glm::translate(glm::mat4(1.0f), glm::vec3(d.x[i], d.y[i], d.z[i]));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void glmScaling(benchmark::State& state) {
  Data& d = data();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) asGlm(d.out[i]) = glm::scale(glm::mat4(1.0f), glm::vec3(d.x[i], d.y[i], d.z[i]));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

glm::mat4 glmRotation(float yaw, float pitch, float roll) { return glm::yawPitchRoll(yaw, pitch, roll); }

void glmTowerRebuild(benchmark::State& state) {
  Data& d = data();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      const glm::mat4 rotation = glmRotation(d.x[i] * kToRadians, d.z[i] * kToRadians, d.y[i] * kToRadians);
      asGlm(d.out[i]) = glm::translate(glm::mat4(1.0f), glm::vec3(d.v[i].x, d.v[i].y, d.v[i].z)) * rotation;
      asGlm(d.rotor[i]) = glmRotation(d.y[i] * kToRadians, d.x[i] * kToRadians, d.z[i] * kToRadians);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void glmYawPitchRoll(benchmark::State& state) {
  Data& d = data();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) asGlm(d.out[i]) = glmRotation(d.x[i], d.y[i], d.z[i]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void glmTransformCoord(benchmark::State& state) {
  Data& d = data();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      const glm::vec4 h = asGlm(d.a[i]) * glm::vec4(d.v[i].x, d.v[i].y, d.v[i].z, 1.0f);
      const glm::vec3 r = glm::vec3(h) / h.w;
      d.vout[i] = {r.x, r.y, r.z};
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// ---- Eigen ----

Eigen::Map<Eigen::Matrix4f> asEigen(MXMATRIX& m) { return Eigen::Map<Eigen::Matrix4f>(&m.m[0][0]); }

void eigenMultiply(benchmark::State& state) {
  Data& d = data();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) asEigen(d.out[i]).noalias() = asEigen(d.b[i]) * asEigen(d.a[i]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void eigenTranslation(benchmark::State& state) {
  Data& d = data();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i)
      asEigen(d.out[i]) = Eigen::Affine3f(Eigen::Translation3f(d.x[i], d.y[i], d.z[i])).matrix();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void eigenScaling(benchmark::State& state) {
  Data& d = data();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i)
      asEigen(d.out[i]) = Eigen::Affine3f(Eigen::Scaling(d.x[i], d.y[i], d.z[i])).matrix();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

Eigen::Matrix3f eigenRotation(float yaw, float pitch, float roll) {
  return (Eigen::AngleAxisf(yaw, Eigen::Vector3f::UnitY()) * Eigen::AngleAxisf(pitch, Eigen::Vector3f::UnitX()) *
          Eigen::AngleAxisf(roll, Eigen::Vector3f::UnitZ()))
      .toRotationMatrix();
}

void eigenYawPitchRoll(benchmark::State& state) {
  Data& d = data();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      Eigen::Map<Eigen::Matrix4f> out = asEigen(d.out[i]);
      out.setIdentity();
      out.topLeftCorner<3, 3>() = eigenRotation(d.x[i], d.y[i], d.z[i]);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void eigenTowerRebuild(benchmark::State& state) {
  Data& d = data();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      Eigen::Affine3f local(eigenRotation(d.x[i] * kToRadians, d.z[i] * kToRadians, d.y[i] * kToRadians));
      local.pretranslate(Eigen::Vector3f(d.v[i].x, d.v[i].y, d.v[i].z));
      asEigen(d.out[i]) = local.matrix();
      Eigen::Map<Eigen::Matrix4f> rotor = asEigen(d.rotor[i]);
      rotor.setIdentity();
      rotor.topLeftCorner<3, 3>() = eigenRotation(d.y[i] * kToRadians, d.x[i] * kToRadians, d.z[i] * kToRadians);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void eigenTransformCoord(benchmark::State& state) {
  Data& d = data();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      const Eigen::Vector3f v(d.v[i].x, d.v[i].y, d.v[i].z);
      const Eigen::Vector3f r = (asEigen(d.a[i]) * v.homogeneous()).hnormalized();
      d.vout[i] = {r.x(), r.y(), r.z()};
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// ---- cglm ----

vec4* asCglm(MXMATRIX& m) { return reinterpret_cast<vec4*>(&m); }

void cglmMultiply(benchmark::State& state) {
  Data& d = data();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) glm_mat4_mul(asCglm(d.b[i]), asCglm(d.a[i]), asCglm(d.out[i]));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void cglmTranslation(benchmark::State& state) {
  Data& d = data();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      vec3 t = {d.x[i], d.y[i], d.z[i]};
      glm_translate_make(asCglm(d.out[i]), t);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void cglmScaling(benchmark::State& state) {
  Data& d = data();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      vec3 s = {d.x[i], d.y[i], d.z[i]};
      glm_scale_make(asCglm(d.out[i]), s);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void cglmRotation(float yaw, float pitch, float roll, vec4* out) {
  vec3 angles = {pitch, yaw, roll};  // about x, y, z
  glm_euler_yxz(angles, out);
}

void cglmYawPitchRoll(benchmark::State& state) {
  Data& d = data();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) cglmRotation(d.x[i], d.y[i], d.z[i], asCglm(d.out[i]));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void cglmTowerRebuild(benchmark::State& state) {
  Data& d = data();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      mat4 rotation, translation;
      cglmRotation(d.x[i] * kToRadians, d.z[i] * kToRadians, d.y[i] * kToRadians, rotation);
      vec3 t = {d.v[i].x, d.v[i].y, d.v[i].z};
      glm_translate_make(translation, t);
      glm_mat4_mul(translation, rotation, asCglm(d.out[i]));
      cglmRotation(d.y[i] * kToRadians, d.x[i] * kToRadians, d.z[i] * kToRadians, asCglm(d.rotor[i]));
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void cglmTransformCoord(benchmark::State& state) {
  Data& d = data();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      vec4 p = {d.v[i].x, d.v[i].y, d.v[i].z, 1.0f}, h;
      glm_mat4_mulv(asCglm(d.a[i]), p, h);
      vec3 r;
      glm_vec3_divs(h, h[3], r);
      d.vout[i] = {r[0], r[1], r[2]};
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// ---- the ratio table ----

const char* const kOperations[] = {"MXMatrixMultiply", "MXMatrixTranslation", "MXMatrixScaling",
                                   "MXMatrixRotationYawPitchRoll", "MXVec3TransformCoord", "TowerMatrixRebuild"};
const char* const kPeers[] = {"glm", "eigen", "cglm"};
const char* const kCallAlone = "CallAlone/mx_SSE2";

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
    std::printf("\nRatio = our CPU time / the fastest peer's CPU time, best repetition of each (batches of %d; <= 1.00 meets the goal)\n", kBatch);
    std::printf("call alone = the call with a null output, whose routine returns at once: no routine behind the entry can be faster\n\n");
    std::printf("| %-28s | %-10s | %8s | %8s | %10s |\n", "operation", "fastest", "SSE2", "x87", "call alone");
    std::printf("|%s|%s|%s|%s|%s|\n", std::string(30, '-').c_str(), std::string(12, '-').c_str(),
                std::string(10, '-').c_str(), std::string(10, '-').c_str(), std::string(12, '-').c_str());
    const auto alone = times_.find(kCallAlone);
    for (const char* op : kOperations) {
      const std::string base = std::string(op) + "/";
      double best = 0;
      const char* bestName = "?";
      for (const char* peer : kPeers) {
        const auto it = times_.find(base + peer);
        if (it != times_.end() && (best == 0 || it->second < best)) best = it->second, bestName = peer;
      }
      auto ratio = [&](const char* ours) {
        const auto it = times_.find(base + ours);
        return it == times_.end() || best == 0 ? NAN : it->second / best;
      };
      const double floor = alone == times_.end() || best == 0 ? NAN : alone->second / best;
      std::printf("| %-28s | %-10s | %8.2f | %8.2f | %10.2f |\n", op, bestName, ratio("mx_SSE2"), ratio("mx_x87"), floor);
    }
  }

 private:
  std::map<std::string, double> times_;
};

void registerAll() {
  using Fn = void (*)(benchmark::State&);
  const Fn sse2[] = {mxMultiply<0>, mxTranslation<0>, mxScaling<0>, mxYawPitchRoll<0>, mxTransformCoord<0>, mxTowerRebuild<0>};
  const Fn x87[] = {mxMultiply<1>, mxTranslation<1>, mxScaling<1>, mxYawPitchRoll<1>, mxTransformCoord<1>, mxTowerRebuild<1>};
  const Fn glm[] = {glmMultiply, glmTranslation, glmScaling, glmYawPitchRoll, glmTransformCoord, glmTowerRebuild};
  const Fn eigen[] = {eigenMultiply, eigenTranslation, eigenScaling, eigenYawPitchRoll, eigenTransformCoord, eigenTowerRebuild};
  const Fn cglm[] = {cglmMultiply, cglmTranslation, cglmScaling, cglmYawPitchRoll, cglmTransformCoord, cglmTowerRebuild};
  for (std::size_t i = 0; i < std::size(kOperations); ++i) {
    const std::string op = kOperations[i];
    benchmark::RegisterBenchmark((op + "/mx_SSE2").c_str(), sse2[i]);
    benchmark::RegisterBenchmark((op + "/mx_x87").c_str(), x87[i]);
    benchmark::RegisterBenchmark((op + "/glm").c_str(), glm[i]);
    benchmark::RegisterBenchmark((op + "/eigen").c_str(), eigen[i]);
    benchmark::RegisterBenchmark((op + "/cglm").c_str(), cglm[i]);
  }
  benchmark::RegisterBenchmark(kCallAlone, mxCallAlone);
}

}  // namespace

int main(int argc, char** argv) {
  // The ordinary copy selects as any client's would; the second copy is told to use x87.
  unsetenv("DisableCPUOpt");
  unsetenv("DisableMXCPUOpt");
  MXSetDebugSink(recordSelection, &g_selected[0]);
  MXMATRIX scratch;
  MXMatrixTranslation(&scratch, 0, 0, 0);
  setenv("DisableMXCPUOpt", "1", 1);
  g_x87 = x87Copy();
  g_x87.setSink(recordSelection, &g_selected[1]);
  g_x87.translation(&scratch, 0, 0, 0);
  unsetenv("DisableMXCPUOpt");
  MXSetDebugSink(nullptr, nullptr);
  g_x87.setSink(nullptr, nullptr);

  benchmark::Initialize(&argc, argv);
  benchmark::AddCustomContext("mx_SSE2 copy", g_selected[0]);
  benchmark::AddCustomContext("mx_x87 copy", g_selected[1]);
  registerAll();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
