// GLM, Eigen and cglm doing the client benchmark's work with their inlined API. Built twice,
// into a library of its own each: for baseline x86-64, as distributions ship code that
// inlines them, and for x86-64-v3 (AVX2 and FMA), as a user could build it. Everything but
// the entry is hidden, so that neither library's inline copies stand in for the other's.
//
// Each operation measured one call at a time is written once per peer as a routine with our
// routine's arguments and result; the batch either inlines it into its loop (the peer as its
// users call it) or calls it through a pointer read afresh at every call (the floor of an
// operation behind a table). The stream form's loops are in benchStreamPeers.cpp.
#define GLM_ENABLE_EXPERIMENTAL
#include <cglm/cglm.h>

#include <Eigen/Geometry>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/euler_angles.hpp>

#include "benchData.h"
#include "benchStreamPeers.h"

namespace {

using namespace mxbench;

// ---- GLM ----
// Our row-major matrices with row vectors have the memory layout of GLM's and Eigen's
// column-major matrices with column vectors, so m1 * m2 here is m2 * m1 there.

glm::mat4& asGlm(MXMATRIX& m) { return *reinterpret_cast<glm::mat4*>(&m); }
const glm::mat4& asGlm(const MXMATRIX& m) { return *reinterpret_cast<const glm::mat4*>(&m); }

MXMATRIX* glmMultiply(MXMATRIX* out, const MXMATRIX* a, const MXMATRIX* b) {
  asGlm(*out) = asGlm(*b) * asGlm(*a);
  return out;
}

MXMATRIX* glmTranslation(MXMATRIX* out, float x, float y, float z) {
  asGlm(*out) = glm::translate(glm::mat4(1.0f), glm::vec3(x, y, z));
  return out;
}

MXMATRIX* glmScaling(MXMATRIX* out, float x, float y, float z) {
  asGlm(*out) = glm::scale(glm::mat4(1.0f), glm::vec3(x, y, z));
  return out;
}

MXMATRIX* glmYawPitchRoll(MXMATRIX* out, float yaw, float pitch, float roll) {
  asGlm(*out) = glm::yawPitchRoll(yaw, pitch, roll);
  return out;
}

// GLM's quaternion of Euler angles turns about x, y and z in another order than yaw, pitch and
// roll: the product of the three rotations, yaw applied last.
glm::quat glmRotation(float yaw, float pitch, float roll) {
  return glm::angleAxis(yaw, glm::vec3(0, 1, 0)) * glm::angleAxis(pitch, glm::vec3(1, 0, 0)) *
         glm::angleAxis(roll, glm::vec3(0, 0, 1));
}

MXQUATERNION* glmQuaternionYawPitchRoll(MXQUATERNION* out, float yaw, float pitch, float roll) {
  const glm::quat q = glmRotation(yaw, pitch, roll);
  *out = {q.x, q.y, q.z, q.w};
  return out;
}

MXVECTOR3* glmTransformCoord(MXVECTOR3* out, const MXVECTOR3* v, const MXMATRIX* m) {
  const glm::vec4 h = asGlm(*m) * glm::vec4(v->x, v->y, v->z, 1.0f);
  const glm::vec3 r = glm::vec3(h) / h.w;
  *out = {r.x, r.y, r.z};
  return out;
}

void glmRebuild(Data& d, int i) {
  asGlm(d.out[i]) = glm::translate(glm::mat4(1.0f), glm::vec3(d.v[i].x, d.v[i].y, d.v[i].z)) *
                    glm::yawPitchRoll(d.x[i], d.y[i], d.z[i]);
  asGlm(d.rotor[i]) = glm::yawPitchRoll(d.z[i], d.x[i], d.y[i]);
}

// ---- Eigen ----

Eigen::Map<Eigen::Matrix4f> asEigen(MXMATRIX& m) { return Eigen::Map<Eigen::Matrix4f>(&m.m[0][0]); }
Eigen::Map<const Eigen::Matrix4f> asEigen(const MXMATRIX& m) { return Eigen::Map<const Eigen::Matrix4f>(&m.m[0][0]); }

Eigen::Quaternionf eigenRotation(float yaw, float pitch, float roll) {
  return Eigen::AngleAxisf(yaw, Eigen::Vector3f::UnitY()) * Eigen::AngleAxisf(pitch, Eigen::Vector3f::UnitX()) *
         Eigen::AngleAxisf(roll, Eigen::Vector3f::UnitZ());
}

MXMATRIX* eigenMultiply(MXMATRIX* out, const MXMATRIX* a, const MXMATRIX* b) {
  asEigen(*out).noalias() = asEigen(*b) * asEigen(*a);
  return out;
}

MXMATRIX* eigenTranslation(MXMATRIX* out, float x, float y, float z) {
  asEigen(*out) = Eigen::Affine3f(Eigen::Translation3f(x, y, z)).matrix();
  return out;
}

MXMATRIX* eigenScaling(MXMATRIX* out, float x, float y, float z) {
  asEigen(*out) = Eigen::Affine3f(Eigen::Scaling(x, y, z)).matrix();
  return out;
}

MXMATRIX* eigenYawPitchRoll(MXMATRIX* out, float yaw, float pitch, float roll) {
  Eigen::Map<Eigen::Matrix4f> m = asEigen(*out);
  m.setIdentity();
  m.topLeftCorner<3, 3>() = eigenRotation(yaw, pitch, roll).toRotationMatrix();
  return out;
}

MXQUATERNION* eigenQuaternionYawPitchRoll(MXQUATERNION* out, float yaw, float pitch, float roll) {
  const Eigen::Quaternionf q = eigenRotation(yaw, pitch, roll);
  *out = {q.x(), q.y(), q.z(), q.w()};
  return out;
}

// The product with the point's homogeneous vector written out: Eigen's homogeneous() and
// hnormalized() expressions call its product kernel out of line for every point, which
// timed the call rather than the arithmetic.
MXVECTOR3* eigenTransformCoord(MXVECTOR3* out, const MXVECTOR3* v, const MXMATRIX* m) {
  const Eigen::Vector4f h = asEigen(*m) * Eigen::Vector4f(v->x, v->y, v->z, 1.0f);
  const Eigen::Vector3f r = h.head<3>() / h.w();
  *out = {r.x(), r.y(), r.z()};
  return out;
}

void eigenRebuild(Data& d, int i) {
  const Eigen::Vector3f position(d.v[i].x, d.v[i].y, d.v[i].z);
  asEigen(d.out[i]) = (Eigen::Translation3f(position) * eigenRotation(d.x[i], d.y[i], d.z[i])).matrix();
  asEigen(d.rotor[i]) = Eigen::Affine3f(eigenRotation(d.z[i], d.x[i], d.y[i])).matrix();
}

// ---- cglm ----

vec4* asCglm(MXMATRIX& m) { return reinterpret_cast<vec4*>(&m); }
vec4* asCglm(const MXMATRIX& m) { return reinterpret_cast<vec4*>(const_cast<MXMATRIX*>(&m)); }

MXMATRIX* cglmMultiply(MXMATRIX* out, const MXMATRIX* a, const MXMATRIX* b) {
  glm_mat4_mul(asCglm(*b), asCglm(*a), asCglm(*out));
  return out;
}

MXMATRIX* cglmTranslation(MXMATRIX* out, float x, float y, float z) {
  vec3 t = {x, y, z};
  glm_translate_make(asCglm(*out), t);
  return out;
}

MXMATRIX* cglmScaling(MXMATRIX* out, float x, float y, float z) {
  vec3 s = {x, y, z};
  glm_scale_make(asCglm(*out), s);
  return out;
}

MXMATRIX* cglmYawPitchRoll(MXMATRIX* out, float yaw, float pitch, float roll) {
  vec3 angles = {pitch, yaw, roll};  // about x (pitch), y (yaw), z (roll)
  glm_euler_yxz(angles, asCglm(*out));
  return out;
}

// cglm has no quaternion of Euler angles: the product of the three rotations, yaw applied last.
MXQUATERNION* cglmQuaternionYawPitchRoll(MXQUATERNION* out, float yaw, float pitch, float roll) {
  versor qy, qp, qr, qyp, q;
  glm_quat(qy, yaw, 0, 1, 0);
  glm_quat(qp, pitch, 1, 0, 0);
  glm_quat(qr, roll, 0, 0, 1);
  glm_quat_mul(qy, qp, qyp);
  glm_quat_mul(qyp, qr, q);
  *out = {q[0], q[1], q[2], q[3]};
  return out;
}

MXVECTOR3* cglmTransformCoord(MXVECTOR3* out, const MXVECTOR3* v, const MXMATRIX* m) {
  vec4 p = {v->x, v->y, v->z, 1.0f}, h;
  glm_mat4_mulv(asCglm(*m), p, h);
  vec3 r;
  glm_vec3_divs(h, h[3], r);
  *out = {r[0], r[1], r[2]};
  return out;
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

using Element = void (*)(Data&, int);

template <Element kElement>
void batch(Data& d) {
  for (int i = 0; i < kBatch; ++i) kElement(d, i);
}

// The slots the floors call through, one per routine.
template <auto kRoutine>
decltype(kRoutine) slot = kRoutine;

// Inlined and called through a slot, per peer, in the order of Peer.
template <auto kGlm, auto kEigen, auto kCglm>
struct Routines {
  static constexpr Kernel inlined[kPeerCount] = {inlinedBatch<kGlm>, inlinedBatch<kEigen>, inlinedBatch<kCglm>};
  static constexpr Kernel called[kPeerCount] = {calledBatch<&slot<kGlm>>, calledBatch<&slot<kEigen>>,
                                                calledBatch<&slot<kCglm>>};
};

using Multiply = Routines<glmMultiply, eigenMultiply, cglmMultiply>;
using Translation = Routines<glmTranslation, eigenTranslation, cglmTranslation>;
using Scaling = Routines<glmScaling, eigenScaling, cglmScaling>;
using YawPitchRoll = Routines<glmYawPitchRoll, eigenYawPitchRoll, cglmYawPitchRoll>;
using QuaternionYawPitchRoll = Routines<glmQuaternionYawPitchRoll, eigenQuaternionYawPitchRoll, cglmQuaternionYawPitchRoll>;
using TransformCoord = Routines<glmTransformCoord, eigenTransformCoord, cglmTransformCoord>;

constexpr PeerKernels kKernels = {
    {
        {Multiply::inlined[0], Multiply::inlined[1], Multiply::inlined[2]},
        {Translation::inlined[0], Translation::inlined[1], Translation::inlined[2]},
        {Scaling::inlined[0], Scaling::inlined[1], Scaling::inlined[2]},
        {YawPitchRoll::inlined[0], YawPitchRoll::inlined[1], YawPitchRoll::inlined[2]},
        {QuaternionYawPitchRoll::inlined[0], QuaternionYawPitchRoll::inlined[1], QuaternionYawPitchRoll::inlined[2]},
        {TransformCoord::inlined[0], TransformCoord::inlined[1], TransformCoord::inlined[2]},
        {batch<glmRebuild>, batch<eigenRebuild>, batch<cglmRebuild>},
        {streamGlm, streamEigen, streamCglm},
    },
    {
        {Multiply::called[0], Multiply::called[1], Multiply::called[2]},
        {Translation::called[0], Translation::called[1], Translation::called[2]},
        {Scaling::called[0], Scaling::called[1], Scaling::called[2]},
        {YawPitchRoll::called[0], YawPitchRoll::called[1], YawPitchRoll::called[2]},
        {QuaternionYawPitchRoll::called[0], QuaternionYawPitchRoll::called[1], QuaternionYawPitchRoll::called[2]},
        {TransformCoord::called[0], TransformCoord::called[1], TransformCoord::called[2]},
        {},
        {},
    },
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const mxbench::PeerKernels* MXBENCH_PEERS_ENTRY() { return &kKernels; }
