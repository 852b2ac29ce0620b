// GLM, Eigen and cglm doing the client benchmark's work with their inlined API. Built twice,
// into a library of its own each: for baseline x86-64, as distributions ship code that
// inlines them, and for x86-64-v3 (AVX2 and FMA), as a user could build it. Everything but
// the entry is hidden, so that neither library's inline copies stand in for the other's.
#define GLM_ENABLE_EXPERIMENTAL
#include <cglm/cglm.h>

#include <Eigen/Geometry>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/euler_angles.hpp>

#include "benchData.h"

namespace {

using mxbench::Data;
using mxbench::kBatch;

using Element = void (*)(Data&, int);

template <Element element>
void batch(Data& d) {
  for (int i = 0; i < kBatch; ++i) element(d, i);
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

void glmStreamCoord(Data& d, int i) {
  const glm::vec4 h = asGlm(d.a[0]) * glm::vec4(d.v[i].x, d.v[i].y, d.v[i].z, 1.0f);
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

// The product with the point's homogeneous vector written out: Eigen's homogeneous() and
// hnormalized() expressions call its product kernel out of line for every point, which
// timed the call rather than the arithmetic.
template <bool kOneMatrix>
void eigenCoord(Data& d, int i) {
  const Eigen::Vector4f h = asEigen(d.a[kOneMatrix ? 0 : i]) * Eigen::Vector4f(d.v[i].x, d.v[i].y, d.v[i].z, 1.0f);
  const Eigen::Vector3f r = h.head<3>() / h.w();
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

template <bool kOneMatrix>
void cglmCoord(Data& d, int i) {
  vec4 p = {d.v[i].x, d.v[i].y, d.v[i].z, 1.0f}, h;
  glm_mat4_mulv(asCglm(d.a[kOneMatrix ? 0 : i]), p, h);
  vec3 r;
  glm_vec3_divs(h, h[3], r);
  d.vout[i] = {r[0], r[1], r[2]};
}

constexpr mxbench::PeerKernels kKernels = {{
    {batch<glmMultiply>, batch<eigenMultiply>, batch<cglmMultiply>},
    {batch<glmTranslation>, batch<eigenTranslation>, batch<cglmTranslation>},
    {batch<glmScaling>, batch<eigenScaling>, batch<cglmScaling>},
    {batch<glmYawPitchRoll>, batch<eigenYawPitchRoll>, batch<cglmYawPitchRoll>},
    {batch<glmTransformCoord>, batch<eigenCoord<false>>, batch<cglmCoord<false>>},
    {batch<glmRebuild>, batch<eigenRebuild>, batch<cglmRebuild>},
    {batch<glmStreamCoord>, batch<eigenCoord<true>>, batch<cglmCoord<true>>},
}};

}  // namespace

extern "C" __attribute__((visibility("default"))) const mxbench::PeerKernels* MXBENCH_PEERS_ENTRY() { return &kKernels; }
