// The five operations the tower calls and the tower's whole matrix rebuild, as an outside
// client of the installed library calls them, beside GLM, Eigen and cglm doing the same work
// with their inlined API, on batches of 1024.
//
// The library is loaded twice: the ordinary copy, called by name as any client's code calls
// it, selects its routines as any client's would (the SSE2 set on x86-64); a second copy, in
// a namespace of its own and called through the entries dlsym gives, selects the x87 set
// because "DisableMXCPUOpt" is 1 when it makes its first call. Both selections are printed
// in the context, and the ratio table (ours / fastest peer) follows the results.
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

// The public entries of the second copy of the library.
struct Api {
  decltype(&MXMatrixMultiply) multiply;
  decltype(&MXMatrixTranslation) translation;
  decltype(&MXMatrixScaling) scaling;
  decltype(&MXMatrixRotationYawPitchRoll) yawPitchRoll;
  decltype(&MXVec3TransformCoord) transformCoord;
  decltype(&MXSetDebugSink) setSink;
};

std::string g_selected[2];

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

// How a benchmark reaches our operations: by name (the ordinary copy), or through the second
// copy's entries.
struct ByName {
  static void multiply(MXMATRIX* o, const MXMATRIX* a, const MXMATRIX* b) { MXMatrixMultiply(o, a, b); }
  static void translation(MXMATRIX* o, float x, float y, float z) { MXMatrixTranslation(o, x, y, z); }
  static void scaling(MXMATRIX* o, float x, float y, float z) { MXMatrixScaling(o, x, y, z); }
  static void yawPitchRoll(MXMATRIX* o, float y, float p, float r) { MXMatrixRotationYawPitchRoll(o, y, p, r); }
  static void transformCoord(MXVECTOR3* o, const MXVECTOR3* v, const MXMATRIX* m) { MXVec3TransformCoord(o, v, m); }
};

struct X87Copy {
  static void multiply(MXMATRIX* o, const MXMATRIX* a, const MXMATRIX* b) { g_x87.multiply(o, a, b); }
  static void translation(MXMATRIX* o, float x, float y, float z) { g_x87.translation(o, x, y, z); }
  static void scaling(MXMATRIX* o, float x, float y, float z) { g_x87.scaling(o, x, y, z); }
  static void yawPitchRoll(MXMATRIX* o, float y, float p, float r) { g_x87.yawPitchRoll(o, y, p, r); }
  static void transformCoord(MXVECTOR3* o, const MXVECTOR3* v, const MXMATRIX* m) { g_x87.transformCoord(o, v, m); }
};

struct Data {
  std::vector<MXMATRIX> a, b, out, rotor;
  std::vector<MXVECTOR3> v, vout;
  std::vector<float> x, y, z;
  Data()
      : a(kBatch), b(kBatch), out(kBatch), rotor(kBatch), v(kBatch), vout(kBatch), x(kBatch), y(kBatch), z(kBatch) {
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

// Element i of the batch, as each contender computes it.
using Element = void (*)(Data&, int);

// A whole batch per iteration, the element inlined into the loop.
template <Element element>
void batch(benchmark::State& state) {
  Data& d = data();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) element(d, i);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// ---- ours ----
// One instance per copy, so that each loop's call always reaches the same entry, as a
// client's call does. A call site shared by both copies sees two targets, and this processor
// predicts such a call more slowly, for a cost that no client of one copy pays.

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
// angles in radians already). Each contender writes it once, and main() checks that they
// all build the same matrices.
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

// What the selected yaw/pitch/roll rests on: its routine calls the quaternion's routine and
// then the quaternion-to-matrix routine through the table. The client makes those two calls
// itself here: the chain cannot cost less.
void mxYawPitchRollParts(Data& d, int i) {
  MXQUATERNION q;
  MXQuaternionRotationYawPitchRoll(&q, d.x[i], d.y[i], d.z[i]);
  MXMatrixRotationQuaternion(&d.out[i], &q);
}

// ---- GLM ----
// Our row-major matrices with row vectors have the memory layout of GLM's and Eigen's
// column-major matrices with column vectors, so m1 * m2 here is m2 * m1 there.

glm::mat4& asGlm(MXMATRIX& m) { return *reinterpret_cast<glm::mat4*>(&m); }

void glmMultiply(Data& d, int i) { asGlm(d.out[i]) = asGlm(d.b[i]) * asGlm(d.a[i]); }

void glmTranslation(Data& d, int i) {
  asGlm(d.out[i]) = glm::translate(glm::mat4(1.0f), glm::vec3(d.x[i], d.y[i], d.z[i]));
}

void glmScaling(Data& d, int i) { asGlm(d.out[i]) = glm::scale(glm::mat4(1.0f), glm::vec3(d.x[i], d.y[i], d.z[i])); }

void glmYawPitchRoll(Data& d, int i) { asGlm(d.out[i]) = glm::yawPitchRoll(d.x[i], d.y[i], d.z[i]); }

void glmRebuild(Data& d, int i) {
  asGlm(d.out[i]) = glm::translate(glm::mat4(1.0f), glm::vec3(d.v[i].x, d.v[i].y, d.v[i].z)) *
                  glm::yawPitchRoll(d.x[i], d.y[i], d.z[i]);
  asGlm(d.rotor[i]) = glm::yawPitchRoll(d.z[i], d.x[i], d.y[i]);
}

void glmTransformCoord(Data& d, int i) {
  const glm::vec4 h = asGlm(d.a[i]) * glm::vec4(d.v[i].x, d.v[i].y, d.v[i].z, 1.0f);
  const glm::vec3 r = glm::vec3(h) / h.w;
  d.vout[i] = {r.x, r.y, r.z};
}

// ---- Eigen ----

Eigen::Map<Eigen::Matrix4f> asEigen(MXMATRIX& m) { return Eigen::Map<Eigen::Matrix4f>(&m.m[0][0]); }

Eigen::Quaternionf eigenRotation(float yaw, float pitch, float roll) {
  return Eigen::AngleAxisf(yaw, Eigen::Vector3f::UnitY()) * Eigen::AngleAxisf(pitch, Eigen::Vector3f::UnitX()) *
         Eigen::AngleAxisf(roll, Eigen::Vector3f::UnitZ());
}

void eigenMultiply(Data& d, int i) { asEigen(d.out[i]).noalias() = asEigen(d.b[i]) * asEigen(d.a[i]); }

void eigenTranslation(Data& d, int i) {
  asEigen(d.out[i]) = Eigen::Affine3f(Eigen::Translation3f(d.x[i], d.y[i], d.z[i])).matrix();
}

void eigenScaling(Data& d, int i) {
  asEigen(d.out[i]) = Eigen::Affine3f(Eigen::Scaling(d.x[i], d.y[i], d.z[i])).matrix();
}

void eigenYawPitchRoll(Data& d, int i) {
  Eigen::Map<Eigen::Matrix4f> out = asEigen(d.out[i]);
  out.setIdentity();
  out.topLeftCorner<3, 3>() = eigenRotation(d.x[i], d.y[i], d.z[i]).toRotationMatrix();
}

void eigenRebuild(Data& d, int i) {
  const Eigen::Vector3f position(d.v[i].x, d.v[i].y, d.v[i].z);
  asEigen(d.out[i]) = (Eigen::Translation3f(position) * eigenRotation(d.x[i], d.y[i], d.z[i])).matrix();
  asEigen(d.rotor[i]) = Eigen::Affine3f(eigenRotation(d.z[i], d.x[i], d.y[i])).matrix();
}

void eigenTransformCoord(Data& d, int i) {
  const Eigen::Vector3f v(d.v[i].x, d.v[i].y, d.v[i].z);
  const Eigen::Vector3f r = (asEigen(d.a[i]) * v.homogeneous()).hnormalized();
  d.vout[i] = {r.x(), r.y(), r.z()};
}

// ---- cglm ----

vec4* asCglm(MXMATRIX& m) { return reinterpret_cast<vec4*>(&m); }

void cglmMultiply(Data& d, int i) { glm_mat4_mul(asCglm(d.b[i]), asCglm(d.a[i]), asCglm(d.out[i])); }

void cglmTranslation(Data& d, int i) {
  vec3 t = {d.x[i], d.y[i], d.z[i]};
  glm_translate_make(asCglm(d.out[i]), t);
}

void cglmScaling(Data& d, int i) {
  vec3 s = {d.x[i], d.y[i], d.z[i]};
  glm_scale_make(asCglm(d.out[i]), s);
}

void cglmYawPitchRoll(Data& d, int i) {
  vec3 angles = {d.y[i], d.x[i], d.z[i]};  // about x (pitch), y (yaw), z (roll)
  glm_euler_yxz(angles, asCglm(d.out[i]));
}

void cglmRebuild(Data& d, int i) {
  vec3 angles = {d.y[i], d.x[i], d.z[i]}, position = {d.v[i].x, d.v[i].y, d.v[i].z};  // about x, y, z
  mat4 rotation, translation;
  glm_euler_yxz(angles, rotation);
  glm_translate_make(translation, position);
  glm_mat4_mul(translation, rotation, asCglm(d.out[i]));
  vec3 rotorAngles = {d.x[i], d.z[i], d.y[i]};
  glm_euler_yxz(rotorAngles, asCglm(d.rotor[i]));
}

// The peers' rebuilds against ours on every element of the batch; false (and a message) where
// one builds other matrices.
bool rebuildsAgree() {
  Data& d = data();
  const std::pair<const char*, Element> peers[] = {{"glm", glmRebuild}, {"eigen", eigenRebuild}, {"cglm", cglmRebuild}};
  for (int i = 0; i < kBatch; ++i) {
    mxRebuild<ByName>(d, i);
    const MXMATRIX out = d.out[i], rotor = d.rotor[i];
    for (const auto& [name, rebuild] : peers) {
      rebuild(d, i);
      for (int k = 0; k < 16; ++k) {
        const float ours[] = {out.m[k / 4][k % 4], rotor.m[k / 4][k % 4]};
        const float theirs[] = {d.out[i].m[k / 4][k % 4], d.rotor[i].m[k / 4][k % 4]};
        for (int which = 0; which < 2; ++which)
          if (std::fabs(ours[which] - theirs[which]) > 1e-4f * (1.0f + std::fabs(ours[which]))) {
            std::fprintf(stderr, "mxmath_bench: %s's %s matrix differs from ours at element %d, entry %d: %g, ours %g\n",
                         name, which == 0 ? "tower" : "rotor", i, k, theirs[which], ours[which]);
            return false;
          }
      }
    }
  }
  return true;
}

void cglmTransformCoord(Data& d, int i) {
  vec4 p = {d.v[i].x, d.v[i].y, d.v[i].z, 1.0f}, h;
  glm_mat4_mulv(asCglm(d.a[i]), p, h);
  vec3 r;
  glm_vec3_divs(h, h[3], r);
  d.vout[i] = {r[0], r[1], r[2]};
}

// ---- the ratio table ----

const char* const kOperations[] = {"MXMatrixMultiply",     "MXMatrixTranslation", "MXMatrixScaling",
                                   "MXMatrixRotationYawPitchRoll", "MXVec3TransformCoord", "TowerMatrixRebuild"};
constexpr int kOperationCount = sizeof kOperations / sizeof kOperations[0];
const char* const kPeers[] = {"glm", "eigen", "cglm"};
const char* const kCallAlone = "CallAlone/mx_SSE2";
const char* const kYawPitchRollParts = "YawPitchRollParts/mx_SSE2";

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
    std::printf("call alone = one call with a null output, whose routine returns at once: no routine behind the entry can be faster\n"
                "(the tower's matrix rebuild makes four calls)\n\n");
    std::printf("| %-28s | %-10s | %8s | %8s | %10s |\n", "operation", "fastest", "SSE2", "x87", "call alone");
    std::printf("|%s|%s|%s|%s|%s|\n", std::string(30, '-').c_str(), std::string(12, '-').c_str(),
                std::string(10, '-').c_str(), std::string(10, '-').c_str(), std::string(12, '-').c_str());
    const auto alone = times_.find(kCallAlone);
    double yawPitchRollBest = 0;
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
      if (std::string(op) == "MXMatrixRotationYawPitchRoll") yawPitchRollBest = best;
    }
    const auto parts = times_.find(kYawPitchRollParts);
    if (parts != times_.end() && yawPitchRollBest > 0)
      std::printf("\nyaw/pitch/roll's two table routines (quaternion, then its matrix), called by the client: %.2f;\n"
                  "the selected routine makes the same two calls from inside one more, so it cannot cost less than this\n",
                  parts->second / yawPitchRollBest);
  }

 private:
  std::map<std::string, double> times_;
};

void registerAll() {
  using Fn = void (*)(benchmark::State&);
  const Fn sse2[] = {batch<mxMultiply<ByName>>,     batch<mxTranslation<ByName>>,    batch<mxScaling<ByName>>,
                     batch<mxYawPitchRoll<ByName>>, batch<mxTransformCoord<ByName>>, batch<mxRebuild<ByName>>};
  const Fn x87[] = {batch<mxMultiply<X87Copy>>,     batch<mxTranslation<X87Copy>>,    batch<mxScaling<X87Copy>>,
                    batch<mxYawPitchRoll<X87Copy>>, batch<mxTransformCoord<X87Copy>>, batch<mxRebuild<X87Copy>>};
  const Fn glm[] = {batch<glmMultiply>,     batch<glmTranslation>,    batch<glmScaling>,
                    batch<glmYawPitchRoll>, batch<glmTransformCoord>, batch<glmRebuild>};
  const Fn eigen[] = {batch<eigenMultiply>,     batch<eigenTranslation>,    batch<eigenScaling>,
                      batch<eigenYawPitchRoll>, batch<eigenTransformCoord>, batch<eigenRebuild>};
  const Fn cglm[] = {batch<cglmMultiply>,     batch<cglmTranslation>,    batch<cglmScaling>,
                     batch<cglmYawPitchRoll>, batch<cglmTransformCoord>, batch<cglmRebuild>};
  for (int i = 0; i < kOperationCount; ++i) {
    const std::string op = kOperations[i];
    benchmark::RegisterBenchmark((op + "/mx_SSE2").c_str(), sse2[i]);
    benchmark::RegisterBenchmark((op + "/mx_x87").c_str(), x87[i]);
    benchmark::RegisterBenchmark((op + "/glm").c_str(), glm[i]);
    benchmark::RegisterBenchmark((op + "/eigen").c_str(), eigen[i]);
    benchmark::RegisterBenchmark((op + "/cglm").c_str(), cglm[i]);
  }
  benchmark::RegisterBenchmark(kCallAlone, batch<mxCallAlone>);
  benchmark::RegisterBenchmark(kYawPitchRollParts, batch<mxYawPitchRollParts>);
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

  if (!rebuildsAgree()) return 1;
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
