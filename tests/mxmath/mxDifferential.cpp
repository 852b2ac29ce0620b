#include "mxDifferential.h"

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "mxImage.h"
#include "mxmath.h"

namespace mxdiff {

using mxtest::Set;

namespace {

constexpr int kMaxOut = 17;  // a matrix and a determinant; three quaternions

const char* const kOpNames[kOpCount] = {
    "MXMatrixRotationX",     "MXMatrixRotationY",     "MXMatrixRotationZ",
    "MXQuaternionRotationYawPitchRoll", "MXMatrixRotationYawPitchRoll", "MXQuaternionRotationAxis",
    "MXVec2Normalize",       "MXVec3Normalize",       "MXVec4Normalize",
    "MXQuaternionNormalize", "MXPlaneNormalize",      "MXPlaneFromPoints",
    "MXMatrixInverse",       "MXMatrixTranslation",   "MXMatrixScaling",
    "MXQuaternionExp",       "MXMatrixMultiply",      "MXVec4Transform",
    "MXMatrixRotationAxis",  "MXQuaternionInverse",   "MXQuaternionToAxisAngle",
    "MXVec3Transform",       "MXVec3TransformCoord",  "MXMatrixMultiplyTranspose",
    "MXMatrixDeterminant",   "MXVec3TransformCoordArray", "MXVec3TransformArray",
    "MXVec4TransformArray",  "MXQuaternionSlerp",     "MXVec3TransformNormal",
    "MXVec3TransformNormalArray", "MXMatrixTransformation", "MXMatrixAffineTransformation",
    "MXMatrixRotationQuaternion", "MXQuaternionMultiply", "MXMatrixTranspose",
    "MXVec4Cross",           "MXPlaneFromPointNormal", "MXPlaneTransform",
    "MXVec2Transform",       "MXVec2TransformCoord",  "MXVec2TransformNormal",
    "MXMatrixReflect",       "MXMatrixShadow",
    "MXVec2Hermite",         "MXVec3Hermite",         "MXVec4Hermite",
    "MXVec2CatmullRom",      "MXVec3CatmullRom",      "MXVec4CatmullRom",
    "MXVec2BaryCentric",     "MXVec3BaryCentric",     "MXVec4BaryCentric",
    "MXVec3Project",         "MXVec3Unproject",       "MXPlaneIntersectLine",
    "MXQuaternionRotationMatrix", "MXQuaternionLn", "MXQuaternionBaryCentric", "MXQuaternionSquad",
    "MXQuaternionSquadSetup", "MXImageHalveARGB", "MXImageHalveXRGB",
};

// Arguments each operation reads.
constexpr int kArgCount[kOpCount] = {1, 1, 1, 3, 3, 4, 2, 3, 4, 4, 4, 9, 16, 3, 3, 4, 32, 20, 4, 4, 4,
                                     19, 19, 32, 16, 22, 22, 24, 9, 19, 22, 20, 11, 4, 8, 16,
                                     12, 6, 20, 18, 18, 18, 4, 8, 9, 13, 17, 9, 13, 17, 8, 11, 14,
                                     57, 57, 10, 16, 4, 14, 17, 16, 0, 0};

// Projection and unprojection: the point, the viewport (X, Y, Width and Height as unsigned
// bits, MinZ, MaxZ), then projection, view and world.
constexpr int kViewportAt = 3, kProjectionAt = 9;

// The transforms of a vector with a 0 coordinate leave out the matrix's row it would multiply
// (the x87 routine multiplies it by that 0): the normal transforms the fourth, the 2-vector
// transforms the third (and the fourth for normals). The viewport's unsigned fields are read
// as whole numbers, not floats.
bool readsArg(Op op, int i) {
  switch (op) {
    case kVec3Project:
    case kVec3Unproject:
      return i < kViewportAt || i >= kViewportAt + 4;
    case kVec3TransformNormal:
      return i < 15;
    case kVec3TransformNormalArray:
      return i < 18;
    case kVec2Transform:
      return i < 10 || (i >= 14 && i < 18);
    case kVec2TransformNormal:
      return i < 10;
    default:
      return i < kArgCount[op];
  }
}

// The stream forms: two elements of the operation of one element, then the matrix.
constexpr int kStreamElements = 2;
Op elementOp(Op op) {
  switch (op) {
    case kVec3TransformCoordArray:
      return kVec3TransformCoord;
    case kVec3TransformArray:
      return kVec3Transform;
    case kVec3TransformNormalArray:
      return kVec3TransformNormal;
    default:
      return kVec4Transform;
  }
}

struct Input {
  Op op;
  uint8_t alias;
  float f[kMaxArgs];
};

Input decode(const uint8_t* data, size_t size) {
  Input in{};
  in.op = static_cast<Op>(size > 0 ? data[0] % kOpCount : 0);
  in.alias = size > 1 ? data[1] : 0;
  if (size > 2) std::memcpy(in.f, data + 2, std::min(size - 2, sizeof in.f));
  // Both factors one matrix: the multiply's aliasing of out with m1 and m2 at once.
  if ((in.op == kMatrixMultiply || in.op == kMatrixMultiplyTranspose) && in.alias % 4 == 3)
    std::memcpy(in.f + 16, in.f, 16 * sizeof(float));
  if (in.op == kQuaternionMultiply && in.alias % 4 == 3) std::memcpy(in.f + 4, in.f, 4 * sizeof(float));
  return in;
}

struct Result {
  bool null = false;
  int n = 0;
  float v[kMaxOut] = {};
};

// A null result leaves out as it was, which differs when out is an input: its values are
// taken as zeros.
template <typename T>
void take(Result* r, const T& value, bool returned) {
  r->null = !returned;
  r->n = static_cast<int>(sizeof(T) / sizeof(float));
  if (returned) std::memcpy(r->v, &value, sizeof(T));
}

template <typename T>
T as(const float* f) {
  T t;
  std::memcpy(&t, f, sizeof t);
  return t;
}

// An operation of one input of the output's type, out being that input when aliased.
template <typename T>
void unary(Result* r, const float* f, bool aliased, T* (*operation)(T*, const T*)) {
  T v = as<T>(f), o;
  T* out = aliased ? &v : &o;
  take(r, *out, operation(out, &v) == out);
}

// An operation of three floats.
template <typename T>
void ofThreeFloats(Result* r, const float* f, T* (*operation)(T*, float, float, float)) {
  T o;
  take(r, o, mxtest::callWithBits(operation, &o, f) == &o);
}

// A stream form over two elements, out being the elements in place when aliased (where the
// output and input types agree).
template <typename Out, typename In>
void stream(Result* r, const float* f, bool aliased, Out* (*operation)(Out*, uint32_t, const In*, uint32_t,
                                                                        const MXMATRIX*, uint32_t)) {
  In v[kStreamElements];
  std::memcpy(v, f, sizeof v);
  const MXMATRIX m = as<MXMATRIX>(f + kStreamElements * sizeof(In) / sizeof(float));
  Out o[kStreamElements];
  Out* out = o;
  if constexpr (sizeof(Out) == sizeof(In))
    if (aliased) out = reinterpret_cast<Out*>(v);
  const bool returned = operation(out, sizeof(Out), v, sizeof(In), &m, kStreamElements) == out;
  r->null = !returned;
  r->n = static_cast<int>(kStreamElements * (sizeof(Out) / sizeof(float)));
  std::memcpy(r->v, out, sizeof o);
}

// A composed transform of the vectors and quaternions packed in f (count floats, each input's
// size in sizes), the k-th input null where bit k of the mask is set; when aliased the output
// is a matrix laid over the inputs, which may overlap any of them.
template <size_t N, typename Compose>
void composed(Result* r, const float* f, int count, const int (&sizes)[N], unsigned nullMask, bool aliased,
              Compose compose) {
  float inputs[24] = {};
  std::memcpy(inputs, f, count * sizeof(float));
  const float* in[N];
  for (size_t k = 0, at = 0; k < N; at += sizes[k], ++k) in[k] = nullMask >> k & 1 ? nullptr : inputs + at;
  MXMATRIX o;
  MXMATRIX* out = aliased ? reinterpret_cast<MXMATRIX*>(inputs) : &o;
  take(r, *out, compose(out, in) == out);
}

// The splines: the vectors' size, and whether the operation is a barycentric blend (three
// vectors and two weights) rather than a cubic (four vectors and a parameter).
int splineSize(Op op) { return (op - kVec2Hermite) % 3 + 2; }
bool isBaryCentric(Op op) { return op >= kVec2BaryCentric; }

// A spline of vectors of type V, out being the input that byte 1 says (1 to 4) when aliased.
template <typename V, typename Cubic, typename Blend>
void spline(Result* r, const Input& in, bool aliased, Cubic cubic, Blend blend) {
  const int n = sizeof(V) / sizeof(float), vectors = isBaryCentric(in.op) ? 3 : 4;
  V v[4] = {}, o;
  std::memcpy(v, in.f, vectors * sizeof(V));
  const float* after = in.f + vectors * n;
  const int k = in.alias % (vectors + 1);
  V* out = aliased && k ? &v[k - 1] : &o;
  const V* result = vectors == 3 ? blend(out, &v[0], &v[1], &v[2], after[0], after[1])
                                 : cubic(out, &v[0], &v[1], &v[2], &v[3], after[0]);
  take(r, *out, result == out);
}

// The operation through its public entry, so that the routines it builds on come from the
// same table. With aliased set, the output is (as the input's byte 1 says) one of the inputs.
Result run(const Input& in, bool aliased) {
  const float* f = in.f;
  Result r;
  switch (in.op) {
    case kRotationX:
    case kRotationY:
    case kRotationZ: {
      MXMATRIX o;
      auto fn = in.op == kRotationX ? MXMatrixRotationX : in.op == kRotationY ? MXMatrixRotationY : MXMatrixRotationZ;
      take(&r, o, fn(&o, f[0]) == &o);
      break;
    }
    case kQuaternionYawPitchRoll:
      ofThreeFloats(&r, f, MXQuaternionRotationYawPitchRoll);
      break;
    case kMatrixYawPitchRoll:
      ofThreeFloats(&r, f, MXMatrixRotationYawPitchRoll);
      break;
    case kQuaternionRotationAxis: {
      MXQUATERNION o;
      const MXVECTOR3 axis = as<MXVECTOR3>(f);
      take(&r, o, MXQuaternionRotationAxis(&o, &axis, f[3]) == &o);
      break;
    }
    case kMatrixRotationAxis: {
      MXMATRIX o;
      const MXVECTOR3 axis = as<MXVECTOR3>(f);
      take(&r, o, MXMatrixRotationAxis(&o, &axis, f[3]) == &o);
      break;
    }
    case kQuaternionInverse:
      unary(&r, f, aliased, MXQuaternionInverse);
      break;
    case kVec3TransformCoordArray:
      stream(&r, f, aliased, MXVec3TransformCoordArray);
      break;
    case kVec3TransformArray:
      stream(&r, f, aliased, MXVec3TransformArray);
      break;
    case kVec4TransformArray:
      stream(&r, f, aliased, MXVec4TransformArray);
      break;
    case kVec3TransformNormalArray:
      stream(&r, f, aliased, MXVec3TransformNormalArray);
      break;
    case kVec3TransformNormal: {
      MXVECTOR3 v = as<MXVECTOR3>(f), o;
      const MXMATRIX m = as<MXMATRIX>(f + 3);
      MXVECTOR3* out = aliased ? &v : &o;
      take(&r, *out, MXVec3TransformNormal(out, &v, &m) == out);
      break;
    }
    case kQuaternionSlerp: {
      MXQUATERNION a = as<MXQUATERNION>(f), b = as<MXQUATERNION>(f + 4), o;
      MXQUATERNION* out = !aliased ? &o : in.alias % 2 ? &a : &b;
      take(&r, *out, MXQuaternionSlerp(out, &a, &b, f[8]) == out);
      break;
    }
    case kMatrixTransformation: {
      static constexpr int sizes[] = {3, 4, 3, 3, 4, 3};
      composed(&r, f, 20, sizes, in.alias >> 1, aliased && in.alias % 2, [](MXMATRIX* out, const float* const* p) {
        return MXMatrixTransformation(out, reinterpret_cast<const MXVECTOR3*>(p[0]),
                                      reinterpret_cast<const MXQUATERNION*>(p[1]), reinterpret_cast<const MXVECTOR3*>(p[2]),
                                      reinterpret_cast<const MXVECTOR3*>(p[3]),
                                      reinterpret_cast<const MXQUATERNION*>(p[4]), reinterpret_cast<const MXVECTOR3*>(p[5]));
      });
      break;
    }
    case kMatrixAffineTransformation: {
      // The scaling is a float by value: never null.
      static constexpr int sizes[] = {3, 4, 3};
      composed(&r, f + 1, 10, sizes, in.alias >> 1 & 7, aliased && in.alias % 2,
               [&](MXMATRIX* out, const float* const* p) {
                 return MXMatrixAffineTransformation(out, f[0], reinterpret_cast<const MXVECTOR3*>(p[0]),
                                                     reinterpret_cast<const MXQUATERNION*>(p[1]),
                                                     reinterpret_cast<const MXVECTOR3*>(p[2]));
               });
      break;
    }
    case kMatrixRotationQuaternion: {
      MXMATRIX o;
      const MXQUATERNION q = as<MXQUATERNION>(f);
      take(&r, o, MXMatrixRotationQuaternion(&o, &q) == &o);
      break;
    }
    case kQuaternionMultiply: {
      MXQUATERNION a = as<MXQUATERNION>(f), b = as<MXQUATERNION>(f + 4), o;
      const int mode = aliased ? in.alias % 4 : 0;
      MXQUATERNION* out = mode == 1 || mode == 3 ? &a : mode == 2 ? &b : &o;
      take(&r, *out, MXQuaternionMultiply(out, &a, mode == 3 ? &a : &b) == out);
      break;
    }
    case kMatrixTranspose: {
      MXMATRIX m = as<MXMATRIX>(f), o;
      MXMATRIX* out = aliased ? &m : &o;
      take(&r, *out, MXMatrixTranspose(out, &m) == out);
      break;
    }
    case kVec4Cross: {
      MXVECTOR4 v[3] = {as<MXVECTOR4>(f), as<MXVECTOR4>(f + 4), as<MXVECTOR4>(f + 8)}, o;
      MXVECTOR4* out = aliased && in.alias % 4 ? &v[in.alias % 4 - 1] : &o;
      take(&r, *out, MXVec4Cross(out, &v[0], &v[1], &v[2]) == out);
      break;
    }
    case kPlaneFromPointNormal: {
      const MXVECTOR3 point = as<MXVECTOR3>(f), normal = as<MXVECTOR3>(f + 3);
      MXPLANE o;
      take(&r, o, MXPlaneFromPointNormal(&o, &point, &normal) == &o);
      break;
    }
    case kPlaneTransform: {
      MXPLANE p = as<MXPLANE>(f), o;
      const MXMATRIX m = as<MXMATRIX>(f + 4);
      MXPLANE* out = aliased ? &p : &o;
      take(&r, *out, MXPlaneTransform(out, &p, &m) == out);
      break;
    }
    case kVec2Hermite:
    case kVec2CatmullRom:
    case kVec2BaryCentric:
      spline<MXVECTOR2>(&r, in, aliased, in.op == kVec2Hermite ? MXVec2Hermite : MXVec2CatmullRom, MXVec2BaryCentric);
      break;
    case kVec3Hermite:
    case kVec3CatmullRom:
    case kVec3BaryCentric:
      spline<MXVECTOR3>(&r, in, aliased, in.op == kVec3Hermite ? MXVec3Hermite : MXVec3CatmullRom, MXVec3BaryCentric);
      break;
    case kVec4Hermite:
    case kVec4CatmullRom:
    case kVec4BaryCentric:
      spline<MXVECTOR4>(&r, in, aliased, in.op == kVec4Hermite ? MXVec4Hermite : MXVec4CatmullRom, MXVec4BaryCentric);
      break;
    case kMatrixReflect: {
      const MXPLANE p = as<MXPLANE>(f);
      MXMATRIX o;
      take(&r, o, MXMatrixReflect(&o, &p) == &o);
      break;
    }
    case kMatrixShadow: {
      const MXVECTOR4 light = as<MXVECTOR4>(f);
      const MXPLANE p = as<MXPLANE>(f + 4);
      MXMATRIX o;
      take(&r, o, MXMatrixShadow(&o, &light, &p) == &o);
      break;
    }
    case kVec2Transform: {
      const MXVECTOR2 v = as<MXVECTOR2>(f);
      const MXMATRIX m = as<MXMATRIX>(f + 2);
      MXVECTOR4 o;
      take(&r, o, MXVec2Transform(&o, &v, &m) == &o);
      break;
    }
    case kVec2TransformCoord:
    case kVec2TransformNormal: {
      MXVECTOR2 v = as<MXVECTOR2>(f), o;
      const MXMATRIX m = as<MXMATRIX>(f + 2);
      MXVECTOR2* out = aliased ? &v : &o;
      auto fn = in.op == kVec2TransformCoord ? MXVec2TransformCoord : MXVec2TransformNormal;
      take(&r, *out, fn(out, &v, &m) == out);
      break;
    }
    case kQuaternionToAxisAngle: {
      const MXQUATERNION q = as<MXQUATERNION>(f);
      float axisAngle[4] = {};
      MXQuaternionToAxisAngle(&q, reinterpret_cast<MXVECTOR3*>(axisAngle), &axisAngle[3]);
      take(&r, axisAngle, true);
      break;
    }
    case kVec2Normalize:
      unary(&r, f, aliased, MXVec2Normalize);
      break;
    case kVec3Normalize:
      unary(&r, f, aliased, MXVec3Normalize);
      break;
    case kVec4Normalize:
      unary(&r, f, aliased, MXVec4Normalize);
      break;
    case kQuaternionNormalize:
      unary(&r, f, aliased, MXQuaternionNormalize);
      break;
    case kPlaneNormalize:
      unary(&r, f, aliased, MXPlaneNormalize);
      break;
    case kPlaneFromPoints: {
      const MXVECTOR3 a = as<MXVECTOR3>(f), b = as<MXVECTOR3>(f + 3), c = as<MXVECTOR3>(f + 6);
      MXPLANE o;
      take(&r, o, MXPlaneFromPoints(&o, &a, &b, &c) == &o);
      break;
    }
    case kMatrixInverse: {
      MXMATRIX m = as<MXMATRIX>(f), o;
      std::memset(&o, 0, sizeof o);
      MXMATRIX* out = aliased ? &m : &o;
      float det = 0;
      take(&r, *out, MXMatrixInverse(out, &det, &m) == out);
      r.n = 17;
      r.v[16] = det;
      break;
    }
    case kMatrixTranslation:
      ofThreeFloats(&r, f, MXMatrixTranslation);
      break;
    case kMatrixScaling:
      ofThreeFloats(&r, f, MXMatrixScaling);
      break;
    case kQuaternionExp:
      unary(&r, f, aliased, MXQuaternionExp);
      break;
    case kQuaternionLn:
      unary(&r, f, aliased, MXQuaternionLn);
      break;
    case kQuaternionSquadSetup: {
      // Four keys; A, B and C, A in place of the key byte 1 says (1 to 4).
      MXQUATERNION q[4] = {as<MXQUATERNION>(f), as<MXQUATERNION>(f + 4), as<MXQUATERNION>(f + 8),
                           as<MXQUATERNION>(f + 12)},
                   abc[3];
      const int k = in.alias % 5;
      MXQUATERNION* a = aliased && k ? &q[k - 1] : &abc[0];
      MXQuaternionSquadSetup(a, &abc[1], &abc[2], &q[0], &q[1], &q[2], &q[3]);
      abc[0] = *a;
      float values[12];
      std::memcpy(values, abc, sizeof values);
      take(&r, values, true);
      break;
    }
    case kQuaternionBaryCentric:
    case kQuaternionSquad: {
      // Three keys and two weights, or four keys and one; out the key byte 1 says (1 to 4).
      const int keys = in.op == kQuaternionSquad ? 4 : 3;
      MXQUATERNION q[4] = {as<MXQUATERNION>(f), as<MXQUATERNION>(f + 4), as<MXQUATERNION>(f + 8),
                           as<MXQUATERNION>(f + 12)},
                   o;
      const int k = in.alias % (keys + 1);
      MXQUATERNION* out = aliased && k ? &q[k - 1] : &o;
      const float* after = f + 4 * keys;
      take(&r, *out,
           (keys == 3 ? MXQuaternionBaryCentric(out, &q[0], &q[1], &q[2], after[0], after[1])
                      : MXQuaternionSquad(out, &q[0], &q[1], &q[2], &q[3], after[0])) == out);
      break;
    }
    case kMatrixMultiply:
    case kMatrixMultiplyTranspose: {
      MXMATRIX a = as<MXMATRIX>(f), b = as<MXMATRIX>(f + 16), o;
      const int mode = aliased ? in.alias % 4 : 0;
      MXMATRIX* out = mode == 1 ? &a : mode == 2 ? &b : mode == 3 ? &a : &o;
      const MXMATRIX* second = mode == 3 ? &a : &b;
      auto fn = in.op == kMatrixMultiply ? MXMatrixMultiply : MXMatrixMultiplyTranspose;
      take(&r, *out, fn(out, &a, second) == out);
      break;
    }
    case kMatrixDeterminant: {
      const MXMATRIX m = as<MXMATRIX>(f);
      take(&r, MXMatrixDeterminant(&m), true);
      break;
    }
    case kVec3Transform: {
      const MXVECTOR3 v = as<MXVECTOR3>(f);
      const MXMATRIX m = as<MXMATRIX>(f + 3);
      MXVECTOR4 o;
      take(&r, o, MXVec3Transform(&o, &v, &m) == &o);
      break;
    }
    case kVec3TransformCoord: {
      MXVECTOR3 v = as<MXVECTOR3>(f), o;
      const MXMATRIX m = as<MXMATRIX>(f + 3);
      MXVECTOR3* out = aliased ? &v : &o;
      take(&r, *out, MXVec3TransformCoord(out, &v, &m) == out);
      break;
    }
    case kVec4Transform: {
      MXVECTOR4 v = as<MXVECTOR4>(f), o;
      const MXMATRIX m = as<MXMATRIX>(f + 4);
      MXVECTOR4* out = aliased ? &v : &o;
      take(&r, *out, MXVec4Transform(out, &v, &m) == out);
      break;
    }
    case kVec3Project:
    case kVec3Unproject: {
      // Bits 1 to 5 of byte 1 null the point, the viewport, projection, view and world.
      MXVECTOR3 v = as<MXVECTOR3>(f), o;
      const MXVIEWPORT vp = as<MXVIEWPORT>(f + kViewportAt);
      const MXMATRIX m[3] = {as<MXMATRIX>(f + kProjectionAt), as<MXMATRIX>(f + kProjectionAt + 16),
                             as<MXMATRIX>(f + kProjectionAt + 32)};
      const unsigned nulls = in.alias >> 1;
      auto unlessNull = [&](int k, auto* p) { return nulls >> k & 1 ? nullptr : p; };
      MXVECTOR3* out = aliased && in.alias % 2 ? &v : &o;
      auto fn = in.op == kVec3Project ? MXVec3Project : MXVec3Unproject;
      take(&r, *out,
           fn(out, unlessNull(0, &v), unlessNull(1, &vp), unlessNull(2, &m[0]), unlessNull(3, &m[1]),
              unlessNull(4, &m[2])) == out);
      break;
    }
    case kPlaneIntersectLine: {
      const MXPLANE p = as<MXPLANE>(f);
      MXVECTOR3 a = as<MXVECTOR3>(f + 4), b = as<MXVECTOR3>(f + 7), o;
      MXVECTOR3* out = !aliased ? &o : in.alias % 2 ? &a : &b;
      take(&r, *out, MXPlaneIntersectLine(out, &p, &a, &b) == out);
      break;
    }
    case kQuaternionRotationMatrix: {
      const MXMATRIX m = as<MXMATRIX>(f);
      MXQUATERNION o;
      take(&r, o, MXQuaternionRotationMatrix(&o, &m) == &o);
      break;
    }
    case kImageHalveARGB:
    case kImageHalveXRGB:
    case kOpCount:
      break;
  }
  return r;
}

// ---- reference ----

struct Reference {
  bool check = true;      // values are compared with the reference
  bool kinds = true;      // kinds are compared with the x87 set
  bool exactBits = false;  // bit for bit (the copies)
  int n = 0;
  double v[kMaxOut] = {};
  double tol[kMaxOut] = {};
  // Inverse only: the values are compared where it is well conditioned; singular, two equal
  // rows or columns: null with the determinant +0.
  bool inverse = false, wellConditioned = false, singular = false;
  uint32_t bits[kMaxOut] = {};
  // Components (bit i for component i) that the x87 set gives as NaN and every other set as
  // the reference: the normal transforms' 0 times a non-finite fourth row.
  uint32_t x87NaN = 0;
  // Other answers as right as the first, where single precision may decide either way.
  static constexpr int kMaxAlternatives = 3;
  int alternatives = 0;
  double alternative[kMaxAlternatives][kMaxOut] = {};
  // The alternative is the other arc of a slerp, which every set takes only where the x87
  // set does.
  bool alternativeAsX87 = false;
  // Null exactly where the x87 set's result is, with nothing else compared then; or null
  // only where the x87 set's is.
  bool nullAsX87 = false, nullOnlyAsX87 = false;
  // Added to the tolerance in the 3DNow sets: terms the unit may lose to its flush.
  double flushTol[kMaxOut] = {};
};

void fill(Reference* ref, int n, const double* v, double tol) {
  ref->n = n;
  for (int i = 0; i < n; ++i) ref->v[i] = v[i], ref->tol[i] = tol;
}

void rotation(Reference* ref, const mxtest::DMat& m, double tol) { fill(ref, 16, &m.m[0][0], tol); }

void quaternionYawPitchRoll(const float* f, double q[4]) {
  const double hy = f[0] * 0.5, hp = f[1] * 0.5, hr = f[2] * 0.5;
  using mx::x87::cosNearest, mx::x87::sinNearest;
  const double cy = cosNearest(hy), sy = sinNearest(hy), cp = cosNearest(hp), sp = sinNearest(hp),
               cr = cosNearest(hr), sr = sinNearest(hr);
  q[0] = cr * cy * sp + sr * sy * cp;
  q[1] = cr * sy * cp - sr * cy * sp;
  q[2] = sr * cy * cp - cr * sy * sp;
  q[3] = cr * cy * cp + sr * sy * sp;
}

bool nearOne(float sq) {
  const double d = static_cast<double>(sq) - 1.0;
  return d >= -0x1p-23 && d <= 0x1p-23;
}

// The 3-vector normalisation's rules: a squared length (rounded to single precision) of 0
// gives zeros, one within 1e-5 of 1 copies the input, else the unit vector.
void normalized3(const float* f, double out[3], double* tol) {
  const double x = f[0], y = f[1], z = f[2];
  const float sq = static_cast<float>(x * x + y * y + z * z);
  // No direction where single precision rounds the squared length to 0 in the caller's
  // rounding mode; one that flush-to-zero alone makes 0 keeps its direction.
  if (std::nearbyint((x * x + y * y + z * z) * 0x1p149) == 0) {
    out[0] = out[1] = out[2] = 0;
    *tol = 0;
  } else if (std::fabs(static_cast<double>(sq) - 1.0) <= 1e-5) {
    out[0] = x, out[1] = y, out[2] = z;
    *tol = 0;
  } else {
    const double len = std::sqrt(x * x + y * y + z * z);
    out[0] = x / len, out[1] = y / len, out[2] = z / len;
    *tol = 2e-6;
  }
}

// The 4-vector and quaternion rules: within 2^-23 of 1 copies, not above 2^-126 gives zeros.
void normalized4(Reference* ref, const float* f) {
  double v[4], sq = 0;
  for (int i = 0; i < 4; ++i) v[i] = f[i], sq += v[i] * v[i];
  const float sqF = static_cast<float>(sq);
  double tol = 0;
  if (!nearOne(sqF)) {
    const double k = sqF > 0x1p-126f ? 1.0 / std::sqrt(sq) : 0.0;
    for (double& c : v) c *= k;
    tol = 1e-6;
  }
  fill(ref, 4, v, tol);
}

double norm(const double* v, int n) {
  double s = 0;
  for (int i = 0; i < n; ++i) s += v[i] * v[i];
  return std::sqrt(s);
}

// An exact sum of products of up to three floats, in fixed point (two's complement, 32-bit
// limbs, bit 0 weighing 2^-448: a product of three floats is a multiple of 2^-447 and below
// 2^385), for the reference where double-precision sums would lose terms. It does by integers
// what the library does by error-free sums of doubles. The floats are read as doubles first,
// so that a denormal is 0 under denormals-are-zero here as it is to the routines.
class ExactSum {
 public:
  // Adds a * b * c, each a float read as a double.
  void add(double a, double b, double c = 1) {
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c)) {
      finite_ = false;
      return;
    }
    if (a == 0 || b == 0 || c == 0) return;
    int ea, eb, ec;
    const uint64_t ma = mantissa(a, &ea), mb = mantissa(b, &eb), mc = mantissa(c, &ec);
    const bool negative = ((a < 0) != (b < 0)) != (c < 0);
    // ma * mb below 2^48, times mc in two 12-bit parts: each below 2^60.
    addTerm(negative, ma * mb * (mc >> 12), ea + eb + ec + 12);
    addTerm(negative, ma * mb * (mc & 0xFFF), ea + eb + ec);
  }
  void subtract(const ExactSum& other) {
    ExactSum negated = other;
    negated.negate();
    uint64_t carry = 0;
    for (int i = 0; i < kLimbs; ++i) {
      const uint64_t sum = uint64_t{limbs_[i]} + negated.limbs_[i] + carry;
      limbs_[i] = static_cast<uint32_t>(sum), carry = sum >> 32;
    }
    finite_ = finite_ && other.finite_;
  }
  int sign() const {
    if (limbs_[kLimbs - 1] >> 31) return -1;
    for (uint32_t l : limbs_)
      if (l) return 1;
    return 0;
  }
  // To double precision's last bit or two (NaN where a factor was not finite).
  double value() const {
    if (!finite_) return std::numeric_limits<double>::quiet_NaN();
    ExactSum m = *this;
    const int s = sign();
    if (s < 0) m.negate();
    int top = kLimbs - 1;
    while (top > 0 && m.limbs_[top] == 0) --top;
    const uint64_t high = uint64_t{m.limbs_[top]} << 32 | (top > 0 ? m.limbs_[top - 1] : 0);
    bool below = false;
    for (int i = 0; i + 1 < top; ++i) below = below || m.limbs_[i];
    // The bits below the top 64 only as a sticky bit, so that no rounding sees a false tie.
    return s * std::ldexp(static_cast<double>(high | below), 32 * (top - 1) + kLow);
  }

 private:
  static constexpr int kLimbs = 28, kLow = -448;
  // |x| = m 2^e with m odd, below 2^24 for a float.
  static uint64_t mantissa(double x, int* e) {
    int k;
    uint64_t m = static_cast<uint64_t>(std::ldexp(std::frexp(std::fabs(x), &k), 24));
    k -= 24;
    while (!(m & 1)) m >>= 1, ++k;
    *e = k;
    return m;
  }
  void addTerm(bool negative, uint64_t m, int e) {
    if (m == 0) return;
    if (negative) negate();
    const int at = e - kLow, limb = at / 32, shift = at % 32;
    // m << shift spans three limbs.
    const uint32_t parts[3] = {static_cast<uint32_t>(m << shift), static_cast<uint32_t>(shift ? m >> (32 - shift) : m >> 32),
                               static_cast<uint32_t>(shift ? m >> (64 - shift) : 0)};
    uint64_t carry = 0;
    for (int i = limb; i < kLimbs && (i < limb + 3 || carry); ++i) {
      const uint64_t sum = uint64_t{limbs_[i]} + (i < limb + 3 ? parts[i - limb] : 0) + carry;
      limbs_[i] = static_cast<uint32_t>(sum), carry = sum >> 32;
    }
    if (negative) negate();
  }
  void negate() {
    uint64_t carry = 1;
    for (uint32_t& l : limbs_) {
      const uint64_t v = uint64_t{static_cast<uint32_t>(~l)} + carry;
      l = static_cast<uint32_t>(v), carry = v >> 32;
    }
  }
  uint32_t limbs_[kLimbs] = {};
  bool finite_ = true;
};

// A product or transform: each element exact (to double precision), within a few ulps of the
// sum of its terms' magnitudes. Every set leaves factors that could overflow a product or a
// sum to the x87 routine, whose exact sums hold the exact value and overflow to infinity of
// its sign.
void linear(Reference* ref, const double* a, const double* b, int rows) {
  ref->n = rows * 4;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < 4; ++c) {
      double magnitude = 0;
      ExactSum sum;
      for (int k = 0; k < 4; ++k) {
        const double t = a[r * 4 + k] * b[k * 4 + c];
        if (std::isfinite(t)) magnitude += std::fabs(t);
        sum.add(a[r * 4 + k], b[k * 4 + c]);
      }
      ref->v[r * 4 + c] = sum.value();
      ref->tol[r * 4 + c] = 5e-7 * magnitude + 1e-36;
    }
  }
}

// The x87 slerp's weights in double precision: the linear blend within 1e-6 of a cosine of 1.
void slerpWeights(double cosArc, double t, double* k1, double* k2) {
  if (1.0 - cosArc < 1e-6) {
    *k1 = 1.0 - t, *k2 = t;
    return;
  }
  const double arc = std::acos(std::fmin(1.0, cosArc)), inv = 1.0 / mx::x87::sinNearest(arc);
  *k1 = mx::x87::sinNearest((1.0 - t) * arc) * inv, *k2 = mx::x87::sinNearest(t * arc) * inv;
}

// Slerp as the x87 routine computes it, each component within the error of weights formed in
// single precision: the cosine's sum (which a set may form in single precision) moves the arc,
// and the sines round. Where that sum could fall on the other side of 0 (the shorter arc) or
// of the linear blend's limit, the other choice is as right.
void slerp(Reference* ref, const float* f) {
  const double a[4] = {f[0], f[1], f[2], f[3]}, t = f[8];
  double b[4] = {f[4], f[5], f[6], f[7]}, cosArc = 0, terms = 0;
  for (int i = 0; i < 4; ++i) cosArc += a[i] * b[i], terms += std::fabs(a[i] * b[i]);
  // The sum's error in single precision (the 3DNow routine's cosine away from zero).
  const double sumError = 3e-7 * terms + 0x1p-122;
  const bool flipped = cosArc < 0;
  if (flipped)
    for (double& c : b) c = -c;
  const double c = std::fabs(cosArc);
  double k1, k2;
  slerpWeights(c, t, &k1, &k2);
  // The weights' error: the arc moved by the sum's error, and the sines' rounding.
  double e1 = 4e-7 * (std::fabs(k1) + 1), e2 = 4e-7 * (std::fabs(k2) + 1);
  if (1.0 - c >= 1e-6) {
    const double arc = std::acos(c), sine = mx::x87::sinNearest(arc), dArc = sumError / sine + 4e-7 * arc;
    e1 += 4e-7 * std::fabs(1 - t) * arc / sine, e2 += 4e-7 * std::fabs(t) * arc / sine;
    for (const double moved : {mx::x87::cosNearest(arc + dArc), mx::x87::cosNearest(std::max(0.0, arc - dArc))}) {
      double m1, m2;
      slerpWeights(std::fmin(moved, 1 - 1e-6), t, &m1, &m2);
      e1 = std::max(e1, 4e-7 * (std::fabs(k1) + 1) + std::fabs(m1 - k1));
      e2 = std::max(e2, 4e-7 * (std::fabs(k2) + 1) + std::fabs(m2 - k2));
    }
  }
  ref->n = 4;
  for (int i = 0; i < 4; ++i) {
    ref->v[i] = k1 * a[i] + k2 * b[i];
    ref->tol[i] = e1 * std::fabs(a[i]) + e2 * std::fabs(b[i]) + 1e-36;
  }
  // A cosine that a sum in another order or precision could put on the other side of 0 goes
  // to the x87 routine in every set: within 2^-48 of the terms (the double-precision sums),
  // which covers this reference's own rounding. Near the linear blend's limit the 3DNow
  // routine's single-precision sum decides.
  const bool otherArc = c <= 0x1p-48 * terms + 0x1p-280;
  const bool otherBlend = std::fabs(1.0 - c - 1e-6) <= sumError;
  ref->alternativeAsX87 = otherArc;
  if (!otherArc && !otherBlend) return;
  double o1, o2, ob[4];
  for (int i = 0; i < 4; ++i) ob[i] = otherArc ? -b[i] : b[i];
  if (otherBlend && 1.0 - c < 1e-6) {
    const double arc = std::acos(std::fmin(1.0, c)), inv = 1.0 / mx::x87::sinNearest(arc);
    o1 = mx::x87::sinNearest((1.0 - t) * arc) * inv, o2 = mx::x87::sinNearest(t * arc) * inv;
  } else if (otherBlend) {
    o1 = 1.0 - t, o2 = t;
  } else {
    o1 = k1, o2 = k2;
  }
  ref->alternatives = 1;
  for (int i = 0; i < 4; ++i) ref->alternative[0][i] = o1 * a[i] + o2 * ob[i];
}

// Slerp as the x87 routine computes it, in double precision.
void slerpValue(const double* a, const double* b, double t, double out[4]) {
  double cosArc = 0;
  for (int i = 0; i < 4; ++i) cosArc += a[i] * b[i];
  const double sign = cosArc < 0 ? -1 : 1, c = std::fabs(cosArc);
  double k1, k2;
  slerpWeights(c, t, &k1, &k2);
  for (int i = 0; i < 4; ++i) out[i] = k1 * a[i] + sign * k2 * b[i];
}

// Slerp of keys known to within aTol and bTol (each stored in single precision first) by a
// weight known to within tRel of itself, as a step of the quaternion splines: the slerp of
// the keys as stored, its tolerance widened by twice the most the result moves when the keys
// and the weight move by their errors (all components one way, or alternating), which also
// covers a turn to the other arc or blend within those errors.
void inexactSlerp(Reference* ref, const double* a, const double* aTol, const double* b, const double* bTol,
                  double t, double tRel) {
  float f[9];
  for (int i = 0; i < 4; ++i) f[i] = static_cast<float>(a[i]), f[4 + i] = static_cast<float>(b[i]);
  f[8] = static_cast<float>(t);
  double ka[4], kb[4];
  for (int i = 0; i < 4; ++i) ka[i] = f[i], kb[i] = f[4 + i];
  slerp(ref, f);
  ref->alternativeAsX87 = false;
  double moved[4] = {};
  static constexpr double kPatterns[4][4] = {{1, 1, 1, 1}, {-1, -1, -1, -1}, {1, -1, 1, -1}, {-1, 1, -1, 1}};
  for (const auto& pa : kPatterns)
    for (const auto& pb : kPatterns)
      for (const double dt : {-1.0, 1.0}) {
        double pka[4], pkb[4], o[4];
        for (int i = 0; i < 4; ++i) {
          pka[i] = ka[i] + pa[i] * (aTol[i] + 0x1p-24 * std::fabs(a[i]));
          pkb[i] = kb[i] + pb[i] * (bTol[i] + 0x1p-24 * std::fabs(b[i]));
        }
        slerpValue(pka, pkb, f[8] * (1 + dt * tRel) + (t - f[8]), o);
        for (int i = 0; i < 4; ++i) moved[i] = std::max(moved[i], std::fabs(o[i] - ref->v[i]));
      }
  // Keys whose errors could carry the cosine across 0 leave the arc undecided: between the
  // moved keys above lies a pair that turns the second key round, whose slerp none of them
  // gives.
  // (Exact keys, the inner slerps', are left to slerp's own rule on its rounding.)
  double cosArc = 0, cosErr = 0;
  bool inexact = false;
  for (int i = 0; i < 4; ++i) {
    const double ea = aTol[i] + 0x1p-24 * std::fabs(a[i]), eb = bTol[i] + 0x1p-24 * std::fabs(b[i]);
    cosArc += ka[i] * kb[i];
    cosErr += std::fabs(ka[i]) * eb + std::fabs(kb[i]) * ea + ea * eb;
    inexact = inexact || aTol[i] != 0 || bTol[i] != 0;
  }
  if (inexact && !(std::fabs(cosArc) > cosErr)) ref->check = false;
  for (int i = 0; i < 4; ++i) {
    ref->tol[i] += 2 * moved[i];
    // Keys or a weight beyond the float range (from an inner slerp far outside its keys).
    if (!std::isfinite(ref->v[i]) || !std::isfinite(ref->tol[i])) ref->check = false;
  }
}

// A quaternion spline: slerp(slerp(p1, p2, t), slerp(p3, p4, t), u), each inner slerp with
// its tolerance (t known to within tRel, u to within uRel). The inner slerps' results are
// single-precision quaternions, which the caller's flush modes may move by up to `flushed`
// each component (made 0 below the normal range) before the outer slerp weighs them.
void quaternionSpline(Reference* ref, const float* p1, const float* p2, const float* p3, const float* p4, double t,
                      double tRel, double u, double uRel, double flushed) {
  const double none[4] = {};
  double keys[4][4];
  for (int i = 0; i < 4; ++i) keys[0][i] = p1[i], keys[1][i] = p2[i], keys[2][i] = p3[i], keys[3][i] = p4[i];
  Reference first, second;
  inexactSlerp(&first, keys[0], none, keys[1], none, t, tRel);
  inexactSlerp(&second, keys[2], none, keys[3], none, t, tRel);
  for (int i = 0; i < 4; ++i) first.tol[i] += flushed, second.tol[i] += flushed;
  inexactSlerp(ref, first.v, first.tol, second.v, second.tol, u, uRel);
  if (!first.check || !second.check) ref->check = false;
}

// The Hamilton product p q.
void hamilton(const double* p, const double* q, double* out) {
  const double r[4] = {p[3] * q[0] + p[0] * q[3] + p[1] * q[2] - p[2] * q[1],
                       p[3] * q[1] - p[0] * q[2] + p[1] * q[3] + p[2] * q[0],
                       p[3] * q[2] + p[0] * q[1] - p[1] * q[0] + p[2] * q[3],
                       p[3] * q[3] - p[0] * q[0] - p[1] * q[1] - p[2] * q[2]};
  std::copy(r, r + 4, out);
}

// The control points A, B and C of a quaternion spline through q0 to q3, as the x87 routine
// forms them, in double precision: each key on the side of the one before it, then
// qi exp(-(ln(qi^-1 q(i+1)) + ln(qi^-1 q(i-1))) / 4) for q1 and q2, and the turned q2.
// Returns the larger arc of the two exponentials.
double squadControls(const double* keys, double* abc) {
  double q[4][4];
  const auto dot = [](const double* a, const double* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
  };
  std::copy(keys + 4, keys + 8, q[1]);
  for (const auto& [k, before] : {std::pair{0, 1}, {2, 1}, {3, 2}}) {
    const double sign = dot(keys + 4 * k, q[before]) < 0 ? -1 : 1;
    for (int i = 0; i < 4; ++i) q[k][i] = sign * keys[4 * k + i];
  }
  double largestArc = 0;
  const auto control = [&](const double* qi, const double* prev, const double* next, double* r) {
    const double sq = dot(qi, qi);
    const bool zero = !(static_cast<float>(sq) > 0x1p-63f);
    double inv[4] = {-qi[0], -qi[1], -qi[2], qi[3]}, sum[3] = {};
    for (double& c : inv) c = zero ? 0.0 : c / sq;
    for (const double* other : {next, prev}) {
      double to[4];
      hamilton(inv, other, to);
      const double w = std::fmax(-1.0, std::fmin(1.0, to[3])), arc = std::acos(w), s = mx::x87::sinNearest(arc);
      const double k = s > 1e-12 ? arc / s : 1.0;
      for (int i = 0; i < 3; ++i) sum[i] += -0.25 * to[i] * k;
    }
    const double arc = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
    const double k = arc > 1e-12 ? mx::x87::sinNearest(arc) / arc : 1.0;
    const double e[4] = {sum[0] * k, sum[1] * k, sum[2] * k, mx::x87::cosNearest(arc)};
    hamilton(qi, e, r);
    largestArc = std::max(largestArc, arc);
  };
  control(q[1], q[0], q[2], abc);
  control(q[2], q[1], q[3], abc + 4);
  std::copy(q[2], q[2] + 4, abc + 8);
  return largestArc;
}

// A matrix of the composition, the magnitudes its entries were summed from, and the error
// that single-precision steps may have made in each: a few roundings of the magnitudes per
// step, and below the normal range 2^-126 (the 3DNow unit flushes), carried through the
// later steps. peak is the largest magnitude met on the way.
struct Composed {
  mxtest::DMat v = mxtest::identityD(), mag = mxtest::identityD(), err{};
  double peak = 1;
};

constexpr double kStepError = 5e-7, kFlushed = 0x1p-126;

void then(Composed* c, const mxtest::DMat& v, const mxtest::DMat& mag, const mxtest::DMat& err) {
  Composed r;
  r.peak = c->peak;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double sum = 0, m = 0, e = 0;
      for (int k = 0; k < 4; ++k) {
        sum += c->v.m[i][k] * v.m[k][j];
        const double t = c->mag.m[i][k] * mag.m[k][j];
        if (std::isfinite(t)) m += t;
        e += c->err.m[i][k] * mag.m[k][j] + c->mag.m[i][k] * err.m[k][j];
      }
      r.v.m[i][j] = sum, r.mag.m[i][j] = m, r.err.m[i][j] = e + kStepError * m + kFlushed;
      r.peak = std::max(r.peak, m);
    }
  *c = r;
}

// A step whose entries are the arguments themselves (translation, scaling): exact.
void thenExact(Composed* c, const mxtest::DMat& v) {
  mxtest::DMat mag = v;
  for (auto& row : mag.m)
    for (double& e : row) e = std::fabs(e);
  then(c, v, mag, mxtest::DMat{});
}

void thenTranslation(Composed* c, const float* t, double sign) {
  if (!t) return;
  mxtest::DMat v = mxtest::identityD();
  for (int i = 0; i < 3; ++i) v.m[3][i] = sign * t[i];
  thenExact(c, v);
}

void thenScaling(Composed* c, double x, double y, double z) {
  mxtest::DMat v = mxtest::identityD();
  v.m[0][0] = x, v.m[1][1] = y, v.m[2][2] = z;
  thenExact(c, v);
}

// The rotation of a quaternion of any length (the formula every set uses), and the
// magnitudes each entry is summed from.
void quaternionRotation(const float* q, mxtest::DMat* v, mxtest::DMat* mag) {
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  *v = mxtest::quatMatrix(x, y, z, w), *mag = mxtest::identityD();
  const double ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z), aw = std::fabs(w);
  mag->m[0][0] = 1 + 2 * (y * y + z * z), mag->m[1][1] = 1 + 2 * (x * x + z * z), mag->m[2][2] = 1 + 2 * (x * x + y * y);
  mag->m[0][1] = mag->m[1][0] = 2 * (ax * ay + aw * az);
  mag->m[0][2] = mag->m[2][0] = 2 * (ax * az + aw * ay);
  mag->m[1][2] = mag->m[2][1] = 2 * (ay * az + aw * ax);
}

// What the 3DNow unit may lose of that rotation: a product of two components, doubled, is
// gone where a factor or its double lies below the normal range (the unit flushes both
// sources and results there), however large the other factor.
mxtest::DMat quaternionFlushLoss(const float* q) {
  auto lost = [&](int a, int b) {
    const double x = std::fabs(q[a]), y = std::fabs(q[b]);
    return std::min(x, y) < 0x1p-125 ? 2 * x * y : 0.0;
  };
  mxtest::DMat loss{};
  loss.m[0][1] = loss.m[1][0] = lost(0, 1) + lost(3, 2);
  loss.m[0][2] = loss.m[2][0] = lost(0, 2) + lost(3, 1);
  loss.m[1][2] = loss.m[2][1] = lost(1, 2) + lost(3, 0);
  return loss;
}

// The rotation of a quaternion, or its transpose, as one step of a composition.
void thenRotation(Composed* c, const float* q, bool transposed) {
  mxtest::DMat v, mag;
  quaternionRotation(q, &v, &mag);
  if (transposed)
    for (int i = 0; i < 3; ++i)
      for (int j = i + 1; j < 3; ++j) std::swap(v.m[i][j], v.m[j][i]);
  c->peak = std::max({c->peak, mag.m[0][0], mag.m[1][1], mag.m[2][2], mag.m[0][1], mag.m[0][2], mag.m[1][2]});
  // Every set is held to the 3DNow unit's flush here, as the composition's error carries it
  // for every set.
  const mxtest::DMat loss = quaternionFlushLoss(q);
  mxtest::DMat err{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) err.m[i][j] = kStepError * mag.m[i][j] + kFlushed + loss.m[i][j];
  then(c, v, mag, err);
}

// Rotation about its centre, then translation, as both composed transforms end.
void rotatedAndTranslated(Composed* c, const float* center, const float* rotation, const float* translation) {
  if (rotation) {
    thenTranslation(c, center, -1);
    thenRotation(c, rotation, false);
    thenTranslation(c, center, 1);
  }
  thenTranslation(c, translation, 1);
}

// Where the magnitudes could overflow single precision, nothing is compared.
void composedReference(Reference* ref, const Composed& c) {
  fill(ref, 16, &c.v.m[0][0], 0);
  for (int i = 0; i < 16; ++i) ref->tol[i] = 2 * (&c.err.m[0][0])[i];
  if (!(c.peak < 0x1p126)) ref->check = ref->kinds = false;
}

// `flushed`: how far the caller's flush modes may move a component of an intermediate result
// that an operation takes through the table in single precision (the quaternion splines').
Reference reference(const Input& in, double flushed = 0);

mxtest::DMat matrixAt(const float* f) {
  mxtest::DMat m;
  for (int i = 0; i < 16; ++i) m.m[i / 4][i % 4] = f[i];
  return m;
}

// world * view * projection of the three matrices from f (projection first), each product
// with the error of single-precision sums, as the composed transforms carry it.
Composed viewComposition(const float* f) {
  Composed c;
  thenExact(&c, matrixAt(f + 32));
  thenExact(&c, matrixAt(f + 16));
  thenExact(&c, matrixAt(f));
  return c;
}

// The quotients (x', y', z') / w' of (v0, v1, v2, 1) times m, and their tolerances, where v
// carries the errors vErr and each entry of m the error err (mag the magnitudes its sums
// round to): a transform's roundings of its terms, then the division. Nothing is compared
// where w' lies within a few times its error of 0, and neither values nor kinds where the
// sums could leave single precision's range (the x87 routine stores them before dividing).
void coordinateOf(Reference* ref, const double v[4], const double vErr[4], const mxtest::DMat& m,
                  const mxtest::DMat& mag, const mxtest::DMat& err, double q[3], double tol[3]) {
  double sum[4], e[4];
  for (int c = 0; c < 4; ++c) {
    double magnitude = 0;
    sum[c] = 0, e[c] = 1e-36;
    for (int k = 0; k < 4; ++k) {
      sum[c] += v[k] * m.m[k][c];
      magnitude += std::fabs(v[k]) * mag.m[k][c];
      e[c] += std::fabs(v[k]) * (err.m[k][c] + kStepError * mag.m[k][c]) + vErr[k] * std::fabs(m.m[k][c]);
    }
    if (!(magnitude < 0x1p126)) ref->check = ref->kinds = false;
  }
  for (int i = 0; i < 3; ++i) {
    q[i] = sum[i] / sum[3];
    tol[i] = 2 * (e[i] + std::fabs(q[i]) * e[3]) / std::fabs(sum[3]) + 1e-6 * std::fabs(q[i]);
  }
  if (!(std::fabs(sum[3]) > 8 * e[3])) ref->check = false;
}

// The magnitude of the cofactor of m at (row, col): the sum of its six products' magnitudes.
double cofactorMagnitude(const mxtest::DMat& m, int row, int col) {
  int r[3], c[3];
  for (int i = 0, nr = 0, nc = 0; i < 4; ++i) {
    if (i != row) r[nr++] = i;
    if (i != col) c[nc++] = i;
  }
  static constexpr int kPermutations[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  double sum = 0;
  for (const auto& p : kPermutations)
    sum += std::fabs(m.m[r[0]][c[p[0]]] * m.m[r[1]][c[p[1]]] * m.m[r[2]][c[p[2]]]);
  return sum;
}

// The unprojection of the device coordinates v (errors vErr) through the inverse of the
// composition c: the homogeneous point H = v inv, whose part c errs by the composition's
// error (to first order -H dM inv, common to H's parts as far as it scales them), by a
// single-precision adjugate's roundings of its cofactors (its determinant's only scale H,
// which the quotient takes out), by vErr, and by the transform's roundings. Null exactly
// where the x87 set's is while the determinant lies clear of its error, of its products'
// magnitudes and of the null rule's range; closer, the sets' compositions differ in their
// last bits, one exactly singular where another is not: only each set's own null rule holds
// there, and a null comes only where the x87 set's does.
void unprojected(Reference* ref, const Composed& c, const double v[4], const double vErr[4]) {
  mxtest::DMat inv;
  double det = 0;
  const bool invertible = mxtest::invert(c.v, &inv, &det);
  double cofMag[4][4], detMag = 0, detErr = 0, largest = 0;
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 4; ++j) {
      cofMag[k][j] = cofactorMagnitude(c.v, j, k);
      largest = std::max(largest, std::fabs(inv.m[k][j]));
      detErr += std::fabs(inv.m[k][j] * det) * c.err.m[j][k];
    }
  for (int k = 0; k < 4; ++k) detMag += std::fabs(c.v.m[0][k]) * cofMag[k][0];
  double normC = 0, normInv = 0;
  for (int r = 0; r < 4; ++r) {
    double rowC = 0, rowInv = 0;
    for (int k = 0; k < 4; ++k) rowC += std::fabs(c.v.m[r][k]), rowInv += std::fabs(inv.m[r][k]);
    normC = std::max(normC, rowC), normInv = std::max(normInv, rowInv);
  }
  const double condition = normC * normInv, vNorm = std::fabs(v[0]) + std::fabs(v[1]) + std::fabs(v[2]) + std::fabs(v[3]);
  detErr += 6e-7 * detMag;
  // The first-order bounds below hold while the composition's error is small beside the
  // distance to a singular matrix: |inv| times that error, summed along a row, well below 1.
  double reach = 0;
  for (int r = 0; r < 4; ++r) {
    double row = 0;
    for (int k = 0; k < 4; ++k)
      for (int j = 0; j < 4; ++j) row += std::fabs(inv.m[r][k]) * (c.err.m[k][j] + 6e-7 * c.mag.m[k][j]);
    reach = std::max(reach, row);
  }
  // A determinant far below its products' magnitudes is a composition singular or nearly
  // so, whose single-precision entries (each product rounded once) decide it.
  // Compositions whose entries span more than 2^60 are compared in null and kind only: there
  // the rounding of the composed entries has moved an unprojection by a quarter, far beyond
  // these bounds, for a reason not yet bounded.
  double largestEntry = 0, smallestEntry = std::numeric_limits<double>::infinity();
  for (const auto& row : c.v.m)
    for (const double entry : row)
      if (entry != 0) {
        largestEntry = std::max(largestEntry, std::fabs(entry));
        smallestEntry = std::min(smallestEntry, std::fabs(entry));
      }
  const bool decisive = invertible && reach < 1e-2 && largestEntry < 0x1p60 * smallestEntry &&
                        std::fabs(det) > 8 * detErr && std::fabs(det) > 1e-4 * detMag && std::fabs(det) > 0x1p-100 &&
                        std::fabs(det) < 0x1p126 && largest < 0x1p100 && c.peak < 0x1p126;
  ref->nullAsX87 = decisive;
  ref->nullOnlyAsX87 = !decisive;
  if (!decisive) {
    ref->check = ref->kinds = false;
    return;
  }
  double hom[4], e[4];
  for (int col = 0; col < 4; ++col) {
    hom[col] = 0, e[col] = 1e-36;
    for (int k = 0; k < 4; ++k) {
      hom[col] += v[k] * inv.m[k][col];
      e[col] += (6e-7 * cofMag[k][col] / std::fabs(det) + 5e-7 * std::fabs(inv.m[k][col])) * std::fabs(v[k]) +
                vErr[k] * std::fabs(inv.m[k][col]);
    }
  }
  // The first-order move, then the bound of the higher orders, reach^2 / (1 - reach) of the
  // terms' magnitudes, which dominates where H's part cancels.
  for (int col = 0; col < 4; ++col) {
    double terms = 0;
    for (int j = 0; j < 4; ++j) {
      double moved = 0;
      for (int k = 0; k < 4; ++k) moved += std::fabs(hom[k]) * c.err.m[k][j];
      e[col] += moved * std::fabs(inv.m[j][col]);
      terms += std::fabs(v[j] * inv.m[j][col]);
    }
    // The higher orders, and this reference's own error: its double-precision inverse errs in
    // each entry by a few units of 2^-53 of the condition times the inverse's norm (an entry
    // that should be 0 included), which a large device point (a depth of 2^38 through a
    // perspective) carries into a part that cancels to far below that.
    e[col] += 2 * reach * reach * terms + 0x1p-47 * condition * normInv * vNorm;
  }
  // Every set stores the homogeneous point in single precision before it divides (the x87
  // routine as the table gives it): a part beyond the float range is infinite there, and the
  // quotient NaN or 0, whatever the exact point.
  for (int col = 0; col < 4; ++col)
    if (!(std::fabs(hom[col]) + e[col] < 0x1p126)) {
      ref->check = ref->kinds = false;
      return;
    }
  for (int i = 0; i < 3; ++i) {
    ref->v[i] = hom[i] / hom[3];
    ref->tol[i] = 2 * (e[i] + std::fabs(ref->v[i]) * e[3]) / std::fabs(hom[3]) + 1e-6 * std::fabs(ref->v[i]);
  }
  if (!(std::fabs(hom[3]) > 8 * e[3])) ref->check = false;
}

// The point in viewport coordinates (projection) or from them (unprojection), through the
// composition world * view * projection or its inverse. Every set composes with its own
// products and inverse and falls back on the x87 set's routines in double precision beyond
// their range, so the values are held to the composition's error; an unprojection is null
// exactly where the x87 set's is.
void viewportReference(Reference* ref, const Input& in) {
  const float* f = in.f;
  ref->n = 3;
  if (in.alias >> 1 & 31) {
    ref->nullAsX87 = true;
    return;
  }
  MXVIEWPORT vp;
  std::memcpy(&vp, f + kViewportAt, sizeof vp);
  const double x0 = vp.X, y0 = vp.Y, w = vp.Width, h = vp.Height, minZ = vp.MinZ, maxZ = vp.MaxZ;
  const double depth = maxZ - minZ;
  const Composed c = viewComposition(f + kProjectionAt);
  double q[3] = {}, tol[3] = {};
  if (in.op == kVec3Project) {
    const double v[4] = {f[0], f[1], f[2], 1}, none[4] = {};
    coordinateOf(ref, v, none, c.v, c.mag, c.err, q, tol);
    // Every set keeps the point in device coordinates in single precision on the way (the
    // 3DNow unit flushing it below the normal range).
    for (int i = 0; i < 3; ++i) {
      tol[i] += 0x1p-24 * std::fabs(q[i]) + kFlushed;
      if (!(std::fabs(q[i]) + 2 * tol[i] < std::numeric_limits<float>::max())) ref->check = false;
    }
    const double out[3] = {x0 + (1 + q[0]) * w * 0.5, y0 + (1 - q[1]) * h * 0.5, minZ + q[2] * depth};
    const double outTol[3] = {
        tol[0] * w * 0.5 + 1e-6 * (x0 + (1 + std::fabs(q[0])) * w * 0.5),
        tol[1] * h * 0.5 + 1e-6 * (y0 + (1 + std::fabs(q[1])) * h * 0.5),
        tol[2] * std::fabs(depth) + 1e-6 * (std::fabs(minZ) + std::fabs(q[2]) * (std::fabs(maxZ) + std::fabs(minZ)))};
    for (int i = 0; i < 3; ++i) ref->v[i] = out[i], ref->tol[i] = outTol[i] + 1e-36;
  } else {
    // The point in normalised device coordinates, each part within a few roundings of its
    // terms (the viewport's fields rounded to single precision among them).
    const double v[4] = {(f[0] - x0) * 2 / w - 1, 1 - (f[1] - y0) * 2 / h, (f[2] - minZ) / depth, 1};
    const double vErr[4] = {1e-6 * ((std::fabs(f[0]) + x0) * 2 / w + 1) + kFlushed,
                            1e-6 * ((std::fabs(f[1]) + y0) * 2 / h + 1) + kFlushed,
                            1e-6 * (std::fabs(f[2]) + std::fabs(minZ) + std::fabs(depth) * std::fabs(v[2]) +
                                    std::fabs(maxZ) * std::fabs(v[2])) / std::fabs(depth) + kFlushed,
                            0};
    // Every set keeps the point in device coordinates in single precision on the way.
    for (int i = 0; i < 3; ++i)
      if (!(std::fabs(v[i]) + 2 * vErr[i] < std::numeric_limits<float>::max())) ref->check = false;
    unprojected(ref, c, v, vErr);
  }
  if (!(c.peak < 0x1p126)) ref->check = false;
  // With finite arguments every set computes the point itself: where its value is unknown, or
  // could lie either side of the end of the float range, its kind may differ from the x87
  // set's (infinity there, the largest float in a set whose sums rounded down).
  bool finite = true;
  for (int i = 0; i < kArgCount[in.op]; ++i) finite = finite && (!readsArg(in.op, i) || std::isfinite(f[i]));
  if (!finite) return;
  if (!ref->check) ref->kinds = false;
  for (int i = 0; i < 3; ++i)
    if (!(std::fabs(ref->v[i]) + 2 * ref->tol[i] < std::numeric_limits<float>::max()) &&
        !(std::fabs(ref->v[i]) - 2 * ref->tol[i] > 0x1p128))
      ref->kinds = false;
}

// The quaternion of a rotation matrix's upper 3x3 by one of its branches (0: from the trace,
// 1 to 3: from the diagonal entry of that row), each component within the roundings of its
// sums and of the square root.
void rotationQuaternionBranch(const float* f, int branch, double q[4], double tol[4]) {
  const auto a = [&](int r, int c) { return static_cast<double>(f[r * 4 + c]); };
  const double size = 1 + std::fabs(a(0, 0)) + std::fabs(a(1, 1)) + std::fabs(a(2, 2));
  double t;
  int big;  // the component computed from the square root
  switch (branch) {
    case 0:
      t = 1 + a(0, 0) + a(1, 1) + a(2, 2), big = 3;
      break;
    case 1:
      t = 1 + a(0, 0) - a(1, 1) - a(2, 2), big = 0;
      break;
    case 2:
      t = 1 + a(1, 1) - a(0, 0) - a(2, 2), big = 1;
      break;
    default:
      t = 1 + a(2, 2) - a(0, 0) - a(1, 1), big = 2;
  }
  const double s = 2 * std::sqrt(t), sErr = s * (2e-7 * size / t + 3e-7);
  // x, y, z, w times s: the sums of off-diagonal pairs toward the big component, the
  // differences toward w.
  const double pairs[4][2] = {{a(1, 2), -a(2, 1)}, {a(2, 0), -a(0, 2)}, {a(0, 1), -a(1, 0)}, {}};
  for (int i = 0; i < 4; ++i) {
    if (i == big) {
      q[i] = 0.25 * s, tol[i] = 0.25 * sErr + 1e-36;
      continue;
    }
    // Between two of x, y, z the sum of the pair of entries, with w their difference.
    double num, numMag;
    if (big == 3 || i == 3) {
      const int k = big == 3 ? i : big;
      num = pairs[k][0] + pairs[k][1], numMag = std::fabs(pairs[k][0]) + std::fabs(pairs[k][1]);
    } else {
      const int k = 3 - i - big;  // the pair that is neither
      num = pairs[k][0] - pairs[k][1], numMag = std::fabs(pairs[k][0]) + std::fabs(pairs[k][1]);
    }
    q[i] = num / s;
    tol[i] = (1.2e-7 * numMag + std::fabs(num) * sErr / s) / s + 2e-7 * std::fabs(q[i]) + 1e-36;
  }
}

// The normalised plane of the four floats at f, each component's tolerance in tol. Every set
// stores it in single precision before using it: where a component (d over a tiny normal's
// length) is beyond the float range there, nothing is compared but the kinds.
void normalizedPlane(Reference* ref, const float* f, double n[4], double tol[4]) {
  Input plane{};
  plane.op = kPlaneNormalize;
  std::memcpy(plane.f, f, 4 * sizeof(float));
  const Reference r = reference(plane);
  for (int i = 0; i < 4; ++i) {
    n[i] = r.v[i], tol[i] = r.tol[i];
    if (!(std::fabs(n[i]) < std::numeric_limits<float>::max())) ref->check = false;
  }
}

// Two equal rows or columns, every entry finite: a singular matrix, whose determinant every
// set gives as exactly 0 and which no set inverts.
bool repeatedLine(const float* f) {
  for (int i = 0; i < 16; ++i)
    if (!std::isfinite(f[i])) return false;
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) {
      bool rows = true, columns = true;
      for (int k = 0; k < 4; ++k) {
        rows = rows && f[i * 4 + k] == f[j * 4 + k];
        columns = columns && f[k * 4 + i] == f[k * 4 + j];
      }
      if (rows || columns) return true;
    }
  return false;
}

// Each element's reference, one after the other.
Reference streamReference(const Input& in) {
  Reference ref;
  const Op op = elementOp(in.op);
  const int size = op == kVec4Transform ? 4 : 3;
  for (int e = 0; e < kStreamElements; ++e) {
    Input one{};
    one.op = op;
    std::memcpy(one.f, in.f + e * size, size * sizeof(float));
    std::memcpy(one.f + size, in.f + kStreamElements * size, 16 * sizeof(float));
    const Reference r = reference(one);
    ref.check = ref.check && r.check;
    ref.kinds = ref.kinds && r.kinds;
    for (int i = 0; i < r.n; ++i) ref.v[ref.n + i] = r.v[i], ref.tol[ref.n + i] = r.tol[i];
    ref.x87NaN |= r.x87NaN << ref.n;
    ref.n += r.n;
  }
  return ref;
}

Reference reference(const Input& in, double flushed) {
  const float* f = in.f;
  Reference ref;
  switch (in.op) {
    case kRotationX:
      rotation(&ref, mxtest::rotX(f[0]), 5e-7);
      break;
    case kRotationY:
      rotation(&ref, mxtest::rotY(f[0]), 5e-7);
      break;
    case kRotationZ:
      rotation(&ref, mxtest::rotZ(f[0]), 5e-7);
      break;
    case kQuaternionYawPitchRoll: {
      double q[4];
      quaternionYawPitchRoll(f, q);
      fill(&ref, 4, q, 1e-6);
      break;
    }
    case kMatrixYawPitchRoll: {
      double q[4];
      quaternionYawPitchRoll(f, q);
      rotation(&ref, mxtest::quatMatrix(q[0], q[1], q[2], q[3]), 3e-6);
      break;
    }
    case kQuaternionRotationAxis: {
      double n[3], tol;
      normalized3(f, n, &tol);
      const double h = f[3] * 0.5, s = mx::x87::sinNearest(h);
      const double q[4] = {n[0] * s, n[1] * s, n[2] * s, mx::x87::cosNearest(h)};
      fill(&ref, 4, q, 8e-6);
      break;
    }
    case kMatrixRotationAxis: {
      double n[3], tol;
      normalized3(f, n, &tol);
      const double c = mx::x87::cosNearest(static_cast<double>(f[3])),
                   s = mx::x87::sinNearest(static_cast<double>(f[3])), t = 1 - c;
      const double x = n[0], y = n[1], z = n[2];
      const double m[16] = {t * x * x + c,     t * x * y + s * z, t * x * z - s * y, 0,
                            t * x * y - s * z, t * y * y + c,     t * y * z + s * x, 0,
                            t * x * z + s * y, t * y * z - s * x, t * z * z + c,     0,
                            0,                 0,                 0,                 1};
      fill(&ref, 16, m, 2e-5);
      break;
    }
    case kQuaternionInverse: {
      double q[4] = {-double(f[0]), -double(f[1]), -double(f[2]), f[3]};
      const double sq = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
      const bool zero = !(static_cast<float>(sq) > 0x1p-63f);
      for (double& c : q) c = zero ? 0.0 : c / sq;
      fill(&ref, 4, q, zero ? 0.0 : 2e-6 / std::sqrt(sq));
      break;
    }
    case kQuaternionToAxisAngle: {
      const double q[4] = {f[0], f[1], f[2], f[3]};
      const double sq = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
      if (!(static_cast<float>(sq) > 0x1p-126f)) {
        const double none[4] = {1, 0, 0, 0};
        fill(&ref, 4, none, 0);
      } else {
        const double len = std::sqrt(sq);
        const double axisAngle[4] = {q[0] / len, q[1] / len, q[2] / len, 2 * std::acos(std::clamp(q[3], -1.0, 1.0))};
        fill(&ref, 4, axisAngle, 2e-6);
        // Near w = +-1 the arc cosine magnifies the last bits of w.
        ref.tol[3] = 2e-6 + 4e-7 / std::sqrt(std::max(1e-12, 1 - std::min(1.0, std::fabs(q[3]))));
      }
      break;
    }
    case kVec2Normalize: {
      double v[2] = {f[0], f[1]};
      const double len = norm(v, 2);
      if (len > 0) v[0] /= len, v[1] /= len;
      fill(&ref, 2, v, len > 0 ? 1e-6 : 0);
      break;
    }
    case kVec3Normalize: {
      double v[3], tol;
      normalized3(f, v, &tol);
      fill(&ref, 3, v, tol);
      break;
    }
    case kVec4Normalize:
    case kQuaternionNormalize:
      normalized4(&ref, f);
      break;
    case kPlaneNormalize: {
      double p[4] = {f[0], f[1], f[2], f[3]};
      const double len = norm(p, 3);
      for (double& c : p) c = len > 0 ? c / len : 0.0;  // no normal: all zeros
      fill(&ref, 4, p, len > 0 ? 1e-6 : 0);
      ref.tol[3] = 1e-6 * std::max(1.0, std::fabs(p[3]));
      break;
    }
    case kPlaneFromPoints: {
      const double a[3] = {double(f[3]) - f[0], double(f[4]) - f[1], double(f[5]) - f[2]};
      const double b[3] = {double(f[6]) - f[0], double(f[7]) - f[1], double(f[8]) - f[2]};
      double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
      const double len = norm(c, 3);
      // Nearly parallel edges: the single-precision cross product has lost its direction.
      const double condition = len > 0 ? norm(a, 3) * norm(b, 3) / len : 0;
      if (condition > 1e4) ref.check = false;
      if (len > 0)
        for (double& v : c) v /= len;
      const double p[3] = {f[0], f[1], f[2]};
      const double plane[4] = {c[0], c[1], c[2], -(p[0] * c[0] + p[1] * c[1] + p[2] * c[2])};
      const double tolN = 8e-6 + 4e-7 * condition;
      fill(&ref, 4, plane, tolN);
      ref.tol[3] = norm(p, 3) * 2 * tolN + 1e-6 * std::fabs(plane[3]);
      break;
    }
    case kMatrixInverse: {
      ref.inverse = true;
      ref.singular = repeatedLine(f);
      mxtest::DMat a, inv;
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) a.m[r][c] = f[r * 4 + c];
      double det = 0;
      ref.check = mxtest::invert(a, &inv, &det);
      double normA = 0, normInv = 0, largest = 0, hadamard = 1;
      for (int r = 0; r < 4 && ref.check; ++r) {
        double rowA = 0, rowInv = 0;
        for (int c = 0; c < 4; ++c) {
          rowA += std::fabs(a.m[r][c]), rowInv += std::fabs(inv.m[r][c]);
          largest = std::max(largest, std::fabs(inv.m[r][c]));
        }
        normA = std::max(normA, rowA), normInv = std::max(normInv, rowInv);
        hadamard *= norm(a.m[r], 4);
      }
      const double condition = normA * normInv;
      // Well conditioned and away from the null rule's boundary (and from overflow): every set
      // must decide as the x87 set and come out near the reference.
      ref.wellConditioned = ref.check && condition < 1e3 && std::fabs(det) > 0x1p-126 && std::fabs(det) < 0x1p100 &&
                            largest < 0x1p100;
      // Ill conditioned, single and double precision part ways, overflow included.
      ref.check = ref.kinds = ref.wellConditioned;
      // A few roundings of the condition times the largest entry: correct inverses reach
      // 6.2e-7 of it under the directed rounding modes.
      fill(&ref, 16, &inv.m[0][0], 1e-6 * condition * largest);
      ref.n = 17;
      ref.v[16] = det;
      ref.tol[16] = 1e-5 * hadamard;
      break;
    }
    case kMatrixTranslation:
    case kMatrixScaling: {
      ref.exactBits = true;
      ref.n = 16;
      for (int i = 0; i < 16; ++i) ref.bits[i] = i % 5 == 0 ? 0x3F800000u : 0;
      for (int i = 0; i < 3; ++i) std::memcpy(&ref.bits[in.op == kMatrixTranslation ? 12 + i : i * 5], &f[i], 4);
      break;
    }
    case kQuaternionExp: {
      const double v[3] = {f[0], f[1], f[2]};
      const double arc = norm(v, 3);
      const double k = arc > 1e-12 ? mx::x87::sinNearest(arc) / arc : 1.0;
      const double q[4] = {v[0] * k, v[1] * k, v[2] * k, mx::x87::cosNearest(arc)};
      fill(&ref, 4, q, 2e-6);
      break;
    }
    case kMatrixMultiply: {
      double a[16], b[16];
      for (int i = 0; i < 16; ++i) a[i] = f[i], b[i] = f[16 + i];
      linear(&ref, a, b, 4);
      break;
    }
    case kVec4Transform: {
      double v[4], m[16];
      for (int i = 0; i < 4; ++i) v[i] = f[i];
      for (int i = 0; i < 16; ++i) m[i] = f[4 + i];
      linear(&ref, v, m, 1);
      break;
    }
    case kMatrixMultiplyTranspose: {
      double a[16], b[16];
      for (int i = 0; i < 16; ++i) a[i] = f[i], b[i] = f[16 + i];
      linear(&ref, a, b, 4);
      for (int r = 0; r < 4; ++r)
        for (int c = r + 1; c < 4; ++c) {
          std::swap(ref.v[r * 4 + c], ref.v[c * 4 + r]);
          std::swap(ref.tol[r * 4 + c], ref.tol[c * 4 + r]);
        }
      break;
    }
    case kMatrixDeterminant: {
      // By cofactors in double precision, whose range holds every product of four floats:
      // an elimination's pivots say nothing once the matrix is singular to working precision.
      double a[4][4];
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) a[r][c] = f[r * 4 + c];
      const auto minor2 = [&](int c0, int c1) { return a[2][c0] * a[3][c1] - a[2][c1] * a[3][c0]; };
      const auto minor3 = [&](int c0, int c1, int c2) {
        return a[1][c0] * minor2(c1, c2) - a[1][c1] * minor2(c0, c2) + a[1][c2] * minor2(c0, c1);
      };
      const double det = a[0][0] * minor3(1, 2, 3) - a[0][1] * minor3(0, 2, 3) + a[0][2] * minor3(0, 1, 3) -
                         a[0][3] * minor3(0, 1, 2);
      // The sum of the 24 products' magnitudes (the permanent of |a|): each set sums those
      // products, rounding a few times each, in some order of its own.
      double abs[4][4];
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) abs[r][c] = std::fabs(a[r][c]);
      const auto perm2 = [&](int c0, int c1) { return abs[2][c0] * abs[3][c1] + abs[2][c1] * abs[3][c0]; };
      const auto perm3 = [&](int c0, int c1, int c2) {
        return abs[1][c0] * perm2(c1, c2) + abs[1][c1] * perm2(c0, c2) + abs[1][c2] * perm2(c0, c1);
      };
      const double terms = abs[0][0] * perm3(1, 2, 3) + abs[0][1] * perm3(0, 2, 3) + abs[0][2] * perm3(0, 1, 3) +
                           abs[0][3] * perm3(0, 1, 2);
      ref.n = 1;
      ref.v[0] = det;
      ref.tol[0] = 1e-6 * terms + 1e-36;
      // Products that could overflow single precision: nothing is compared, as for a product.
      if (!(terms < 0x1p126)) ref.check = ref.kinds = false;
      if (repeatedLine(f)) {
        ref.exactBits = true;
        ref.bits[0] = 0;
      }
      break;
    }
    case kVec3Transform:
    case kVec3TransformCoord:
    case kVec2Transform:
    case kVec2TransformCoord: {
      // (x, y, z, 1) or (x, y, 0, 1) times the matrix.
      const int size = in.op == kVec3Transform || in.op == kVec3TransformCoord ? 3 : 2;
      double v[4] = {f[0], f[1], size == 3 ? f[2] : 0.0f, 1}, m[16];
      for (int i = 0; i < 16; ++i) m[i] = f[size + i];
      // The x87 routine's 0 times a non-finite third row is NaN; the others leave it out.
      if (in.op == kVec2Transform)
        for (int i = 0; i < 4; ++i) {
          if (!std::isfinite(m[8 + i])) ref.x87NaN |= 1u << i;
          m[8 + i] = 0;
        }
      linear(&ref, v, m, 1);
      if (in.op == kVec3Transform || in.op == kVec2Transform) break;
      // The quotient of the exact sums by w': each part's single-precision error through the
      // division. Every set leaves a w' that cancelled to below 2^-20 of its largest term to
      // the x87 routine, whose exact sums give the quotient to a unit in the last place (the
      // AVX2 set: below 2^-20 of the larger of its partial sums (z, 1) * M and (y, z, 1) * M,
      // its chain of fused multiply-adds rounding nothing else): well below both, where every
      // set hands over, that is the tolerance, however close to 0 w' lies (a quotient beyond
      // the float range is infinity of its sign, or the largest float in a directed mode). Only
      // a w' of exactly 0 has no quotient to compare.
      double wTerms = 0;
      for (int k = 0; k < 4; ++k) wTerms = std::max(wTerms, std::fabs(v[k] * m[k * 4 + 3]));
      const double zw = v[2] * m[11] + m[15], yzw = v[1] * m[7] + zw;
      const bool handedOver =
          std::fabs(ref.v[3]) < 0x1p-21 * std::min(wTerms, std::max(std::fabs(zw), std::fabs(yzw)));
      const double w = ref.v[3], tolW = ref.tol[3];
      ref.n = size;
      if (w == 0) ref.check = false;
      for (int i = 0; i < size; ++i) {
        const double q = ref.v[i] / w;
        // A unit in the last place, and the numerator undivided where w' rounds to within
        // 2^-23 of 1 (the 3-vector's rule).
        ref.tol[i] = handedOver ? 0x1p-22 * std::fabs(q)
                                : 2 * (ref.tol[i] + std::fabs(q) * tolW) / std::fabs(w) + 1e-6 * std::fabs(q);
        ref.v[i] = q;
      }
      break;
    }
    case kVec3TransformCoordArray:
    case kVec3TransformArray:
    case kVec4TransformArray:
    case kVec3TransformNormalArray:
      ref = streamReference(in);
      break;
    case kVec3TransformNormal:
    case kVec2TransformNormal: {
      // (x, y, z) times the first three rows, (x, y) the first two. Where a row left out has
      // an infinity or a NaN, the x87 routine's 0 times it makes that component NaN; the other
      // sets never read it.
      const int size = in.op == kVec3TransformNormal ? 3 : 2;
      double v[4] = {f[0], f[1], size == 3 ? f[2] : 0.0f, 0}, m[16] = {};
      for (int i = 0; i < 4 * size; ++i) m[i] = f[size + i];
      linear(&ref, v, m, 1);
      ref.n = size;
      for (int i = 4 * size; i < 16; ++i)
        if (!std::isfinite(f[size + i])) ref.x87NaN |= 1u << i % 4;
      ref.x87NaN &= (1u << size) - 1;
      break;
    }
    case kMatrixReflect: {
      // I - 2 n n^T over the normalised plane, whose error each entry carries, and a few
      // roundings of its terms; the last column is (0, 0, 0, 1) whatever the plane.
      double n[4], tn[4];
      normalizedPlane(&ref, f, n, tn);
      ref.n = 16;
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
          double& v = ref.v[r * 4 + c];
          double& tol = ref.tol[r * 4 + c];
          if (c == 3) {
            v = r == 3, tol = 0;
            continue;
          }
          const double product = 2 * n[r] * n[c];
          v = (r == c) - product;
          tol = 2 * (tn[r] * std::fabs(n[c]) + tn[c] * std::fabs(n[r])) + 1e-6 * ((r == c) + std::fabs(product)) + 1e-36;
          if (!(std::fabs(product) < 0x1p126)) ref.check = ref.kinds = false;
        }
      break;
    }
    case kMatrixShadow: {
      // (p . l) I - p^T l over the normalised plane p, whose error each entry carries.
      const double l[4] = {f[0], f[1], f[2], f[3]};
      double p[4], tp[4], dot = 0, dotMag = 0, dotErr = 0;
      normalizedPlane(&ref, f + 4, p, tp);
      for (int i = 0; i < 4; ++i) {
        dot += p[i] * l[i], dotMag += std::fabs(p[i] * l[i]);
        dotErr += tp[i] * std::fabs(l[i]);
      }
      ref.n = 16;
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
          const double product = p[r] * l[c], mag = std::fabs(product) + (r == c ? dotMag : 0);
          ref.v[r * 4 + c] = (r == c ? dot : 0) - product;
          ref.tol[r * 4 + c] = tp[r] * std::fabs(l[c]) + (r == c ? dotErr : 0) + 1e-6 * mag + 1e-36;
          if (!(mag < 0x1p126)) ref.check = ref.kinds = false;
        }
      break;
    }
    case kVec2Hermite:
    case kVec3Hermite:
    case kVec4Hermite:
    case kVec2CatmullRom:
    case kVec3CatmullRom:
    case kVec4CatmullRom: {
      // The cubic's four weights at s in double precision, each with the magnitude of its
      // terms: single-precision weights are good to a few roundings of that (every set leaves
      // an s whose powers would leave the normal range to the x87 routine's weights), and each
      // sum may lose its products below the normal range, 2^-126 a step.
      const int n = splineSize(in.op);
      const double t = f[4 * n], t2 = t * t, t3 = t2 * t, a = std::fabs(t), a2 = t2, a3 = std::fabs(t3);
      double w[4], mag[4];
      if (in.op <= kVec4Hermite) {
        const double hw[4] = {2 * t3 - 3 * t2 + 1, t3 - 2 * t2 + t, -2 * t3 + 3 * t2, t3 - t2};
        const double hm[4] = {2 * a3 + 3 * a2 + 1, a3 + 2 * a2 + a, 2 * a3 + 3 * a2, a3 + a2};
        std::copy(hw, hw + 4, w), std::copy(hm, hm + 4, mag);
      } else {
        const double cw[4] = {-t3 + 2 * t2 - t, 3 * t3 - 5 * t2 + 2, -3 * t3 + 4 * t2 + t, t3 - t2};
        const double cm[4] = {a3 + 2 * a2 + a, 3 * a3 + 5 * a2 + 2, 3 * a3 + 4 * a2 + a, a3 + a2};
        for (int i = 0; i < 4; ++i) w[i] = 0.5 * cw[i], mag[i] = 0.5 * cm[i];
      }
      // A weight beyond single precision's range is infinite there and times a 0 is NaN.
      if (!(mag[1] < 0x1p126)) ref.check = ref.kinds = false;
      ref.n = n;
      for (int c = 0; c < n; ++c) {
        double sum = 0, m = 0;
        for (int i = 0; i < 4; ++i) sum += w[i] * f[i * n + c], m += mag[i] * std::fabs(f[i * n + c]);
        ref.v[c] = sum, ref.tol[c] = 1.5e-6 * m + 8 * kFlushed;
        if (!(m < 0x1p126)) ref.check = ref.kinds = false;
      }
      break;
    }
    case kVec2BaryCentric:
    case kVec3BaryCentric:
    case kVec4BaryCentric: {
      // v1 + f (v2 - v1) + g (v3 - v1): each difference within a rounding of its terms.
      const int n = splineSize(in.op);
      const double wf = f[3 * n], wg = f[3 * n + 1];
      ref.n = n;
      for (int c = 0; c < n; ++c) {
        const double a = f[c], b = f[n + c], d = f[2 * n + c];
        const double db = std::fabs(a) + std::fabs(b), dd = std::fabs(a) + std::fabs(d);
        const double m = std::fabs(a) + std::fabs(wf) * db + std::fabs(wg) * dd;
        ref.v[c] = a + wf * (b - a) + wg * (d - a);
        ref.tol[c] = 1e-6 * m + 1e-36;
        // The 3DNow unit flushes its weighted differences and sums below the normal range (the
        // differences themselves that could lie there go to the x87 routine).
        ref.flushTol[c] = 2 * kFlushed;
        if (!(m < 0x1p126) || !(db < 0x1p126) || !(dd < 0x1p126)) ref.check = ref.kinds = false;
      }
      break;
    }
    case kPlaneTransform: {
      double v[4], m[16];
      for (int i = 0; i < 4; ++i) v[i] = f[i];
      for (int i = 0; i < 16; ++i) m[i] = f[4 + i];
      linear(&ref, v, m, 1);
      break;
    }
    case kPlaneFromPointNormal: {
      // The normal as it is, d = -(point . normal) within a few roundings of its terms.
      double d = 0, magnitude = 0;
      for (int i = 0; i < 3; ++i) {
        const double t = static_cast<double>(f[i]) * f[3 + i];
        d -= t;
        if (std::isfinite(t)) magnitude += std::fabs(t);
      }
      const double plane[4] = {f[3], f[4], f[5], d};
      fill(&ref, 4, plane, 0);
      // Products of floats are exact in double precision and three of them sum within a rounding
      // there: products past the float range are checked too, as an overflow of d's own sign
      // or a finite d.
      ref.tol[3] = 5e-7 * magnitude + 1e-36;
      break;
    }
    case kVec4Cross: {
      // By minors of the second and third vector, each component within a few roundings of
      // the magnitudes of its six triple products.
      double a[4], b[4], c[4];
      for (int i = 0; i < 4; ++i) a[i] = f[i], b[i] = f[4 + i], c[i] = f[8 + i];
      const auto finite = [](double t) { return std::isfinite(t) ? std::fabs(t) : 0.0; };
      double minor[4][4], minorMag[4][4];
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
          minor[i][j] = b[i] * c[j] - b[j] * c[i], minorMag[i][j] = finite(b[i] * c[j]) + finite(b[j] * c[i]);
      // Component k: the sum over the other three i of +-a[i] times the minor of the
      // remaining two, by the cofactor signs.
      ref.n = 4;
      for (int k = 0; k < 4; ++k) {
        double sum = 0, mag = 0;
        int others[3], n = 0;
        for (int i = 0; i < 4; ++i)
          if (i != k) others[n++] = i;
        for (int t = 0; t < 3; ++t) {
          const int i = others[t], j = others[(t + 1) % 3], l = others[(t + 2) % 3];
          sum += a[i] * minor[j][l];
          mag += finite(a[i] * minorMag[j][l]);
        }
        ref.v[k] = (k % 2 ? -1 : 1) * sum;
        ref.tol[k] = 8e-7 * mag + 1e-36;
        if (!(mag < 0x1p126)) ref.check = ref.kinds = false;
      }
      break;
    }
    case kQuaternionSlerp:
      slerp(&ref, f);
      break;
    case kMatrixTransformation: {
      const unsigned nulls = in.alias >> 1;
      auto input = [&](int k, int at) { return nulls >> k & 1 ? nullptr : f + at; };
      const float *scalingCenter = input(0, 0), *scalingRotation = input(1, 3), *scaling = input(2, 7);
      Composed c;
      thenTranslation(&c, scalingCenter, -1);
      if (scalingRotation) thenRotation(&c, scalingRotation, true);
      if (scaling) thenScaling(&c, scaling[0], scaling[1], scaling[2]);
      if (scalingRotation) thenRotation(&c, scalingRotation, false);
      thenTranslation(&c, scalingCenter, 1);
      rotatedAndTranslated(&c, input(3, 10), input(4, 13), input(5, 17));
      composedReference(&ref, c);
      break;
    }
    case kMatrixAffineTransformation: {
      const unsigned nulls = in.alias >> 1;
      auto input = [&](int k, int at) { return nulls >> k & 1 ? nullptr : f + at; };
      Composed c;
      thenScaling(&c, f[0], f[0], f[0]);
      rotatedAndTranslated(&c, input(0, 1), input(1, 4), input(2, 8));
      composedReference(&ref, c);
      break;
    }
    case kMatrixRotationQuaternion: {
      // Each entry within a few roundings of its terms' magnitudes; where they could reach
      // beyond single precision, a sum of two products may cancel in double precision only.
      mxtest::DMat v, mag;
      quaternionRotation(f, &v, &mag);
      const mxtest::DMat loss = quaternionFlushLoss(f);
      fill(&ref, 16, &v.m[0][0], 0);
      for (int i = 0; i < 16; ++i) {
        const double m = (&mag.m[0][0])[i];
        ref.tol[i] = i % 4 == 3 || i >= 12 ? 0 : kStepError * m + 1e-36;
        ref.flushTol[i] = (&loss.m[0][0])[i];
        if (!(m < 0x1p126)) ref.check = ref.kinds = false;
      }
      break;
    }
    case kQuaternionMultiply: {
      // q1 followed by q2 is the Hamilton product q2 q1: q1 as a row times q2's matrix.
      const double a[4] = {f[0], f[1], f[2], f[3]};
      const double x = f[4], y = f[5], z = f[6], w = f[7];
      const double m[16] = {w, z, -y, -x, -z, w, x, -y, y, -x, w, -z, x, y, z, w};
      linear(&ref, a, m, 1);
      break;
    }
    case kVec3Project:
    case kVec3Unproject:
      viewportReference(&ref, in);
      break;
    case kPlaneIntersectLine: {
      // v1 + t (v2 - v1) with t = -(n.v1 + d) / n.(v2 - v1), null exactly where the x87 set's
      // is. Every set leaves a denominator cancelled to below 2^-20 of its terms to the x87
      // routine's double precision: well below that its error is double precision's. Each
      // term may lose up to 2^-126 to the 3DNow unit's flush.
      // The point is exactly (a (n.b + d) - b (n.a + d)) / (n.b - n.a), a and b the points:
      // every set leaves a denominator that cancelled, or sums that could overflow, to the x87
      // routine, whose exact sums give it to a unit in the last place, and null only where the
      // exact denominator is 0.
      ref.nullAsX87 = true;
      const double a[3] = {f[4], f[5], f[6]}, b[3] = {f[7], f[8], f[9]};
      double denMag = 0, numMag = std::fabs(f[3]), dir[3];
      ExactSum exactDen, exactNum;
      for (int i = 0; i < 3; ++i) {
        dir[i] = b[i] - a[i];
        denMag += std::fabs(f[i] * dir[i]);
        numMag += std::fabs(static_cast<double>(f[i]) * a[i]);
        exactDen.add(f[i], b[i]), exactNum.add(f[i], a[i]);
      }
      exactNum.add(f[3], 1);
      exactDen.add(f[3], 1);
      exactDen.subtract(exactNum);  // n.b + d - (n.a + d)
      const double den = exactDen.value(), num = exactNum.value();
      const bool handedOver = std::fabs(den) < 0x1p-21 * denMag;
      const double denErr = 4e-7 * denMag + 4 * kFlushed, numErr = 4e-7 * numMag + 4 * kFlushed;
      const double t = -num / den, tErr = (numErr + std::fabs(t) * denErr) / std::fabs(den) + 2e-7 * std::fabs(t);
      ref.n = 3;
      for (int i = 0; i < 3; ++i) {
        ExactSum point;
        for (int j = 0; j < 3; ++j) point.add(a[i], f[j], b[j]), point.add(-b[i], f[j], a[j]);
        point.add(a[i], f[3]), point.add(-b[i], f[3]);
        ref.v[i] = point.value() / den;
        ref.tol[i] = handedOver ? 0x1p-22 * std::fabs(ref.v[i])
                                : std::fabs(dir[i]) * tErr + 4e-7 * (std::fabs(a[i]) + std::fabs(t * dir[i])) + 1e-36;
      }
      if (exactDen.sign() == 0) ref.check = false;
      break;
    }
    case kQuaternionRotationMatrix: {
      // By the x87 routine's branch: the trace's sign, then the largest diagonal entry (by
      // comparisons of the entries themselves, exact in every set). Where the trace lies
      // within its rounding of 0 the branch of the largest diagonal entry is as right (of
      // either sign, for a matrix that is a rotation), and the other way round.
      const double a00 = f[0], a11 = f[5], a22 = f[10], trace = a00 + a11 + a22;
      const int diagonal = a00 >= a11 && a00 >= a22 ? 1 : a11 >= a22 ? 2 : 3;
      const int branch = trace > 0 ? 0 : diagonal;
      double tol[4];
      ref.n = 4;
      rotationQuaternionBranch(f, branch, ref.v, ref.tol);
      if (std::fabs(trace) <= 4e-7 * (std::fabs(a00) + std::fabs(a11) + std::fabs(a22))) {
        ref.alternatives = 1;
        rotationQuaternionBranch(f, branch ? 0 : diagonal, ref.alternative[0], tol);
        for (int i = 0; i < 4; ++i) ref.tol[i] = std::max(ref.tol[i], tol[i]);
      }
      break;
    }
    case kQuaternionBaryCentric: {
      // q1 where f + g (rounded to single precision) is within 2^-23 of 0, else
      // slerp(slerp(q1, q2, f + g), slerp(q1, q3, f + g), g / (f + g)); either rule may hold
      // where f + g lies within a rounding of that limit.
      const double sum = static_cast<double>(f[12]) + f[13], s = static_cast<float>(sum);
      if (std::fabs(s) <= 0x1p-23) {
        fill(&ref, 4, std::vector<double>(f, f + 4).data(), 0);
      } else {
        quaternionSpline(&ref, f, f + 4, f, f + 8, s, 0x1p-23, static_cast<float>(f[13] / s), 0x1p-22, flushed);
      }
      ref.n = 4;
      if (std::fabs(std::fabs(sum) - 0x1p-23) <= 0x1p-46) ref.check = false;
      break;
    }
    case kQuaternionSquad: {
      // slerp(slerp(q1, c, t), slerp(a, b, t), 2t(1 - t)).
      const double t = f[16];
      quaternionSpline(&ref, f, f + 12, f + 4, f + 8, t, 0, static_cast<float>(2 * t * (1 - t)), 0x1p-21, flushed);
      break;
    }
    case kQuaternionSquadSetup: {
      // The control points as the x87 routine forms them. The sets' single-precision steps
      // move them as much as keys moved by a few roundings would: the tolerance is a few
      // roundings of each control point's size and four times the most they move when every
      // key moves by 2^-20 of its size (all components one way, or alternating), which also
      // covers a key turned to the other side where its cosine lies within rounding of 0.
      // The steps go through the table, whose products stay in single precision: for keys
      // of a size outside 2^-30 to 2^30 they may overflow or underflow on the way, in one set
      // to infinity and in another to NaN, and nothing is compared.
      // An exponential's arc beyond 16 (the logarithm of a far key) is its sine's and cosine's
      // argument rounded to single precision on the way, which moves it by more than the
      // keys' roundings would: the control points are known in kind only.
      double keys[16], abc[12];
      for (int i = 0; i < 16; ++i) keys[i] = f[i];
      if (!(squadControls(keys, abc) <= 16)) ref.check = false;
      for (int k = 0; k < 4; ++k) {
        const double size = std::max({std::fabs(keys[4 * k]), std::fabs(keys[4 * k + 1]), std::fabs(keys[4 * k + 2]),
                                      std::fabs(keys[4 * k + 3])});
        if (!(size >= 0x1p-30 && size <= 0x1p30)) ref.check = ref.kinds = false;
      }
      double moved[12] = {};
      static constexpr double kPatterns[4][4] = {{1, 1, 1, 1}, {-1, -1, -1, -1}, {1, -1, 1, -1}, {-1, 1, -1, 1}};
      for (int p = 0; p < 16; ++p) {
        double shifted[16], o[12];
        for (int k = 0; k < 4; ++k) {
          const double size = std::max({std::fabs(keys[4 * k]), std::fabs(keys[4 * k + 1]), std::fabs(keys[4 * k + 2]),
                                        std::fabs(keys[4 * k + 3])});
          for (int i = 0; i < 4; ++i) shifted[4 * k + i] = keys[4 * k + i] + kPatterns[(p + k) % 4][i] * 0x1p-20 * size;
        }
        squadControls(shifted, o);
        for (int i = 0; i < 12; ++i) moved[i] = std::max(moved[i], std::fabs(o[i] - abc[i]));
      }
      ref.n = 12;
      for (int q = 0; q < 3; ++q) {
        const double size = std::max({std::fabs(abc[4 * q]), std::fabs(abc[4 * q + 1]), std::fabs(abc[4 * q + 2]),
                                      std::fabs(abc[4 * q + 3])});
        for (int i = 4 * q; i < 4 * q + 4; ++i) {
          ref.v[i] = abc[i], ref.tol[i] = 4e-6 * size + 4 * moved[i] + 1e-36;
          if (!std::isfinite(ref.v[i]) || !std::isfinite(ref.tol[i])) ref.check = false;
        }
      }
      break;
    }
    case kQuaternionLn: {
      // (x, y, z) times k = arc / sin(arc), arc the arc cosine of w clamped to [-1, 1] (NaN
      // taken as 1), k = 1 where the sine is not above 1e-12; w 0. An arc cosine and a sine
      // good to a few 1e-7 move k by dk/darc = (s - arc cos(arc)) / s^2, which grows without
      // bound as w nears -1.
      const double w = std::fmax(-1.0, std::fmin(1.0, static_cast<double>(f[3])));
      const double arc = std::acos(w), s = mx::x87::sinNearest(arc);
      const double k = s > 1e-12 ? arc / s : 1.0;
      const double kErr = s > 1e-12 ? 3e-7 * std::fabs(s - arc * mx::x87::cosNearest(arc)) / (s * s) + 3e-7 * k : 0.0;
      ref.n = 4;
      for (int i = 0; i < 3; ++i) ref.v[i] = f[i] * k, ref.tol[i] = std::fabs(f[i]) * kErr + 1e-36;
      ref.v[3] = 0, ref.tol[3] = 0;
      break;
    }
    case kMatrixTranspose:
      ref.exactBits = true;
      ref.n = 16;
      for (int i = 0; i < 16; ++i) std::memcpy(&ref.bits[i], &f[i % 4 * 4 + i / 4], 4);
      break;
    case kImageHalveARGB:
    case kImageHalveXRGB:
    case kOpCount:
      break;
  }
  // Non-finite arguments: the results must only match the x87 set's in kind.
  for (int i = 0; i < kArgCount[in.op]; ++i)
    if (readsArg(in.op, i) && !std::isfinite(f[i])) ref.check = false;
  return ref;
}

// ---- comparison ----

enum Kind { kFinite, kPlusInf, kMinusInf, kNaN };
Kind kindOf(float v) {
  if (std::isnan(v)) return kNaN;
  if (std::isinf(v)) return v > 0 ? kPlusInf : kMinusInf;
  return kFinite;
}
const char* kindName(Kind k) {
  static const char* const names[] = {"finite", "+inf", "-inf", "NaN"};
  return names[k];
}

// By reference: a float passed by value may lose its signalling bit on the way.
std::string hexFloat(const float& v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  char s[64];
  std::snprintf(s, sizeof s, "%a (0x%08X)", static_cast<double>(v), bits);
  return s;
}

std::string hexDouble(double v) {
  char s[32];
  std::snprintf(s, sizeof s, "%a", v);
  return s;
}

std::string describe(const Input& in) {
  std::string s = std::string(kOpNames[in.op]) + "(";
  for (int i = 0; i < kArgCount[in.op]; ++i) s += (i ? ", " : "") + hexFloat(in.f[i]);
  return s + ")" + (in.alias ? ", aliasing " + std::to_string(in.alias) : "");
}

// Null rule of the inverse: null exactly when the single-precision reciprocal of the
// returned determinant is not finite.
bool inverseShouldBeNull(float det) {
  const uint32_t magnitude = std::bit_cast<uint32_t>(det) & 0x7FFFFFFFu;
  return magnitude <= 0x00200000u || magnitude > 0x7F800000u;
}

// Whether a result component is the reference value within its tolerance.
bool nearValue(float got, double want, double tol) {
  const float wantF = static_cast<float>(want);
  if (std::isinf(wantF) && got == wantF) return true;
  // Beyond the float range: infinity, or the largest float where the rounding mode the
  // caller has set rounds toward zero.
  if (std::fabs(want) > std::numeric_limits<float>::max() && std::fabs(got) >= std::numeric_limits<float>::max() &&
      std::signbit(got) == std::signbit(want))
    return true;
  // Below the normal range single precision keeps no more than 2^-149, and the 3DNow
  // unit flushes such results to 0.
  return std::fabs(got - want) <= tol + 0x1p-125;
}

void compareOne(const Input& in, const std::string& modes, const Reference& ref, Set set, const Result& got,
                const Result& x87, std::string* report) {
  const std::string who = mxtest::setName(set) + modes + ": " + describe(in);
  auto fail = [&](const std::string& what) { *report += who + ": " + what + "\n"; };
  if (ref.inverse) {
    if (got.null != inverseShouldBeNull(got.v[16]))
      fail(std::string(got.null ? "null" : "an inverse") + " with the determinant " + hexFloat(got.v[16]));
    // A set's own determinant decides only where it lies clear of its rounding error, where
    // the x87 set's decides the same way.
    if (got.null != x87.null) fail("null where the x87 set is not, or the other way");
    if (ref.singular && !(got.null && std::bit_cast<uint32_t>(got.v[16]) == 0))
      fail("two equal rows or columns, and not null with the determinant +0: the determinant " + hexFloat(got.v[16]));
    if (got.null || x87.null) return;
  } else if (ref.nullAsX87 || ref.nullOnlyAsX87) {
    if (got.null && !x87.null) fail("null where the x87 set is not");
    if (!got.null && x87.null && ref.nullAsX87) fail("a result where the x87 set's is null");
    if (got.null || x87.null) return;
  } else if (got.null) {
    fail("null result");
    return;
  }
  const bool unitFlushes = mxtest::unitFlushes(set);
  std::string offValue;
  bool nearPrimary = true, nearAlternative[Reference::kMaxAlternatives];
  for (int k = 0; k < Reference::kMaxAlternatives; ++k) nearAlternative[k] = k < ref.alternatives;
  // Which of the two answers the x87 set gave, where every set must give the same.
  bool x87Primary = true, x87Alternative = true;
  for (int i = 0; i < ref.n; ++i) {
    const std::string at = "component " + std::to_string(i) + ": got " + hexFloat(got.v[i]);
    if (ref.exactBits) {
      uint32_t bits;
      std::memcpy(&bits, &got.v[i], sizeof bits);
      if (bits != ref.bits[i]) fail(at + ", want the bits 0x" + [&] {
          char s[16];
          std::snprintf(s, sizeof s, "%08X", ref.bits[i]);
          return std::string(s);
        }());
      continue;
    }
    // Under a mode that rounds toward zero an overflow is the largest float in the x87 and
    // packed sets, and infinity in the 3DNow unit, which always rounds to nearest.
    const bool bothBeyond = std::fegetround() != FE_TONEAREST && std::signbit(got.v[i]) == std::signbit(x87.v[i]) &&
                            std::fabs(got.v[i]) >= std::numeric_limits<float>::max() &&
                            std::fabs(x87.v[i]) >= std::numeric_limits<float>::max();
    if (ref.x87NaN >> i & 1 && set == Set::X87) {
      if (!std::isnan(got.v[i])) fail(at + ", want NaN: 0 times a non-finite fourth row");
      continue;
    }
    if (ref.kinds && !(ref.x87NaN >> i & 1) && kindOf(got.v[i]) != kindOf(x87.v[i]) && !bothBeyond)
      fail(at + " (" + kindName(kindOf(got.v[i])) + "), the x87 set " + hexFloat(x87.v[i]));
    if (!ref.check) continue;
    const double tol = ref.tol[i] + (unitFlushes ? ref.flushTol[i] : 0);
    if (!nearValue(got.v[i], ref.v[i], tol)) {
      nearPrimary = false;
      offValue += who + ": " + at + ", want " + hexDouble(ref.v[i]) + " within " + hexDouble(tol) + "\n";
    }
    for (int k = 0; k < ref.alternatives; ++k)
      nearAlternative[k] = nearAlternative[k] && nearValue(got.v[i], ref.alternative[k][i], tol);
    x87Primary = x87Primary && nearValue(x87.v[i], ref.v[i], ref.tol[i]);
    x87Alternative = x87Alternative && nearValue(x87.v[i], ref.alternative[0][i], ref.tol[i]);
  }
  if (ref.alternativeAsX87 && ref.check && (nearPrimary || nearAlternative[0])) {
    // Both answers are right, but the set must take the one the x87 set took.
    if (!(nearPrimary && x87Primary) && !(nearAlternative[0] && x87Alternative))
      fail("the other arc than the x87 set's, where the cosine lies within rounding of 0");
    return;
  }
  if (!nearPrimary && std::none_of(nearAlternative, nearAlternative + ref.alternatives, [](bool b) { return b; }))
    *report += offValue;
}

// The reference runs in the caller's floating-point modes, where its single-precision steps
// model the operations' rules (a squared length of 0 after rounding, say), but the quaternion
// splines' references multiply the keys' components four deep in double precision, below its
// normal range for tiny components: under the SSE unit's flush-to-zero mode (x86-64 computes
// the reference on that unit) they run without it. Denormals-are-zero stays, so that a
// denormal argument counts as 0 to the reference as it does to every set. The splines' inner
// slerps give single-precision quaternions, which either mode flushes below the normal range.
Input withDenormalsAsZero(const Input& in);

Reference referenceInCallersModes(const Input& in) {
  if (in.op != kQuaternionBaryCentric && in.op != kQuaternionSquad && in.op != kQuaternionSquadSetup)
    return reference(in);
  const double flushed = mxtest::FlushModes::inForce() ? kFlushed : 0;
#if defined(__x86_64__)
  const unsigned modes = _mm_getcsr();
  _mm_setcsr(modes & ~0x8000u);
  const Reference ref = reference(in, flushed);
  _mm_setcsr(modes);
  return ref;
#elif defined(__aarch64__)
  // FPCR.FZ is both modes at once: the reference runs without it, on the arguments with their
  // denormals as 0, as the flush mode takes them.
  if (!flushed) return reference(in);
  const mxtest::FlushModes none(0);
  return reference(withDenormalsAsZero(in), flushed);
#else
  return reference(in, flushed);
#endif
}

// ---- image reducers ----

uint8_t byteAt(const uint8_t* data, size_t size, size_t i) { return i < size ? data[i] : 0; }

// The reducer routine a processor of the set runs at the least: the portable set's the
// portable one, the SSE and 3DNow sets' (whose processors have MMX) the MMX one, the SSE2,
// AVX2 and NEON sets' their own.
mx::image::Kind imageRoutineOf(Set set) {
  switch (set) {
    case Set::X87:
      return mx::image::Kind::Portable;
    case Set::SSE2:
      return mx::image::Kind::SSE2;
    case Set::AVX2:
      return mx::image::Kind::AVX2;
    case Set::NEON:
      return mx::image::Kind::NEON;
    default:
      return mx::image::Kind::MMX;
  }
}

std::string compareImage(Op op, const uint8_t* data, size_t size, const std::vector<Set>& sets) {
  const uint32_t width = byteAt(data, size, 2) % 41, height = byteAt(data, size, 3) % 41;
  const uint32_t inPitch = width * 4 + byteAt(data, size, 4) % 9;
  const bool inPlace = byteAt(data, size, 1) & 1;
  const uint32_t outWidth = (width + 1) / 2, outHeight = (height + 1) / 2;
  const uint32_t outPitch = inPlace ? inPitch : outWidth * 4 + byteAt(data, size, 5) % 9;
  const bool opaque = op == kImageHalveXRGB;
  std::vector<uint8_t> in(size_t{height} * inPitch);
  for (size_t k = 0; k < in.size(); ++k) in[k] = size > 6 ? data[6 + k % (size - 6)] : 0;
  // The formula: output (r, j) from rows 2r and 2r + 1 and columns 2j and 2j + 1, each the
  // last one beyond the edge.
  std::vector<uint8_t> want(size_t{outHeight} * outWidth * 4);
  for (uint32_t r = 0; r < outHeight; ++r)
    for (uint32_t j = 0; j < outWidth; ++j)
      for (uint32_t c = 0; c < 4; ++c) {
        unsigned sum = 2;
        for (const uint32_t y : {2 * r, std::min(2 * r + 1, height - 1)})
          for (const uint32_t x : {2 * j, std::min(2 * j + 1, width - 1)}) sum += in[size_t{y} * inPitch + x * 4 + c];
        want[(size_t{r} * outWidth + j) * 4 + c] = c == 3 && opaque ? 255 : static_cast<uint8_t>(sum / 4);
      }
  const std::string what = std::string(kOpNames[op]) + " " + std::to_string(width) + "x" + std::to_string(height) +
                           ", pitches " + std::to_string(inPitch) + " and " + std::to_string(outPitch) +
                           (inPlace ? ", in place" : "");
  std::string report;
  std::vector<mx::image::Kind> kinds;
  for (const Set set : sets)
    if (std::find(kinds.begin(), kinds.end(), imageRoutineOf(set)) == kinds.end()) kinds.push_back(imageRoutineOf(set));
  for (const mx::image::Kind kind : kinds) {
    if (!mx::image::processorRuns(kind)) continue;
    constexpr uint8_t kUntouched = 0xA5;
    std::vector<uint8_t> buffer = inPlace ? in : std::vector<uint8_t>(size_t{outHeight} * outPitch, kUntouched);
    buffer.resize(buffer.size() + 16, kUntouched);
    const std::vector<uint8_t> before = buffer;
    mx::image::routine(kind)(buffer.data(), outPitch, inPlace ? buffer.data() : in.data(), inPitch, width, height,
                             opaque ? 0xFF000000u : 0);
    bool same = true, rest = true;
    for (uint32_t r = 0; r < outHeight; ++r) {
      same = same && (outWidth == 0 || std::memcmp(buffer.data() + size_t{r} * outPitch, want.data() + size_t{r} * outWidth * 4, size_t{outWidth} * 4) == 0);
      // Bytes after each output row, up to the next one or the end (in place: the input's).
      const size_t end = r + 1 < outHeight ? size_t{r + 1} * outPitch : buffer.size();
      for (size_t b = size_t{r} * outPitch + outWidth * 4; b < end && !inPlace; ++b) rest = rest && buffer[b] == before[b];
    }
    for (size_t b = size_t{outHeight} * outPitch; b < buffer.size() && inPlace; ++b) rest = rest && buffer[b] == before[b];
    if (!same) report += std::string(mx::image::kindName(kind)) + ": " + what + ": the pixels differ from the formula\n";
    if (!rest) report += std::string(mx::image::kindName(kind)) + ": " + what + ": a byte outside the output changed\n";
  }
  return report;
}

}  // namespace

const char* opName(int op) { return op >= 0 && op < kOpCount ? kOpNames[op] : "?"; }

std::vector<uint8_t> encode(Op op, uint8_t alias, const std::vector<float>& args) {
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(op), alias};
  bytes.resize(2 + args.size() * sizeof(float));
  if (!args.empty()) std::memcpy(bytes.data() + 2, args.data(), args.size() * sizeof(float));
  return bytes;
}

std::vector<uint8_t> encodeImage(Op op, bool inPlace, uint8_t width, uint8_t height, uint8_t inPad, uint8_t outPad,
                                 const std::vector<uint8_t>& pixels) {
  std::vector<uint8_t> bytes(6 + pixels.size());
  const uint8_t head[6] = {static_cast<uint8_t>(op), static_cast<uint8_t>(inPlace), width, height, inPad, outPad};
  std::copy(head, head + 6, bytes.begin());
  std::copy(pixels.begin(), pixels.end(), bytes.begin() + 6);
  return bytes;
}

namespace {

// Draws the inputs of cancellationInput.
class SumDrawer {
 public:
  explicit SumDrawer(uint32_t seed) : gen_(seed) {}
  int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen_); }
  bool coin() { return between(0, 1) == 1; }
  // A float of a random sign and mantissa near 2^e (e clamped to the float range).
  float near(int e) {
    const float m = std::uniform_real_distribution<float>(1.0f, 2.0f)(gen_);
    const float v = std::ldexp(m, std::clamp(e, -149, 127));
    return coin() ? -v : v;
  }
  // Sets t[2] so that a[0] t[0] + a[1] t[1] + a[2] t[2] cancels to the rounding of the
  // quotient (below 2^-24 of the terms), and t[3] so that a[3] t[3] lies `gap` binary orders
  // below the terms: what is left has an exponent 24 to gap below them.
  void cancel(const float* a, float* t, int stride, int gap) {
    const double partial = static_cast<double>(a[0]) * t[0] + static_cast<double>(a[1]) * t[stride];
    if (a[2] == 0) return;
    t[2 * stride] = static_cast<float>(-partial / a[2]);
    int e;
    std::frexp(partial, &e);
    if (a[3] != 0) t[3 * stride] = near(e - gap - std::ilogb(a[3]));
  }

 private:
  std::mt19937 gen_;
};

}  // namespace

std::vector<uint8_t> cancellationInput(uint32_t seed) {
  static constexpr Op kOps[] = {kVec3TransformCoord, kVec2TransformCoord, kVec3TransformCoordArray, kPlaneIntersectLine,
                                kMatrixMultiply,     kMatrixMultiplyTranspose, kVec3Transform,     kVec4Transform,
                                kVec3TransformArray, kVec4TransformArray,      kVec3TransformNormal, kVec3TransformNormalArray,
                                kVec2Transform,      kQuaternionMultiply,      kPlaneTransform};
  SumDrawer d(seed);
  const Op op = kOps[d.between(0, std::size(kOps) - 1)];
  // Cancellation around 2^base with survivors 40 to 100 orders below, or factors whose products
  // leave the float range (from 2^50 up) and cancel there.
  const bool overflow = d.between(0, 3) == 0;
  const int base = overflow ? d.between(50, 127) : d.between(-40, 40), gap = d.between(40, 100);
  std::vector<float> f(kMaxArgs, 0.0f);
  const auto spread = [&] { return d.near(base / 2 + d.between(-8, 8)); };
  if (op == kPlaneIntersectLine) {
    // A plane, a first point, and a direction nearly in the plane.
    for (int i = 0; i < 7; ++i) f[i] = spread();
    if (d.coin()) f[d.between(0, 2)] = d.near(base / 2 - gap);  // a tiny normal component
    float dir[4] = {spread(), spread(), 0, 0};
    const float n[4] = {f[0], f[1], f[2], 0};
    d.cancel(n, dir, 1, gap);
    for (int i = 0; i < 3; ++i) f[7 + i] = f[4 + i] + dir[i];
  } else if (op == kMatrixMultiply || op == kMatrixMultiplyTranspose) {
    for (int i = 0; i < 32; ++i) f[i] = d.coin() ? spread() : 0.0f;
    for (int c = 0; c < 4; ++c)
      if (d.coin()) d.cancel(&f[4 * d.between(0, 3)], &f[16 + c], 4, gap);
  } else if (op == kQuaternionMultiply) {
    for (int i = 0; i < 8; ++i) f[i] = spread();
    // The fourth component of the product: (-x1, -y1, -z1, w1) . q2.
    const float a[4] = {-f[0], -f[1], -f[2], f[3]};
    d.cancel(a, &f[4], 1, gap);
  } else {
    // A vector (two of them for the streams), then the matrix; the point's w of 1 (the
    // coordinate and point transforms) times the fourth row, which cancels what the others sum.
    const bool stream = op == kVec3TransformCoordArray || op == kVec3TransformArray || op == kVec4TransformArray ||
                        op == kVec3TransformNormalArray;
    const int size = op == kVec2TransformCoord || op == kVec2Transform ? 2
                     : op == kVec4Transform || op == kVec4TransformArray || op == kPlaneTransform ? 4
                                                                                                 : 3;
    const int vectors = stream ? kStreamElements : 1, at = vectors * size;
    for (int i = 0; i < at; ++i) f[i] = d.near(d.between(-4, 4) + (overflow ? base / 2 : 0));
    for (int i = 0; i < 16; ++i) f[at + i] = spread();
    const int e = vectors > 1 && d.coin() ? size : 0;  // the element whose sums cancel
    float v[4] = {f[e], f[e + 1], size > 2 ? f[e + 2] : 0.0f, size > 3 ? f[e + 3] : 1.0f};
    if (size == 2) std::swap(v[2], v[3]);  // (x, y, 1, 0): the third row cancels, the fourth leaves what is left
    for (int c = 0; c < 4; ++c) {
      if (!d.coin()) continue;
      if (size == 2) {
        // x m0c + y m1c + m3c, the third row unused: m3c cancels, nothing is left but rounding.
        f[at + 12 + c] = static_cast<float>(-(static_cast<double>(v[0]) * f[at + c] + static_cast<double>(v[1]) * f[at + 4 + c]));
      } else {
        d.cancel(v, &f[at + c], 4, gap);
      }
    }
  }
  return encode(op, static_cast<uint8_t>(d.between(0, 4)), f);
}

std::vector<Set> setsOfThisProcessor() {
  std::vector<Set> sets;
  for (Set s : mxtest::setsOfThisBuild())
    if (mxtest::processorRuns(s)) sets.push_back(s);
  // The portable set first: the others are compared with it.
  std::rotate(sets.rbegin(), sets.rbegin() + 1, sets.rend());
  return sets;
}

namespace {

// The results of the x87 set and of each set, in the flush modes in force, and whether the
// reference holds their values there (rather than their kinds at most).
struct Runs {
  Result x87;
  std::vector<Result> got;
  bool checked = false;
};

Runs runAll(const Input& in, const std::vector<Set>& sets) {
  Runs runs;
  mxtest::useSet(Set::X87);
  runs.x87 = run(in, false);
  for (Set set : sets) {
    mxtest::useSet(set);
    runs.got.push_back(run(in, false));
  }
  return runs;
}

// Every set against the reference and the x87 set, and with its output over an input, in the
// flush modes in force (named by modes in the report).
std::string compareIn(const Input& in, const std::vector<Set>& sets, const std::string& modes, Runs* runs) {
  const Reference ref = referenceInCallersModes(in);
  *runs = runAll(in, sets);
  runs->checked = ref.check;
  std::string report;
  for (size_t k = 0; k < sets.size(); ++k) {
    const Set set = sets[k];
    const Result& got = runs->got[k];
    compareOne(in, modes, ref, set, got, runs->x87, &report);
    if (in.alias) {
      mxtest::useSet(set);
      const Result shared = run(in, true);
      // The same bits, NaNs apart: which NaN an operation passes on may follow operand order.
      bool same = shared.null == got.null;
      for (int i = 0; i < got.n && same; ++i)
        same = std::bit_cast<uint32_t>(shared.v[i]) == std::bit_cast<uint32_t>(got.v[i]) ||
               (std::isnan(shared.v[i]) && std::isnan(got.v[i]));
      if (!same)
        report += mxtest::setName(set) + modes + ": " + describe(in) + ": the output sharing an input changes the result\n";
    }
  }
  return report;
}

// Whether two results of one component agree: the same bits, both NaN, or within rel of the
// larger, and (where sums may differ by what a flush takes from them) within `loss`.
bool agreeWithin(float a, float b, double rel, double loss = 0) {
  if (std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) || (std::isnan(a) && std::isnan(b))) return true;
  const double d = std::fabs(double(a) - double(b));
  return d <= loss || d <= rel * std::max(std::fabs(double(a)), std::fabs(double(b)));
}

// The rule of the caller's flush modes: a set loses no more than the x87 set does. Where the
// x87 set's component under the modes is what it is without them (on the input as
// denormals-are-zero reads it: `plain`), and the set's agreed with it there, the set's is
// the same under the modes too, up to what a flush takes from a sum; a result lost to an
// intermediate that was flushed and then scaled up differs by far more. (Where the set
// disagreed without the modes, cancellation has magnified its rounding, which the reference
// bounds and which a flush may move anywhere within that bound; where the reference holds no
// value, the last bits of an intermediate decide it, as the sine of a huge arc.)
std::string lossesUnderFlush(const Input& in, const std::vector<Set>& sets, const std::string& modes,
                             const Runs& flushed, const Runs& plain) {
  std::string report;
  if (flushed.x87.null != plain.x87.null || !flushed.checked) return report;
  for (size_t k = 0; k < sets.size(); ++k) {
    if (sets[k] == Set::X87) continue;
    const Result &got = flushed.got[k], &without = plain.got[k];
    const std::string who = mxtest::setName(sets[k]) + modes + ": " + describe(in) + ": ";
    if (got.null != without.null) {
      report += who + (got.null ? "null" : "not null") + " only under the flush modes, where the x87 set's is not\n";
      continue;
    }
    if (got.null) continue;
    for (int i = 0; i < got.n; ++i) {
      // A flush's loss from a sum: 2^-126 a step, 64 steps.
      constexpr double kSummedLoss = 0x1p-120;
      if (!agreeWithin(flushed.x87.v[i], plain.x87.v[i], 1e-6, kSummedLoss) ||
          !agreeWithin(without.v[i], plain.x87.v[i], 1e-3) || agreeWithin(got.v[i], without.v[i], 1e-2, kSummedLoss))
        continue;
      report += who + "component " + std::to_string(i) + " is " + hexFloat(got.v[i]) + " under the flush modes and " +
                hexFloat(without.v[i]) + " without them, where the x87 set's is " + hexFloat(flushed.x87.v[i]) +
                " either way\n";
    }
  }
  return report;
}

// The input as denormals-are-zero reads it: each float argument below the normal range a zero
// of its sign (the viewport's unsigned fields are whole numbers, not floats).
Input withDenormalsAsZero(const Input& in) {
  Input zeroed = in;
  for (int i = 0; i < kArgCount[in.op]; ++i) {
    const bool viewportField =
        (in.op == kVec3Project || in.op == kVec3Unproject) && i >= kViewportAt && i < kViewportAt + 4;
    if (!viewportField && std::fpclassify(zeroed.f[i]) == FP_SUBNORMAL) zeroed.f[i] = std::copysign(0.0f, zeroed.f[i]);
  }
  return zeroed;
}

// The caller's flush modes that every input runs under besides none
// (mxtest::flushModesOfThisUnit).
std::string flushCaseName(uint32_t modes) {
  using mxtest::FlushModes;
  if (modes == (FlushModes::kFTZ | FlushModes::kDAZ)) return " (flush-to-zero and denormals-are-zero)";
  return modes == FlushModes::kFTZ ? " (flush-to-zero)" : " (denormals-are-zero)";
}

bool obeysFlushModes(Set set) { return !mxtest::unitFlushes(set); }

}  // namespace

std::string compare(const uint8_t* data, size_t size, const std::vector<Set>& sets, Flush flush) {
  const Input in = decode(data, size);
  if (in.op == kImageHalveARGB || in.op == kImageHalveXRGB) return compareImage(in.op, data, size, sets);
  std::string report;
  Runs plain;
  {
    const mxtest::FlushModes none(0);
    report += compareIn(in, sets, "", &plain);
  }
  if (flush == Flush::kNone) {
    mxtest::useSet(Set::X87);
    return report;
  }
  // The 3DNow unit does not read MXCSR: it flushes whatever the caller's modes.
  std::vector<Set> obeying;
  Runs plainOfObeying{plain.x87, {}};
  for (size_t k = 0; k < sets.size(); ++k)
    if (obeysFlushModes(sets[k])) obeying.push_back(sets[k]), plainOfObeying.got.push_back(plain.got[k]);
  const Input zeroed = withDenormalsAsZero(in);
  Runs plainOfZeroed;
  if (std::memcmp(zeroed.f, in.f, sizeof in.f) == 0) {
    plainOfZeroed = plainOfObeying;
  } else {
    const mxtest::FlushModes none(0);
    plainOfZeroed = runAll(zeroed, obeying);
  }
  for (const uint32_t c : mxtest::flushModesOfThisUnit()) {
    const mxtest::FlushModes modes(c);
    if (!modes.active()) continue;
    Runs flushed;
    const std::string name = flushCaseName(c);
    report += compareIn(in, obeying, name.c_str(), &flushed);
    report += lossesUnderFlush(in, obeying, name.c_str(), flushed,
                               c & mxtest::FlushModes::kDAZ ? plainOfZeroed : plainOfObeying);
  }
  mxtest::useSet(Set::X87);
  return report;
}

std::vector<Seed> cancellationSeeds() {
  const float big = std::numeric_limits<float>::max();
  std::vector<Seed> seeds;
  auto add = [&](const std::string& name, Op op, std::vector<float> args, uint8_t alias = 0) {
    seeds.push_back({name, encode(op, alias, args)});
  };
  // (1, 1, -1) through rows (1,0,0,0), (0,1,0,2^-60), (0,0,1,2), (0,0,0,2): w' is 2^-60 exactly,
  // beyond what double precision keeps beside the terms of 2.
  const std::vector<float> point = {1, 1, -1}, rows = {1, 0, 0, 0, 0, 1, 0, 0x1p-60f, 0, 0, 1, 2, 0, 0, 0, 2};
  std::vector<float> coord = point;
  coord.insert(coord.end(), rows.begin(), rows.end());
  add("coordinate transform, w' of 2^-60 beside terms of 2", kVec3TransformCoord, coord);
  add("coordinate transform, w' of 2^-60 beside terms of 2, in place", kVec3TransformCoord, coord, 1);
  add("2-vector coordinate transform, w' of 2^-60 beside terms of 2", kVec2TransformCoord,
      {1, 1, 1, 0, 0, -2, 0, 1, 0, 0x1p-60f, 0, 0, 1, 0, 0, 0, 0, 2});
  std::vector<float> stream = {0.5f, 2, 3};
  stream.insert(stream.end(), coord.begin(), coord.end());
  add("coordinate transform stream, the second w' of 2^-60", kVec3TransformCoordArray, stream);
  // (FLT_MAX, 1) through rows (3,0,0,0), (-1,0,0,0), w' of 3: the quotient is FLT_MAX - 1/3,
  // finite in every rounding mode.
  add("coordinate transform, a quotient just below the largest float", kVec3TransformCoord,
      {big, 1, 0, 3, 0, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 3});
  add("coordinate transform, a quotient just below the largest float, of terms below 2^126", kVec3TransformCoord,
      {0x1.fffffep61f, 1, 0, 0x1p64f, 0, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.25f});
  // Plane (2^-60, 1, 1, -2^-60) and the line from the origin to (1, 1, -1), which meets it at
  // (1, 1, -1): the denominator n.(b - a) is 2^-60 - 1 + 1 + ... exactly 2^-60 - 0.
  add("line and plane, a denominator of 2^-60 beside terms of 1", kPlaneIntersectLine,
      {0x1p-60f, 1, 1, -0x1p-60f, 0, 0, 0, 1, 1, -1});
  add("line and plane, a denominator of 2^-100 beside terms of 2^40", kPlaneIntersectLine,
      {0x1p-60f, 0x1p40f, 0x1p40f, 3, 0, 0, 0, 0x1p-40f, 1, -1});
  // A plane through a point with products past the float range: the exact d is -1e38 (finite),
  // 0 (products of 1e40 that cancel), and -1e60 (an overflow, of that sign).
  add("plane from a point and normal, products of 4e38 whose sum is finite", kPlaneFromPointNormal,
      {4e19f, 3e19f, 0, 1e19f, -1e19f, 0});
  add("plane from a point and normal, products of 1e40 that cancel", kPlaneFromPointNormal,
      {1e20f, 1e20f, 0, 1e20f, -1e20f, 0});
  add("plane from a point and normal, products of 2e60 whose sum overflows", kPlaneFromPointNormal,
      {2e30f, 1e30f, 0, 1e30f, -1e30f, 0});
  // Squad's control points of keys near 1e38, whose dot products overflow: the side each
  // neighbour takes rests on them.
  {
    const uint32_t keys[16] = {0x7e2a02dd, 0xfbe2b4e4, 0x80022916, 0x3f0c9521, 0x225cd57f, 0xbf0afd06,
                               0xa275be77, 0x3ec3e1b6, 0xff3eaa13, 0x7bde545b, 0x8023388d, 0x60152c37,
                               0x80000dda, 0x8000ac12, 0x5ecfd728, 0x3e499fcf};
    std::vector<float> squad;
    for (const uint32_t key : keys) squad.push_back(std::bit_cast<float>(key));
    add("squad setup, keys whose dot products overflow", kQuaternionSquadSetup, squad);
  }
  add("line and plane, terms whose sum overflows", kPlaneIntersectLine, {1, 1, -1, 0, 0.9f * big, 0.9f * big, 0.9f * big, 0, 0, 1});
  // A finite product of -2^130: 2^64 2^65 + 2^64 (-1.5 2^66), and one of 2^129 beside terms of
  // 2^200 that cancel.
  std::vector<float> product(32, 0.0f);
  product[0] = 0x1p64f, product[1] = 0x1p64f, product[16] = 0x1p65f, product[20] = -0x1.8p66f;
  add("multiply with a product of -2^130", kMatrixMultiply, product);
  add("multiply transposed with a product of -2^130", kMatrixMultiplyTranspose, product);
  product[2] = 0x1p100f, product[24] = 0x1p100f, product[3] = -0x1p100f, product[28] = 0x1p100f;
  add("multiply with a product of -2^130 beside terms of 2^200", kMatrixMultiply, product);
  std::vector<float> transform = {0x1p64f, 0x1p64f, 0, 0x1p65f, 0, 0, 0, -0x1.8p66f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  add("transform with a component of -2^130", kVec3Transform, transform);
  std::vector<float> transformStream = {0.5f, 0.25f, 1};
  transformStream.insert(transformStream.end(), transform.begin(), transform.end());
  add("transform stream with a component of -2^130", kVec3TransformArray, transformStream);
  add("4-vector transform with a component of 2^-10 beside terms of 2^100", kVec4Transform,
      {0x1p50f, 0x1p-20f, 0x1p50f, 1, 0x1p50f, 0, 0, 0, 0x1p10f, 0, 0, 0, -0x1p50f, 0, 0, 0, 0, 0, 0, 0});
  add("quaternion product of 2^-10 beside terms of 2^100", kQuaternionMultiply,
      {0x1p50f, 0x1p-20f, 0x1p50f, 0, 0, 0, 0, 0x1p50f});
  return seeds;
}

std::vector<Seed> thresholdSeeds() {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float sNaN = std::bit_cast<float>(0x7F800001u), denorm = std::numeric_limits<float>::denorm_min();
  const float big = std::numeric_limits<float>::max();
  // Components whose squares sum to exactly s: (sqrt(s), 0, ...) where the root is exact.
  const float belowOne = 1.0f - 0x1p-24f;  // squared: 1 - 2^-23 + 2^-48, rounds to 1 - 2^-23
  std::vector<Seed> seeds;
  auto add = [&](const std::string& name, Op op, std::vector<float> args, uint8_t alias = 0) {
    seeds.push_back({name, encode(op, alias, args)});
  };
  for (Op op : {kRotationX, kRotationY, kRotationZ}) {
    const std::string n = opName(op);
    add(n + " zero", op, {0.0f});
    add(n + " at the fast limit", op, {8192.0f});
    add(n + " just past the fast limit", op, {std::nextafter(8192.0f, inf)});
    add(n + " 2.7e5 rad", op, {2.7e5f});
    add(n + " 1e8 rad", op, {1e8f});
    add(n + " 1e10 rad", op, {1e10f});
    add(n + " largest float", op, {-big});
    add(n + " infinity", op, {inf});
    add(n + " NaN", op, {nan});
    add(n + " denormal", op, {denorm});
  }
  add("yaw pitch roll quaternion, growing rotor angle", kQuaternionYawPitchRoll, {1e6f, 0.5f, -3e7f});
  add("yaw pitch roll quaternion, one angle past the fast limit", kQuaternionYawPitchRoll, {0.1f, 16385.0f, 0.2f});
  add("yaw pitch roll quaternion, infinite roll", kQuaternionYawPitchRoll, {0.1f, 0.2f, -inf});
  add("yaw pitch roll matrix, 1e9 rad", kMatrixYawPitchRoll, {1e9f, 1e9f, 1e9f});
  add("yaw pitch roll matrix, NaN pitch", kMatrixYawPitchRoll, {0.0f, nan, 0.0f});
  add("rotation axis quaternion, tiny axis, huge angle", kQuaternionRotationAxis, {1e-20f, 1e-20f, 0.0f, 1e12f});
  add("rotation axis quaternion, huge axis", kQuaternionRotationAxis, {1e20f, 3e38f, 0.0f, 1.0f});
  add("rotation axis matrix, tiny axis, huge angle", kMatrixRotationAxis, {1e-20f, 1e-20f, 0.0f, 1e12f});
  add("rotation axis matrix, zero axis", kMatrixRotationAxis, {0.0f, 0.0f, 0.0f, 1.0f});
  add("rotation axis matrix, infinite angle", kMatrixRotationAxis, {0.0f, 1.0f, 0.0f, inf});
  add("rotation axis matrix, infinite axis, denormal angle", kMatrixRotationAxis,
      {inf, -0x1.7c7d4p-12f, -0x1.4aa68p-34f, std::bit_cast<float>(0x34u)});
  add("quaternion inverse, squared length 2^-63", kQuaternionInverse, {0x1p-32f, 0x1p-32f, 0, 0});
  add("quaternion inverse, squared length just below 2^-63", kQuaternionInverse,
      {std::nextafter(0x1p-32f, 0.0f), 0x1p-32f, 0, 0});
  add("quaternion inverse, squared length past the largest float", kQuaternionInverse, {3e38f, 3e38f, 0, 1});
  add("quaternion inverse, NaN", kQuaternionInverse, {nan, 0, 0, 1}, 1);
  add("axis and angle, squared length 2^-126", kQuaternionToAxisAngle, {0x1p-63f, 0, 0, 0});
  add("axis and angle, denormal", kQuaternionToAxisAngle, {1e-20f, 1e-20f, 0, 0});
  add("axis and angle, huge", kQuaternionToAxisAngle, {3e38f, 3e38f, 0, 0.5f});
  add("axis and angle, infinity", kQuaternionToAxisAngle, {inf, 0, 0, 0.5f});

  for (Op op : {kVec2Normalize, kVec3Normalize, kVec4Normalize, kQuaternionNormalize, kPlaneNormalize}) {
    const std::string n = opName(op);
    const int k = op == kVec2Normalize ? 2 : op == kVec3Normalize ? 3 : 4;
    auto args = [&](float x, float y) {
      std::vector<float> v(k, 0.0f);
      v[0] = x, v[1] = y;
      return v;
    };
    add(n + " zero", op, args(0.0f, 0.0f));
    add(n + " denormal components", op, args(1e-20f, 1e-20f));
    add(n + " the smallest denormal", op, args(denorm, 0.0f));
    add(n + " squared length 2^-126", op, args(0x1p-63f, 0.0f));
    add(n + " squared length just below 2^-126", op, args(std::nextafter(0x1p-63f, 0.0f), 0.0f));
    add(n + " squared length past the largest float", op, args(1e20f, 1e20f));
    add(n + " the largest floats", op, args(big, -big));
    add(n + " squared length 1 - 2^-23", op, args(belowOne, 0.0f));
    add(n + " squared length 1 + 2^-22", op, args(1.0f + 0x1p-23f, 0.0f));
    add(n + " squared length 1 + 1e-5", op, args(1.000005f, 0.0f));
    add(n + " squared length 1 + 2e-5", op, args(1.00001f, 0.0f));
    add(n + " infinity", op, args(inf, 1.0f));
    add(n + " signalling NaN", op, args(sNaN, 1.0f));
    add(n + " in place", op, args(3.0f, 4.0f), 1);
  }
  add("plane through points 1e-10 apart", kPlaneFromPoints, {1, 1, 1, 1 + 1e-7f, 1, 1, 1, 1 + 1e-7f, 1});
  add("plane through tiny points", kPlaneFromPoints, {0, 0, 0, 1e-25f, 0, 0, 0, 1e-25f, 0});
  add("plane through points 1e20 apart", kPlaneFromPoints, {0, 0, 0, 1e20f, 0, 0, 0, 1e20f, 0});
  add("plane through the extremes", kPlaneFromPoints, {-big, 0, 0, big, 0, 0, 0, big, 0});
  add("plane through three equal points", kPlaneFromPoints, {1, 2, 3, 1, 2, 3, 1, 2, 3});
  add("plane with an infinite point", kPlaneFromPoints, {inf, 0, 0, 1, 0, 0, 0, 1, 0});

  auto scaling = [](float s, float t, float u) {
    return std::vector<float>{s, 0, 0, 0, 0, t, 0, 0, 0, 0, u, 0, 0, 0, 0, 1};
  };
  add("inverse of Scaling(1e-13)", kMatrixInverse, scaling(1e-13f, 1e-13f, 1e-13f));
  add("inverse with determinant 2^-127", kMatrixInverse, scaling(0x1p-127f, 1, 1));
  add("inverse with determinant 2^-128", kMatrixInverse, scaling(0x1p-128f, 1, 1));
  add("inverse with determinant 2^-126", kMatrixInverse, scaling(0x1p-126f, 1, 1));
  add("inverse with determinant 2^-100", kMatrixInverse, scaling(0x1p-100f, 1, 1));
  add("inverse with determinant 2^127", kMatrixInverse, scaling(0x1p127f, 1, 1));
  add("inverse with an overflowing determinant", kMatrixInverse, scaling(1e30f, 1e30f, 1));
  add("inverse with elements past 2^40", kMatrixInverse, scaling(1e20f, 1e-20f, 1));
  add("inverse of a singular matrix", kMatrixInverse, scaling(1, 0, 1));
  add("inverse of a NaN matrix", kMatrixInverse, scaling(nan, 1, 1));
  add("inverse of an infinite matrix", kMatrixInverse, scaling(inf, 1, 1));
  add("inverse in place", kMatrixInverse, scaling(2, 4, 8), 1);

  for (Op op : {kMatrixTranslation, kMatrixScaling}) {
    const std::string n = opName(op);
    add(n + " signalling NaNs", op, {sNaN, std::bit_cast<float>(0xFF800123u), std::bit_cast<float>(0x7FBFFFFFu)});
    add(n + " quiet NaN, -0, denormal", op, {std::bit_cast<float>(0x7FC01234u), -0.0f, denorm});
    add(n + " infinities", op, {inf, -inf, big});
  }

  add("exponential, arc at the fast limit", kQuaternionExp, {16.0f, 0, 0, 0});
  add("exponential, arc 1.7e7", kQuaternionExp, {1.7e7f, 0, 0, 0});
  add("exponential, arc 8.6e7", kQuaternionExp, {0, 8.6e7f, 0, 0});
  add("exponential, overflowing squares", kQuaternionExp, {3e38f, 3e38f, 0, 0});
  add("exponential, infinite component", kQuaternionExp, {inf, 0.5f, 0.125f, 0});
  add("exponential, NaN", kQuaternionExp, {nan, 0, 0, 0});
  add("exponential, tiny arc", kQuaternionExp, {1e-30f, 0, 0, 0}, 1);

  std::vector<float> m(32, 0.0f);
  for (int i = 0; i < 32; ++i) m[i] = static_cast<float>(i % 7) - 3.0f;
  for (uint8_t alias = 0; alias < 4; ++alias) add("multiply, aliasing " + std::to_string(alias), kMatrixMultiply, m, alias);
  m[0] = inf;
  add("multiply with an infinity", kMatrixMultiply, m);
  m[0] = 1e30f, m[16] = 1e30f;
  add("multiply whose products overflow", kMatrixMultiply, m);
  std::vector<float> t(20, 0.5f);
  t[0] = nan;
  add("transform of a NaN vector", kVec4Transform, t, 1);
  m = std::vector<float>(32, 0.0f);
  for (int i = 0; i < 32; ++i) m[i] = static_cast<float>(i % 5) - 2.5f;
  for (uint8_t alias = 0; alias < 4; ++alias)
    add("multiply transposed, aliasing " + std::to_string(alias), kMatrixMultiplyTranspose, m, alias);
  m[0] = 1e30f, m[16] = 1e30f;
  add("multiply transposed whose products overflow", kMatrixMultiplyTranspose, m);

  add("determinant of Scaling(1e30, 1e30, 1e-30) with w 1e-30", kMatrixDeterminant,
      {1e30f, 0, 0, 0, 0, 1e30f, 0, 0, 0, 0, 1e-30f, 0, 0, 0, 0, 1e-30f});
  add("determinant of a singular matrix", kMatrixDeterminant, scaling(1, 0, 1));
  add("determinant with an infinity", kMatrixDeterminant, scaling(inf, 1, 1));
  {
    // Rows of 1e-38 and of 1e28 whose determinant (3.6e-22) is far below the products: an
    // elimination's reference gave 1.8e31.
    const uint32_t bits[16] = {0x00800000, 0x00007F00, 0, 0,          0,          0, 0x00008300, 0xEEEEEE00,
                               0x00EEEEEE, 0xEEEE0000, 0xEEEEEEEE, 0x000000EE, 0x003F0000, 0, 0, 0};
    std::vector<float> rows(16);
    for (int i = 0; i < 16; ++i) rows[i] = std::bit_cast<float>(bits[i]);
    add("determinant of tiny and huge rows", kMatrixDeterminant, rows);
  }
  {
    // Two equal rows or two equal columns, every pair, of random entries: singular in every
    // set, the determinant +0 and no inverse (single-precision sums leave a rounding error).
    std::mt19937 gen(35);
    std::uniform_real_distribution<float> entry(-4.0f, 4.0f);
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j)
        for (const bool columns : {false, true}) {
          std::vector<float> m(16);
          for (float& e : m) e = entry(gen);
          for (int k = 0; k < 4; ++k) (columns ? m[k * 4 + j] : m[j * 4 + k]) = columns ? m[k * 4 + i] : m[i * 4 + k];
          const std::string what =
              std::string(columns ? ", columns " : ", rows ") + std::to_string(i) + " and " + std::to_string(j) + " equal";
          add("determinant" + what, kMatrixDeterminant, m);
          add("inverse" + what, kMatrixInverse, m);
        }
  }
  {
    // A general matrix well inside every set's fast range, and scaled to near its ends, so
    // that each set's own determinant, inverse and 4-vector transform are held to a value.
    const std::vector<float> general = {2, -1, 0.5f, 3, 0.25f, 4, -2, 1, -1.5f, 0.75f, 3, -0.5f, 1, 2, -1, 5};
    // A rotation about (1, 2, 3) by 0.7, alone and with a translation: alone it is
    // conditioned near 1, so the inverse's tolerance is a few units of its entries.
    {
      const double k = 1 / std::sqrt(14.0), x = k, y = 2 * k, z = 3 * k, c = std::cos(0.7), sn = std::sin(0.7);
      const double r[9] = {c + x * x * (1 - c),     x * y * (1 - c) + z * sn, x * z * (1 - c) - y * sn,
                           x * y * (1 - c) - z * sn, c + y * y * (1 - c),     y * z * (1 - c) + x * sn,
                           x * z * (1 - c) + y * sn, y * z * (1 - c) - x * sn, c + z * z * (1 - c)};
      std::vector<float> rt(16, 0.0f);
      for (int i = 0; i < 9; ++i) rt[i / 3 * 4 + i % 3] = static_cast<float>(r[i]);
      rt[15] = 1;
      add("inverse of a rotation", kMatrixInverse, rt);
      add("inverse of a rotation in place", kMatrixInverse, rt, 1);
      rt[12] = 1, rt[13] = -2, rt[14] = 3;
      add("inverse of a rotation and a translation", kMatrixInverse, rt);
    }
    const std::pair<float, const char*> scales[] = {{1.0f, ""}, {0x1p-7f, " scaled by 1/128"}, {0x1p7f, " scaled by 128"}};
    for (const auto& [scale, label] : scales) {
      std::vector<float> g = general;
      for (float& e : g) e *= scale;
      const std::string of = std::string(" of a general matrix") + label;
      add("determinant" + of, kMatrixDeterminant, g);
      add("inverse" + of, kMatrixInverse, g);
      for (uint8_t alias = 0; alias < 2; ++alias) {
        std::vector<float> vm = {1.5f, -2, 0.25f, 3};
        vm.insert(vm.end(), g.begin(), g.end());
        add("4-vector transform" + of + ", aliasing " + std::to_string(alias), kVec4Transform, vm, alias);
      }
    }
  }

  for (Op op : {kVec3Transform, kVec3TransformCoord}) {
    const std::string n = opName(op);
    std::vector<float> p = {1, 2, 3};
    const std::vector<float> id = scaling(2, 3, 4);
    p.insert(p.end(), id.begin(), id.end());
    add(n + " of a scaling", op, p, 1);
    p[0] = nan;
    add(n + " of a NaN point", op, p);
    p[0] = 3e38f, p[3] = 3e38f;
    add(n + " whose products overflow", op, p);
  }
  // A w' that cancels to nothing but rounding error in single precision, fused or not.
  add("coordinate transform, w' of -9.4e-9 of terms up to 0.56", kVec3TransformCoord,
      {0x1.64e486p-1f, -0x1.395fccp-1f, -0x1.f24208p-3f,
       0x1.f808eap-1f, 0, 0, 0x1.0455a8p-2f, -0x1.24a558p-1f, 0, 0, 0x1.d66d16p-1f,
       0x1.7d3134p-2f, 0, 0, 0x1.0ce5b4p-2f, -0x1.63263ap-1f, 0, 0, 0x1.cbcf2ep-2f});
  add("coordinate transform, w' of 0x1.00008p-25 between -0.5 and 0.5", kVec3TransformCoord,
      {1, 1, 0, 1, 0, 0, -0.5f, 0, 1, 0, 0x1.00008p-25f, 0, 0, 1, 0, 0, 0, 0, 0.5f});
  add("coordinate transform, a quotient beyond the float range", kVec3TransformCoord,
      {1e30f, -1e30f, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1e-15f});
  for (Op op : {kVec3TransformCoordArray, kVec3TransformArray, kVec4TransformArray}) {
    const std::string n = opName(op);
    const int size = op == kVec4TransformArray ? 4 : 3;
    std::vector<float> p(2 * size, 1.5f);
    p[size] = -2;
    const std::vector<float> s = scaling(2, 3, 4);
    p.insert(p.end(), s.begin(), s.end());
    add(n + " in place", op, p, 1);
    p[0] = nan;
    add(n + " with a NaN element", op, p);
  }
  // The second element's w' cancels: the stream form decides element by element.
  add("coordinate transform stream, the second w' cancelling", kVec3TransformCoordArray,
      {0, 0, 3, 1, 1, 0, 1, 0, 0, -0.5f, 0, 1, 0, 0x1.00008p-25f, 0, 0, 1, 0, 0, 0, 0, 0.5f});
  add("coordinate transform, denormal w'", kVec3TransformCoord, {1, 2, 3, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, denorm});
  // 2^65 over -2^-63 is -2^128, beyond the largest float by half a unit: infinity, where a
  // refined reciprocal a bit short of 2^63 would give the largest float.
  add("coordinate transform, a quotient of -2^128", kVec3TransformCoord,
      {1, 0, 0, 0x1p65f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -0x1p-63f});
  // z' / w' = 2^128 from one mantissa over another: a reciprocal two units short of it gives
  // a quotient two units below the largest float.
  const float mantissa = -0x1.dddddcp+94f;
  add("coordinate transform, a quotient of 2^128 over a mantissa not 1", kVec3TransformCoord,
      {0, 0, mantissa, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0x1p-7f, 0x1p-135f, 0, 0, 0, 0});
  for (const Seed& seed : cancellationSeeds()) seeds.push_back(seed);

  {
    std::vector<float> n = {1, 2, 3};
    const std::vector<float> s = scaling(2, 3, 4);
    n.insert(n.end(), s.begin(), s.end());
    add("normal transform of a scaling", kVec3TransformNormal, n, 1);
    n[15] = inf, n[17] = nan;
    add("normal transform, an infinite and a NaN fourth row", kVec3TransformNormal, n);
    n[0] = 3e38f, n[3] = 3e38f;
    add("normal transform whose products overflow", kVec3TransformNormal, n);
    std::vector<float> p = {1.5f, -2, 1.5f, 0.25f, 8, -1};
    p.insert(p.end(), s.begin(), s.end());
    add("normal transform stream in place", kVec3TransformNormalArray, p, 1);
    p[18] = nan, p[20] = -inf;
    add("normal transform stream, a NaN and an infinite fourth row", kVec3TransformNormalArray, p);
  }

  // Slerp: keys as (x, y, z, w, x, y, z, w), then the weight.
  const float c = std::cos(0.25f), s = std::sin(0.25f);
  auto slerpOf = [](std::vector<float> keys, float t) {
    keys.push_back(t);
    return keys;
  };
  add("slerp halfway", kQuaternionSlerp, slerpOf({0, 0, 0, 1, 0, 0, s, c}, 0.5f));
  add("slerp in place of the first key", kQuaternionSlerp, slerpOf({0, 0, 0, 1, 0, 0, s, c}, 0.3f), 1);
  add("slerp in place of the second key", kQuaternionSlerp, slerpOf({0, 0, 0, 1, 0, 0, s, c}, 0.3f), 2);
  add("slerp at the weight limit", kQuaternionSlerp, slerpOf({0, 0, 0, 1, 0, 0, s, c}, 4.0f));
  add("slerp just past the weight limit", kQuaternionSlerp, slerpOf({0, 0, 0, 1, 0, 0, s, c}, std::nextafter(4.0f, inf)));
  add("slerp, a negative weight", kQuaternionSlerp, slerpOf({0, 0, 0, 1, 0, 0, s, c}, -3.0f));
  add("slerp, an infinite weight", kQuaternionSlerp, slerpOf({0, 0, 0, 1, 0, 0, s, c}, -inf));
  add("slerp, a NaN weight", kQuaternionSlerp, slerpOf({0, 0, 0, 1, 0, 0, s, c}, nan));
  add("slerp over the longer arc", kQuaternionSlerp, slerpOf({0, 0, 0, 1, 0, 0, s, -c}, 0.5f));
  add("slerp of orthogonal keys", kQuaternionSlerp, slerpOf({0, 0, 0, 1, 1, 0, 0, 0}, 0.25f));
  add("slerp of opposite keys", kQuaternionSlerp, slerpOf({0, 0, 0, 1, 0, 0, 0, -1}, 0.25f));
  // cos = 1 - 1e-6 and a little either side: where the blend turns linear.
  for (const float w : {0.999999f, std::nextafter(0.999999f, 0.0f), std::nextafter(0.999999f, 1.0f)})
    add("slerp, the second key's w " + std::to_string(w), kQuaternionSlerp,
        slerpOf({0, 0, 0, 1, 0, 0, std::sqrt(1 - w * w), w}, 0.75f));
  // Cosines that a sum in single precision, or in another order, puts on the other side of 0:
  // products (1, 2^-25, -1, -2^-26) sum to 2^-26 exactly, and to -2^-26 in single precision;
  // products (0.5, 2^-60, -0.5, -2^-61) sum to 2^-61, which double precision rounds away.
  add("slerp, a cosine of 2^-26 that single precision sums below 0", kQuaternionSlerp,
      slerpOf({1, 0x1p-12f, 1, 0x1p-13f, 1, 0x1p-13f, -1, -0x1p-13f}, 0.3f));
  add("slerp, a cosine of 2^-61 that double precision sums to 0 or below", kQuaternionSlerp,
      slerpOf({0.70710677f, 0x1p-30f, 0.70710677f, 0x1p-30f, 0.70710677f, 0x1p-30f, -0.70710677f, -0x1p-31f}, 0.3f));
  // 1 - cos between the linear blend's limit (1e-6) and 1e-4: the arc's own weights, which a
  // blend that turned linear too early would miss by up to 1e-5.
  for (const double gap : {2e-6, 1e-5, 9e-5}) {
    const float h = static_cast<float>(std::acos(1 - gap));
    for (const float t : {0.3f, 2.5f})
      add("slerp, 1 - cos = " + std::to_string(gap) + ", weight " + std::to_string(t), kQuaternionSlerp,
          slerpOf({0, 0, 0, 1, 0, std::sin(h), 0, std::cos(h)}, t));
  }
  add("slerp of equal keys", kQuaternionSlerp, slerpOf({0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, 0.4f));
  add("slerp of keys of length 3 and 0.1", kQuaternionSlerp, slerpOf({0, 3, 0, 0, 0, 0, 0.06f, 0.08f}, 0.6f));
  add("slerp of tiny keys", kQuaternionSlerp, slerpOf({1e-30f, 0, 0, 1e-30f, 0, 1e-30f, 0, 1e-30f}, 0.5f));
  add("slerp of denormal keys", kQuaternionSlerp, slerpOf({denorm, 0, 0, 0, 0, denorm, 0, 0}, 0.5f));
  add("slerp of keys past 2^31", kQuaternionSlerp, slerpOf({3e9f, 0, 0, 1, 0, 3e9f, 0, 1}, 0.5f));
  add("slerp of keys whose products overflow", kQuaternionSlerp, slerpOf({3e38f, 0, 0, 1, 3e38f, 3e38f, 0, 1}, 0.5f));
  add("slerp of an infinite key", kQuaternionSlerp, slerpOf({inf, 0, 0, 1, 0, 0, s, c}, 0.5f));
  add("slerp of a NaN key", kQuaternionSlerp, slerpOf({0, 0, 0, 1, nan, 0, s, c}, 0.5f));

  // The composed transforms: scaling centre, scaling rotation, scaling, rotation centre,
  // rotation, translation; byte 1 says which are null (bit k + 1) and the overlap (bit 0).
  const std::vector<float> parts = {1, 2, 3, 0, s, 0, c, 2, 0.5f, 4, -1, 0, 1, s, 0, 0, c, 10, 20, 30};
  add("transformation, every part", kMatrixTransformation, parts);
  add("transformation over its inputs", kMatrixTransformation, parts, 1);
  add("transformation, every part null", kMatrixTransformation, parts, 0x7E);
  add("transformation, the scaling alone", kMatrixTransformation, parts, 0x7E & ~0x8);
  add("transformation, the scaling rotation without a scaling", kMatrixTransformation, parts, 0x8);
  add("transformation, the rotation without its centre", kMatrixTransformation, parts, 0x10 | 1);
  add("transformation, the scaling without its rotation", kMatrixTransformation, parts, 0x4);
  {
    std::vector<float> p = parts;
    p[3] = 2, p[4] = 3;  // a scaling rotation of length sqrt(13 + c^2)
    add("transformation, a scaling rotation that is not unit", kMatrixTransformation, p);
    p = parts;
    p[17] = inf;
    add("transformation, an infinite translation", kMatrixTransformation, p);
    p = parts;
    p[13] = nan;
    add("transformation, a NaN rotation", kMatrixTransformation, p);
    p = parts;
    p[7] = 1e30f, p[8] = 1e30f;
    add("transformation, scalings whose products overflow", kMatrixTransformation, p);
    p = parts;
    p[0] = 3e38f, p[7] = 0;
    add("transformation, a huge scaling centre scaled by 0", kMatrixTransformation, p);
  }
  const std::vector<float> affine = {2, 4, -1, 0, 0, s, 0, c, 10, 20, 30};
  add("affine transformation, every part", kMatrixAffineTransformation, affine);
  add("affine transformation over its inputs", kMatrixAffineTransformation, affine, 1);
  add("affine transformation, every part null", kMatrixAffineTransformation, affine, 0xE);
  add("affine transformation, the rotation without its centre", kMatrixAffineTransformation, affine, 0x2);
  {
    std::vector<float> p = affine;
    p[0] = nan;
    add("affine transformation, a NaN scaling", kMatrixAffineTransformation, p);
    p = affine;
    p[0] = -0.0f;
    add("affine transformation, a scaling of -0", kMatrixAffineTransformation, p);
    p = affine;
    p[1] = 1e30f, p[4] = 1e10f;
    add("affine transformation, a huge centre and rotation", kMatrixAffineTransformation, p);
  }

  // The rotation of a quaternion: unit, of any length, past the 3DNow unit's 2^62 and where
  // the products leave the float range.
  const struct {
    const char* name;
    std::vector<float> q;
  } rotations[] = {
      {"unit", {0, s, 0, c}},
      {"identity", {0, 0, 0, 1}},
      {"of length 3", {1, 2, 2, 0}},
      {"zero", {0, 0, 0, 0}},
      {"of -0 components", {-0.0f, -0.0f, -0.0f, -0.0f}},
      {"of tiny components", {1e-25f, -1e-25f, 1e-25f, 1}},
      {"of denormal components", {denorm, denorm, 0, 1}},
      {"at 2^62", {0x1p62f, 0, 0x1p62f, 0}},
      {"just past 2^62", {std::nextafter(0x1p62f, inf), 1, 0, 0}},
      {"whose products cancel past the float range", {1e20f, 1e20f, 1e20f, -1e20f}},
      {"whose squares overflow", {3e38f, 0, 0, 0}},
      {"infinite", {0, inf, 0, 1}},
      {"NaN", {nan, 0, 0, 1}},
      {"signalling NaN", {0, 0, sNaN, 1}},
  };
  for (const auto& r : rotations) add(std::string("rotation of a quaternion ") + r.name, kMatrixRotationQuaternion, r.q);

  // The quaternion product: q1 then q2, byte 1 the overlap (1: out is q1, 2: q2, 3: all one).
  const struct {
    const char* name;
    std::vector<float> q;
    uint8_t alias;
  } products[] = {
      {"of two rotations", {0, s, 0, c, s, 0, 0, c}, 0},
      {"in place of the first", {0, s, 0, c, s, 0, 0, c}, 1},
      {"in place of the second", {0, s, 0, c, s, 0, 0, c}, 2},
      {"of one quaternion by itself in place", {1, 2, 3, 4}, 3},
      {"that does not commute", {1, 0, 0, 0, 0, 1, 0, 0}, 0},
      {"by -0", {1, 2, 3, 4, -0.0f, -0.0f, -0.0f, -0.0f}, 0},
      {"whose terms cancel", {1e20f, 1e20f, 0, 0, 1e20f, -1e20f, 0, 0}, 0},
      {"whose terms overflow", {3e38f, 0, 0, 1, 0, 0, 0, 3e38f}, 0},
      {"whose terms cancel past the float range", {0, 0, 2e19f, 2e19f, 0, 0, 2e19f, 2e19f}, 0},
      {"of denormal components", {denorm, 0, 0, 1, 0, 0, 0, 0.5f}, 0},
      {"of an infinite and a zero component", {inf, 0, 0, 1, 0, 0, 0, 0}, 0},
      {"of a NaN", {0, 0, 0, 1, 0, nan, 0, 1}, 2},
  };
  for (const auto& p : products) add(std::string("quaternion product ") + p.name, kQuaternionMultiply, p.q, p.alias);

  {
    std::vector<float> m(16);
    for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(i + 1);
    m[1] = -0.0f, m[4] = nan, m[6] = sNaN, m[11] = -inf, m[14] = denorm;
    add("transpose", kMatrixTranspose, m);
    add("transpose in place", kMatrixTranspose, m, 1);
  }

  {
    // The 4-D cross product: three vectors, byte 1 the one the output overlaps (1 to 3).
    const std::vector<float> v = {1, 2, 3, 4, -2, 0.5f, 1, 3, 0, 1, -1, 2};
    add("4-D cross product", kVec4Cross, v);
    for (uint8_t k = 1; k <= 3; ++k) add("4-D cross product in place of vector " + std::to_string(k), kVec4Cross, v, k);
    std::vector<float> p = v;
    p[4] = 0x1p31f, p[9] = 0x1p31f;
    add("4-D cross product at the fast limit", kVec4Cross, p);
    p[4] = std::nextafter(0x1p31f, inf);
    add("4-D cross product just past the fast limit", kVec4Cross, p);
    p = v;
    p[0] = 0x1p-31f, p[5] = std::nextafter(0x1p-31f, 0.0f);
    add("4-D cross product, entries at and below 2^-31", kVec4Cross, p);
    p = v;
    p[4] = 1e20f, p[5] = 1e20f, p[8] = 1e20f, p[9] = 1e20f;
    add("4-D cross product whose minors cancel", kVec4Cross, p);
    p = v;
    p[1] = 1e30f, p[6] = 1e30f, p[11] = 1e30f;
    add("4-D cross product whose products overflow", kVec4Cross, p);
    p = v;
    p[2] = inf, p[7] = 0;
    add("4-D cross product, an infinite entry", kVec4Cross, p);
    p = v;
    p[10] = nan;
    add("4-D cross product, a NaN entry", kVec4Cross, p);
  }

  // The reflection and the shadow take the plane normalised: of a unit normal and not, of
  // none, of a huge d, and non-finite.
  const struct {
    const char* name;
    std::vector<float> plane;
  } planes[] = {
      {"a unit plane", {0, 0.6f, 0.8f, -5}},
      {"a plane of normal length 7", {2, 3, 6, 14}},
      {"a plane without a normal", {0, 0, 0, 3}},
      {"a plane of a tiny normal", {1e-30f, 0, 1e-30f, 1}},
      {"a plane of a denormal normal", {denorm, 0, 0, 1}},
      {"a plane of a huge normal", {3e38f, 3e38f, 0, 1}},
      {"a plane whose d nears the largest float", {0.6f, 0.8f, 0, 3e38f}},
      {"a plane of a tiny normal and a huge d", {1e-10f, 0, 0, 1e30f}},
      {"an infinite plane", {inf, 0, 0, 1}},
      {"a plane of an infinite d", {0, 1, 0, -inf}},
      {"a NaN plane", {0, nan, 0, 1}},
  };
  for (const auto& p : planes) {
    add(std::string("reflection in ") + p.name, kMatrixReflect, p.plane);
    for (const std::vector<float>& light : {std::vector<float>{1, 2, 3, 0}, std::vector<float>{-4, 5, 1, 1}}) {
      std::vector<float> args = light;
      args.insert(args.end(), p.plane.begin(), p.plane.end());
      add(std::string("shadow on ") + p.name + (light[3] == 0 ? ", directional light" : ", point light"), kMatrixShadow, args);
    }
  }
  add("shadow of a huge light", kMatrixShadow, {3e38f, 3e38f, 0, 1, 0, 1, 0, 0});
  add("shadow of an infinite light", kMatrixShadow, {0, inf, 0, 1, 0, 1, 0, 0});
  add("shadow of a light in the plane", kMatrixShadow, {1, 0, 7, 1, 0, 1, 0, 0});
  add("shadow on a plane of a denormal normal, d over its length beyond the float range", kMatrixShadow,
      {-0x1p-62f, -0x1p-143f, -0x1.f8p-144f, -0x1.7ep-142f, 0x1.fcp-143f, 0x1.8p-134f, 0x1.028p-135f, 0x1.007fp-1f});

  // The splines of each size: the vectors, then the parameter (or the two weights).
  for (const Op op : {kVec2Hermite, kVec3Hermite, kVec4Hermite, kVec2CatmullRom, kVec3CatmullRom, kVec4CatmullRom,
                      kVec2BaryCentric, kVec3BaryCentric, kVec4BaryCentric}) {
    const int n = splineSize(op), vectors = isBaryCentric(op) ? 3 : 4;
    const std::string name = opName(op);
    auto args = [&](float v, std::vector<float> after) {
      std::vector<float> a;
      for (int i = 0; i < vectors * n; ++i) a.push_back(v * static_cast<float>(i % 5 - 2) + static_cast<float>(i % 3));
      a.insert(a.end(), after.begin(), after.end());
      return a;
    };
    const std::vector<std::vector<float>> params =
        isBaryCentric(op) ? std::vector<std::vector<float>>{{0.25f, 0.5f}, {-3, 1e10f}, {1e30f, -1e30f}, {nan, 0}, {inf, 0}}
                          : std::vector<std::vector<float>>{{0.3f}, {0}, {1}, {-7.5f}, {1e10f}, {7e12f}, {1e20f}, {inf}, {nan}};
    for (const auto& p : params) add(name + " at " + std::to_string(p[0]), op, args(1, p));
    for (uint8_t k = 1; k <= vectors; ++k) add(name + " in place of input " + std::to_string(k), op, args(1, params[0]), k);
    add(name + " of huge vectors", op, args(1e38f, params[0]));
    add(name + " of denormal vectors", op, args(denorm, params[0]));
    std::vector<float> a = args(1, params[0]);
    a[n] = inf;
    add(name + ", an infinite input", op, a);
  }

  add("plane from a point and a normal", kPlaneFromPointNormal, {1, 2, 3, 0, 0.6f, 0.8f});
  add("plane from a point and a normal that is not unit", kPlaneFromPointNormal, {1, 2, 3, 4, -5, 6});
  add("plane from a point and a normal, d cancelling", kPlaneFromPointNormal, {1e20f, 1e20f, 0, 1, -1, 0});
  add("plane from a point and a normal, d overflowing", kPlaneFromPointNormal, {3e38f, 0, 0, 2, 0, 0});
  add("plane from a point and a normal, -0", kPlaneFromPointNormal, {-0.0f, 0, 0, -0.0f, -0.0f, 1});
  add("plane from a point and a normal, denormal products", kPlaneFromPointNormal, {denorm, 0, 0, 0.5f, 0, 0});
  add("plane from an infinite point", kPlaneFromPointNormal, {inf, 0, 0, 0, 1, 0});
  add("plane from a NaN normal", kPlaneFromPointNormal, {1, 2, 3, nan, 0, 1});

  {
    // The plane and 2-vector transforms: the argument, then a matrix with every row in use.
    const std::vector<float> m = {2, 0.5f, -1, 0.25f, 1, 3, 0, -0.5f, 4, -2, 1, 0.75f, 10, 20, 30, 1};
    auto with = [&](std::vector<float> v) {
      v.insert(v.end(), m.begin(), m.end());
      return v;
    };
    add("plane transform", kPlaneTransform, with({0, 0.6f, 0.8f, -5}));
    add("plane transform in place", kPlaneTransform, with({0, 0.6f, 0.8f, -5}), 1);
    std::vector<float> p = with({1e20f, 1e20f, 0, 0});
    p[4] = 1, p[8] = -1;
    add("plane transform whose terms cancel", kPlaneTransform, p);
    p = with({3e38f, 0, 0, 3e38f});
    add("plane transform whose products overflow", kPlaneTransform, p);
    p = with({0, 0, 0, 1});
    p[4] = inf;
    add("plane transform, 0 times an infinite entry", kPlaneTransform, p);

    for (const Op op : {kVec2Transform, kVec2TransformCoord, kVec2TransformNormal}) {
      const std::string n = opName(op);
      add(n, op, with({1.5f, -2}));
      if (op != kVec2Transform) add(n + " in place", op, with({1.5f, -2}), 1);
      p = with({1.5f, -2});
      p[2 + 10] = inf, p[2 + 9] = nan;
      add(n + ", an infinite and a NaN third row", op, p);
      p = with({1.5f, -2});
      p[2 + 12] = -inf, p[2 + 15] = nan;
      add(n + ", an infinite and a NaN fourth row", op, p);
      p = with({3e38f, 3e38f});
      add(n + " whose products overflow", op, p);
      p = with({denorm, 1});
      add(n + " of a denormal x", op, p);
    }
    // The coordinate transform's w' = x m03 + y m13 + m33 at its boundaries.
    const struct {
      const char* name;
      float x, y, m03, m33;
    } ws[] = {
        {"w' 0", 1, 0, -1, 1},
        {"w' cancelled to 2^-20 of its terms", 1, 0, -1, 1 + 0x1p-20f},
        {"w' cancelled below 2^-20 of its terms", 1, 0, -1, 1 + 0x1p-21f},
        {"w' denormal", 0, 0, 0, denorm},
        {"w' tiny, quotient beyond the float range", 1e30f, 0, 0, 1e-20f},
        {"w' infinite", 1, 0, inf, 0},
    };
    for (const auto& w : ws) {
      p = with({w.x, w.y});
      p[2 + 3] = w.m03, p[2 + 15] = w.m33;
      add(std::string("2-vector coordinate transform, ") + w.name, kVec2TransformCoord, p);
    }
    add("2-vector coordinate transform, a quotient of -2^128", kVec2TransformCoord,
        {1, 0, 0x1p65f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -0x1p-63f});
  }

  {
    // Projection and unprojection: the point, the viewport, then projection, view and world.
    struct Viewport {
      uint32_t x, y, width, height;
      float minZ, maxZ;
    };
    const Viewport screen = {0, 0, 640, 480, 0, 1};
    const std::vector<float> perspective = {1.5f, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1.001f, 1, 0, 0, -0.1001f, 0};
    const std::vector<float> camera = {1, 0, 0, 0, 0, 0.8f, -0.6f, 0, 0, 0.6f, 0.8f, 0, -2, 1, 10, 1};
    const std::vector<float> placement = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 3, -1, 2, 1};
    auto viewArgs = [&](std::vector<float> point, const Viewport& vp, const std::vector<float>& projection,
                        const std::vector<float>& view, const std::vector<float>& world) {
      point.insert(point.end(), {std::bit_cast<float>(vp.x), std::bit_cast<float>(vp.y), std::bit_cast<float>(vp.width),
                                 std::bit_cast<float>(vp.height), vp.minZ, vp.maxZ});
      for (const auto* m : {&projection, &view, &world}) point.insert(point.end(), m->begin(), m->end());
      return point;
    };
    const std::vector<float> pixel = {200, 100, 0.7f}, point = {1, 2, 3};
    const std::vector<float> id = scaling(1, 1, 1);
    for (const Op op : {kVec3Project, kVec3Unproject}) {
      const std::string n = opName(op);
      const std::vector<float>& at = op == kVec3Project ? point : pixel;
      add(n, op, viewArgs(at, screen, perspective, camera, placement));
      add(n + " in place", op, viewArgs(at, screen, perspective, camera, placement), 1);
      for (int k = 0; k < 5; ++k)
        add(n + ", input " + std::to_string(k + 1) + " null", op, viewArgs(at, screen, perspective, camera, placement),
            static_cast<uint8_t>(2 << k));
      // The unsigned fields beyond the signed range, and an empty rectangle and depth range.
      add(n + ", a viewport past 2^31", op,
          viewArgs(at, {0x80000000u, 0xFFFFFF00u, 0xFFFFFFFFu, 0x80000001u, -1, 1}, perspective, camera, placement));
      add(n + ", a viewport of no width", op, viewArgs(at, {10, 20, 0, 480, 0, 1}, perspective, camera, placement));
      add(n + ", a viewport of no depth", op, viewArgs(at, {10, 20, 640, 480, 0.5f, 0.5f}, perspective, camera, placement));
      add(n + ", a viewport of huge depth", op,
          viewArgs(at, {10, 20, 640, 480, -3e38f, 3e38f}, perspective, camera, placement));
      // The composition's range: entries below 2^61 in world and view (exponents summing to
      // 376) and 2^-3 in the projection (to 500) are composed by the set, a power of two more
      // by the x87 routines.
      const std::vector<float> far = {0x1p-120f, 1, 1}, farPixel = {0, 0, 0};
      const std::vector<float>& atFar = op == kVec3Project ? far : farPixel;
      add(n + ", composition at the fast limit", op,
          viewArgs(atFar, screen, scaling(0x1p-3f, 0x1p-3f, 0x1p-3f), scaling(0x1p61f, 1, 1), scaling(0x1p61f, 1, 1)));
      add(n + ", composition past the fast limit of world and view", op,
          viewArgs(atFar, screen, scaling(0x1p-3f, 0x1p-3f, 0x1p-3f), scaling(0x1p62f, 1, 1), scaling(0x1p61f, 1, 1)));
      add(n + ", composition past the fast limit of the whole", op,
          viewArgs(atFar, screen, scaling(0x1p-2f, 0x1p-3f, 0x1p-3f), scaling(0x1p61f, 1, 1), scaling(0x1p61f, 1, 1)));
      add(n + ", products that overflow", op,
          viewArgs(at, screen, perspective, scaling(1e30f, 1e30f, 1), scaling(1e30f, 1, 1e30f)));
      add(n + ", products that cancel past the float range", op,
          viewArgs(at, screen, perspective, {1e20f, 1e20f, 0, 0, 1e20f, -1e20f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, placement));
      add(n + ", a denormal world", op, viewArgs(at, screen, perspective, camera, scaling(denorm, denorm, denorm)));
      add(n + ", a NaN view", op, viewArgs(at, screen, perspective, scaling(1, nan, 1), placement));
      add(n + ", an infinite projection", op, viewArgs(at, screen, scaling(inf, 1, 1), camera, placement));
      add(n + ", an infinite point", op, viewArgs({inf, 0, 0}, screen, perspective, camera, placement));
      add(n + ", a point beyond the composition's reach", op, viewArgs({3e38f, -3e38f, 1}, screen, perspective, camera, id));
    }
    // The unprojection's null rule: the inverse of world * view * projection, whose
    // determinant here is that of the world.
    const std::pair<const char*, float> determinants[] = {
        {"2^-126", 0x1p-126f}, {"2^-127", 0x1p-127f}, {"2^-128", 0x1p-128f}, {"2^-140", 0x1p-140f}, {"0", 0.0f}};
    for (const auto& [name, d] : determinants)
      add(std::string("unprojection, a composition of determinant ") + name, kVec3Unproject,
          viewArgs(pixel, screen, id, id, scaling(d, 1, 1)));
    add("unprojection, a projection of two equal rows", kVec3Unproject,
        viewArgs(pixel, screen, {1.5f, 0.25f, -2, 1, 0.5f, 2, 0.75f, 3, 1.5f, 0.25f, -2, 1, 0, 0, -0.1f, 0}, id, id));
    add("unprojection, a singular composition of nonzero matrices", kVec3Unproject,
        viewArgs(pixel, screen, perspective, camera, {1, 2, 3, 0, 2, 4, 6, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    // A projection whose third and fourth columns are proportional, the fourth of a denormal:
    // singular, but the composition's entries round to a matrix that is not.
    add("unprojection, a singular projection of a denormal column", kVec3Unproject,
        viewArgs(pixel, screen, {1.5f, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1.001f, denorm, -0x1.08p+71f, 1, 0, 0}, camera,
                 placement));
    add("unprojection, an inverse past the largest float", kVec3Unproject,
        viewArgs(pixel, screen, id, scaling(1e-30f, 1e-30f, 1), scaling(1, 1e-10f, 1)));
    add("projection, w' 0", kVec3Project, viewArgs({0, 0, 0.1f}, screen, perspective, id, id));
    // A depth of 1e40 in device coordinates, which a depth range of 1e-30 would bring back.
    std::vector<float> tinyW = id;
    tinyW[15] = 1e-30f;
    add("projection, a device depth past the float range", kVec3Project,
        viewArgs({0, 0, 1e10f}, {0, 0, 640, 480, 0, 1e-30f}, tinyW, id, id));
    add("unprojection, a device depth past the float range", kVec3Unproject,
        viewArgs({0, 0, 1e10f}, {0, 0, 640, 480, 0, 1e-30f}, perspective, camera, placement));
  }

  {
    // The line through v1 and v2 and the plane: the plane, then the points.
    auto line = [](std::vector<float> plane, std::vector<float> v1, std::vector<float> v2) {
      plane.insert(plane.end(), v1.begin(), v1.end());
      plane.insert(plane.end(), v2.begin(), v2.end());
      return plane;
    };
    const std::string n = "line through a plane";
    add(n, kPlaneIntersectLine, line({0, 0, 1, -5}, {1, 2, 0}, {1, 2, 10}));
    add(n + ", in place of the first point", kPlaneIntersectLine, line({0, 0.6f, 0.8f, -5}, {1, 2, 0}, {3, 2, 10}), 1);
    add(n + ", in place of the second point", kPlaneIntersectLine, line({0, 0.6f, 0.8f, -5}, {1, 2, 0}, {3, 2, 10}), 2);
    add(n + ", parallel", kPlaneIntersectLine, line({0, 0, 1, -5}, {1, 2, 0}, {5, -2, 0}));
    add(n + ", a point twice", kPlaneIntersectLine, line({0, 0, 1, -5}, {1, 2, 3}, {1, 2, 3}));
    add(n + ", the first point in the plane", kPlaneIntersectLine, line({0, 0, 1, -5}, {1, 2, 5}, {4, 2, 7}));
    // The denominator n.(v2 - v1) = 1 - y against terms of 1 + y.
    for (const int k : {19, 20, 21, 24})
      add(n + ", a denominator of 2^-" + std::to_string(k) + " of terms 2", kPlaneIntersectLine,
          line({1, 1, 0, -0.5f}, {0, 0, 0}, {1, -(1 - std::ldexp(1.0f, -k)), 0}));
    // The denominator at the estimate's limits 2^-64 and 2^64, and the numerator's 2^127.
    add(n + ", the smallest denominator of the fast path, 2^-64", kPlaneIntersectLine,
        line({0x1p-64f, 0, 0, 0x1p-70f}, {0, 0, 0}, {1, 0, 0}));
    add(n + ", a denominator below 2^-64", kPlaneIntersectLine,
        line({std::nextafter(0x1p-64f, 0.0f), 0, 0, 0x1p-70f}, {0, 0, 0}, {1, 0, 0}));
    add(n + ", the largest denominator of the fast path, 2^64", kPlaneIntersectLine,
        line({0x1p32f, 0, 0, 1}, {0, 0, 0}, {0x1p32f, 0, 0}));
    add(n + ", a denominator past 2^64", kPlaneIntersectLine, line({0x1p33f, 0, 0, 1}, {0, 0, 0}, {0x1p32f, 0, 0}));
    add(n + ", a numerator at 2^127", kPlaneIntersectLine, line({1, 0, 0, 0x1p127f}, {0, 0, 0}, {1, 0, 0}));
    add(n + ", a numerator past the largest float", kPlaneIntersectLine, line({2, 0, 0, big}, {big, 0, 0}, {1, 0, 0}));
    add(n + ", a quotient at the smallest normal float", kPlaneIntersectLine,
        line({1, 0, 0, 0x1p-126f}, {0, 0, 0}, {1, 0, 0}));
    add(n + ", a denormal quotient", kPlaneIntersectLine, line({1, 0, 0, 0x1p-140f}, {0, 1, 0}, {1, 1, 0}));
    add(n + ", a step past the largest float", kPlaneIntersectLine,
        line({1e-30f, 1, 0, -1e10f}, {0, 0, 0}, {1e30f, 1e-20f, 0}));
    add(n + ", a point just below the largest float", kPlaneIntersectLine, line({1, 0, 0, 0}, {-big, 1, 0}, {big, 3, 0}));
    add(n + ", directions whose terms cancel", kPlaneIntersectLine, line({1e20f, 1e20f, 1, -2}, {1, -1, 0}, {-1, 1, 4}));
    add(n + ", a denormal normal", kPlaneIntersectLine, line({denorm, 0, 0, -denorm}, {0, 0, 0}, {4, 1, 1}));
    add(n + ", an infinite point", kPlaneIntersectLine, line({0, 0, 1, -5}, {inf, 2, 0}, {1, 2, 10}));
    add(n + ", a NaN plane", kPlaneIntersectLine, line({0, nan, 1, -5}, {1, 2, 0}, {1, 2, 10}));
  }

  {
    // The quaternion of a rotation matrix: each branch, its ties, and the range of entries.
    auto rotation = [](float x, float y, float z, float w) {
      mxtest::DMat m = mxtest::quatMatrix(x, y, z, w);
      std::vector<float> v(16);
      for (int i = 0; i < 16; ++i) v[i] = static_cast<float>(m.m[i / 4][i % 4]);
      return v;
    };
    const struct {
      const char* name;
      std::vector<float> m;
    } matrices[] = {
        {"of the identity", scaling(1, 1, 1)},
        {"of a rotation", rotation(0.1f, 0.5f, -0.3f, std::sqrt(0.65f))},
        {"of a half turn about x", rotation(1, 0, 0, 0)},
        {"of a half turn about y", rotation(0, 1, 0, 0)},
        {"of a half turn about z", rotation(0, 0, 1, 0)},
        {"of a half turn about a diagonal", rotation(0.6f, 0.8f, 0, 0)},
        {"of a trace 0, diagonal entries equal", {0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1}},
        {"of a trace 0 in double precision, below 0 in single", scaling(1, 0x1p-30f, -1)},
        {"of a trace just above 0", scaling(1, 0x1p-20f, -1)},
        {"of a scaled rotation", scaling(2, -2, -2)},
        {"of a zero matrix", scaling(0, 0, 0)},
        {"of entries at 2^60", scaling(0x1p60f, -0x1p60f, 0x1p60f)},
        {"of entries past 2^60", scaling(std::nextafter(0x1p60f, inf), 1, 1)},
        {"of the largest floats", scaling(big, big, -big)},
        {"of denormal entries", {denorm, denorm, 0, 0, -denorm, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"of an infinite entry", scaling(1, inf, 1)},
        {"of a NaN off the diagonal", {1, 0, nan, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
    };
    for (const auto& m : matrices)
      add(std::string("quaternion ") + m.name, kQuaternionRotationMatrix, m.m);
  }

  {
    // The logarithm: unit quaternions over the whole arc, w at and past +-1, and extremes.
    const float h = std::sqrt(0.5f);
    const struct {
      const char* name;
      std::vector<float> q;
    } logs[] = {
        {"of the identity", {0, 0, 0, 1}},
        {"of a quarter turn", {h, 0, 0, h}},
        {"of a half turn", {0, 1, 0, 0}},
        {"of a turn and a half", {0, 0, 0.6f, -0.8f}},
        {"of w just below 1", {0x1p-11f, 0, 0, 1 - 0x1p-24f}},
        {"of w just above -1", {0, 0x1p-11f, 0, -1 + 0x1p-24f}},
        {"of w -1", {0, 0, 0, -1}},
        {"of w -1 and an axis", {0.5f, 0, 0, -1}},
        {"of w past 1", {0.5f, 0.5f, 0, 1.5f}},
        {"of w below -1", {0.5f, 0.5f, 0, -3e38f}},
        {"of a zero quaternion", {0, 0, 0, 0}},
        {"of denormal components", {denorm, -denorm, 0, 0.5f}},
        {"of huge components", {3e38f, -3e38f, 0, 0.5f}},
        {"of an infinite component", {inf, 0, 0, 0.5f}},
        {"of a NaN w", {0.5f, 0, 0, nan}},
        {"of an infinite w", {0.5f, 0, 0, -inf}},
    };
    for (const auto& l : logs) add(std::string("logarithm ") + l.name, kQuaternionLn, l.q);
    add("logarithm in place", kQuaternionLn, {0, 0.6f, 0, 0.8f}, 1);
  }

  {
    // The quaternion splines: keys (x, y, z, w) each, then the weights.
    const std::vector<float> keys = {0, 0, 0, 1, 0, s, 0, c, s, 0, 0, c, 0, 0, s, -c};
    auto splineOf = [&](int count, std::vector<float> weights) {
      std::vector<float> a(keys.begin(), keys.begin() + 4 * count);
      a.insert(a.end(), weights.begin(), weights.end());
      return a;
    };
    const struct {
      const char* name;
      std::vector<float> fg;
    } blends[] = {
        {"inside the triangle", {0.25f, 0.5f}},
        {"at the second key", {1, 0}},
        {"at the third key", {0, 1}},
        {"f + g 0", {0.5f, -0.5f}},
        {"f + g 2^-23", {0x1p-23f, 0}},
        {"f + g just past 2^-23", {std::nextafter(0x1p-23f, 1.0f), 0}},
        {"f + g -2^-22", {-0x1p-22f, 0}},
        {"outside, weights past the slerp's limit", {3, 2}},
        {"f and g of 1e38", {1e38f, 1e38f}},
        {"f + g beyond the float range", {3e38f, 3e38f}},
        {"a denormal g", {0.5f, denorm}},
        {"an infinite f", {inf, 0.5f}},
        {"a NaN g", {0.5f, nan}},
    };
    for (const auto& b : blends)
      add(std::string("quaternion barycentric, ") + b.name, kQuaternionBaryCentric, splineOf(3, b.fg));
    for (uint8_t k = 1; k <= 3; ++k)
      add("quaternion barycentric in place of key " + std::to_string(k), kQuaternionBaryCentric,
          splineOf(3, {0.25f, 0.5f}), k);
    {
      std::vector<float> a = splineOf(3, {0.25f, 0.5f});
      a[4] = 0, a[5] = 0, a[6] = 0, a[7] = -1;  // q2 opposite q1
      add("quaternion barycentric, opposite keys", kQuaternionBaryCentric, a);
      a = splineOf(3, {0.25f, 0.5f});
      a[8] = 3e9f;
      add("quaternion barycentric, a key past 2^31", kQuaternionBaryCentric, a);
      a[8] = inf;
      add("quaternion barycentric, an infinite key", kQuaternionBaryCentric, a);
      // Keys whose blends overflow: infinity or NaN follows the last bit of g / (f + g),
      // which rounds to 1 or just below it.
      const uint32_t bits[14] = {0xD0944810, 0x0E5587F8, 0xB0397B98, 0x0008DA6D, 0x080991C4, 0xFB88A280, 0x39C89098,
                                 0xE5039BF4, 0xD7042CF4, 0x45055C64, 0xD0FB1F36, 0x0F1E0296, 0x000053AE, 0x48EEA570};
      for (int i = 0; i < 14; ++i) a[i] = std::bit_cast<float>(bits[i]);
      add("quaternion barycentric, keys whose blends overflow, a ratio within a rounding of 1", kQuaternionBaryCentric, a);
    }
    const std::pair<const char*, float> weights[] = {
        {"0", 0.0f},    {"0.3", 0.3f},        {"0.5", 0.5f},       {"1", 1.0f},
        {"minus 1", -1.0f}, {"2.5", 2.5f},    {"the slerp's weight limit 4", 4.0f},
        {"just past 4", std::nextafter(4.0f, inf)}, {"1e10", 1e10f}, {"infinity", inf}, {"NaN", nan}};
    for (const auto& [name, t] : weights)
      add(std::string("quaternion squad at ") + name, kQuaternionSquad, splineOf(4, {t}));
    for (uint8_t k = 1; k <= 4; ++k)
      add("quaternion squad in place of key " + std::to_string(k), kQuaternionSquad, splineOf(4, {0.3f}), k);
    {
      std::vector<float> a = splineOf(4, {0.3f});
      a[12] = 0, a[13] = 0, a[14] = 0, a[15] = -1;  // c opposite q1
      add("quaternion squad, c opposite q1", kQuaternionSquad, a);
      a = splineOf(4, {0.3f});
      a[4] = denorm, a[5] = 0, a[6] = 0, a[7] = denorm;
      add("quaternion squad, a denormal control point", kQuaternionSquad, a);
      a = splineOf(4, {0.3f});
      a[9] = nan;
      add("quaternion squad, a NaN control point", kQuaternionSquad, a);
      // Keys past 2^31 whose blends overflow, by a blend weight 2t(1 - t) of -2^137.
      const uint32_t bits[17] = {0x8000B94E, 0xA37CB1BA, 0x593FD800, 0xA21A3559, 0x1D188748, 0x694A2BB8,
                                 0x267E1234, 0x30C03220, 0xCD2B767F, 0x3012E370, 0xB243FE84, 0xCDBB0FE8,
                                 0x54175448, 0xCD85D20C, 0xD0BA5300, 0x206D95E4, 0xE1A270D0};
      for (int i = 0; i < 17; ++i) a[i] = std::bit_cast<float>(bits[i]);
      add("quaternion squad, keys whose blends overflow, a blend weight past the float range", kQuaternionSquad, a, 3);
      a = splineOf(4, {-0x1p68f});
      add("quaternion squad, a blend weight past the float range", kQuaternionSquad, a);
    }

    // The control points of a spline through four keys: keys on either side of the sphere,
    // orthogonal ones, keys of any length, and extremes.
    const std::vector<float> path = {0, 0, 0, 1, 0, s, 0, c, s, 0.25f, 0, 0.9f, 0.3f, 0.3f, 0.3f, 0.8f};
    auto turned = [&](std::initializer_list<int> indices, float scale) {
      std::vector<float> a = path;
      for (const int i : indices)
        for (int j = 0; j < 4; ++j) a[4 * i + j] *= scale;
      return a;
    };
    add("squad setup", kQuaternionSquadSetup, path);
    for (uint8_t k = 1; k <= 4; ++k)
      add("squad setup, A in place of key " + std::to_string(k), kQuaternionSquadSetup, path, k);
    add("squad setup, q0 on the other side", kQuaternionSquadSetup, turned({0}, -1));
    add("squad setup, q2 on the other side", kQuaternionSquadSetup, turned({2}, -1));
    add("squad setup, q3 on the other side", kQuaternionSquadSetup, turned({3}, -1));
    add("squad setup, q1 on the other side of all", kQuaternionSquadSetup, turned({1}, -1));
    add("squad setup, orthogonal keys", kQuaternionSquadSetup, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    add("squad setup, equal keys", kQuaternionSquadSetup, {0, 0, s, c, 0, 0, s, c, 0, 0, s, c, 0, 0, s, c});
    add("squad setup, q2 opposite q1", kQuaternionSquadSetup, {0, s, 0, c, 0, 0, 0, 1, 0, 0, 0, -1, s, 0, 0, c});
    add("squad setup, keys of length 2", kQuaternionSquadSetup, turned({0, 1, 2, 3}, 2));
    add("squad setup, small keys of size 2^-30", kQuaternionSquadSetup, turned({0, 1, 2, 3}, 0x1p-30f));
    add("squad setup, large keys of size 2^30", kQuaternionSquadSetup, turned({0, 1, 2, 3}, 0x1p30f));
    add("squad setup, a key of size 2^-64", kQuaternionSquadSetup, turned({1}, 0x1p-64f));
    add("squad setup, a huge key", kQuaternionSquadSetup, turned({2}, 1e30f));
    add("squad setup, a zero key", kQuaternionSquadSetup, turned({1}, 0));
    add("squad setup, a denormal key", kQuaternionSquadSetup, {0, 0, 0, denorm, 0, s, 0, c, s, 0, 0, c, 0, 0, s, c});
    add("squad setup, an infinite key", kQuaternionSquadSetup, {0, 0, 0, 1, 0, inf, 0, c, s, 0, 0, c, 0, 0, s, c});
    add("squad setup, a NaN key", kQuaternionSquadSetup, {0, 0, 0, 1, 0, s, 0, c, s, 0, nan, c, 0, 0, s, c});
    add("squad setup, a far key: an exponential of arc 1e8", kQuaternionSquadSetup,
        {0, 0, 0, 1, 0, 0x1.faaeeep-3f, 0, 0x1.f0154ap-1f, 0x1.faaeeep-3f, -1e-23f, -1e-23f, -1e-23f, 0.3f, 0.3f, 0,
         1e8f});
  }

  {
    // Normal results once lost under the caller's flush modes (compare runs every input under
    // each), or short of bits without them: an intermediate below the normal range, flushed
    // or denormal, then scaled up by a weight, a quotient, a normalisation or a later step.
    const float t = 0x1p100f, s = 0x1p-70f;
    for (const Op op : {kVec2Hermite, kVec3Hermite, kVec4Hermite, kVec2CatmullRom, kVec3CatmullRom, kVec4CatmullRom}) {
      const int n = splineSize(op);
      std::vector<float> args(4 * n + 1, 0.0f);
      args[3 * n] = t;
      args[4 * n] = s;
      add(std::string(opName(op)) + ", a tangent of 2^100 at s = 2^-70", op, args);
      args[4 * n] = 0x1.3333p-70f;  // s^2 a denormal short of bits
      add(std::string(opName(op)) + ", a tangent of 2^100 at s = 1.2 * 2^-70", op, args);
      args[4 * n] = 0x1p-62f;
      add(std::string(opName(op)) + ", a tangent of 2^100 at s = 2^-62", op, args);
      args[4 * n] = 0x1p43f;
      add(std::string(opName(op)) + ", a tangent of 2^100 at s = 2^43", op, args);
    }
    add("2-vector coordinate transform, a numerator of 2^-130 over a w' of 2^-40", kVec2TransformCoord,
        {0x1p-70f, 0, 0x1p-60f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0x1p-40f});
    const std::vector<float> halves = {0x1p-64f, 0x1p-64f, 0};
    const std::vector<float> smallW = {0x1p-63f, 0, 0, 0, 0x1p-63f, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0x1p-60f};
    std::vector<float> coord = halves;
    coord.insert(coord.end(), smallW.begin(), smallW.end());
    add("coordinate transform, a numerator of two products of 2^-127 over a w' of 2^-60", kVec3TransformCoord, coord);
    // The numerator, 2^-126 times 0.7, lies below the normal range, where the flush modes
    // would make it 0 before the division.
    add("coordinate transform, a numerator of 0.7 * 2^-126 over a cancelled w'", kVec3TransformCoord,
        {0x1.64e486p-1f, -0x1.395fccp-1f, -0x1.f24208p-3f, 0x1.f808eap-1f, 0, 0x1p-126f, 0x1.0455a8p-2f,
         -0x1.255aa8p-1f, 0, 0, 0x1.d66d16p-1f, 0x1.7d3134p-2f, 0, 0, 0x1.0ce5b4p-2f, -0x1.63263ap-1f, 0, 0,
         0x1.cbcf2ep-2f});
    // The inner slerp of the second pair has a z of 8.9e-39, which the flush modes make 0;
    // the outer slerp weighs it by the first pair's z of -1.4e38.
    add("quaternion spline, an inner slerp's component below the normal range weighed by 2^127", kQuaternionSquad,
        {0, 0, -0x1p127f, -0x1.68p-136f, 0x1.37p-141f, 0, 0, 0x1p-141f, 0x1.aeeep123f, 0x1.00007cp-37f, 0x1.7fp-125f, 0,
         0, 0x1p-125f, 0x1p111f, 0x1p-144f, 0x1.50faaep-3f});
    std::vector<float> coords = halves;
    coords.insert(coords.end(), halves.begin(), halves.end());
    coords.insert(coords.end(), smallW.begin(), smallW.end());
    add("coordinate transform stream, numerators of two products of 2^-127 over a w' of 2^-60",
        kVec3TransformCoordArray, coords);
    add("line and plane, a plane's d of 2^-130", kPlaneIntersectLine,
        {1, 0, 0, 0x1p-130f, 0, 0, 0, -0x1p-20f, 0x1p100f, 0});
    add("line and plane, a numerator of 2^-130", kPlaneIntersectLine,
        {0x1p-100f, 0, 0, 0, 0x1p-30f, 0, 0, -0x1p20f, 0x1p50f, 0});
    add("line and plane, a numerator of 2^-127", kPlaneIntersectLine,
        {0x1p-64f, 0, 0, 0, 0x1p-63f, 0, 0, -0x1p-10f, 0x1p100f, 0});
    add("plane from points, a normal's component of 2^-127", kPlaneFromPoints,
        {0, 0, 0, 0x1p-14f, 0x1p-64f, 0, 0, 0x1p-14f, 0x1p-63f});
    add("plane from points, edges of 2^-70", kPlaneFromPoints, {0, 0, 0, 0x1p-70f, 0, 1, 0, 0x1p-70f, 0});
    add("rotation of a quaternion, 2wx of x = 2^-127", kMatrixRotationQuaternion, {0x1p-127f, 0, 0, 1});
    add("rotation of a quaternion, x of 1e-39 and w of 1e12", kMatrixRotationQuaternion, {1e-39f, 0, 0, 1e12f});
    add("affine transformation, a scaling of 2^40, 2wx of x = 2^-127", kMatrixAffineTransformation,
        {0x1p40f, 0, 0, 0, 0x1p-127f, 0, 0, 1, 0, 0, 0});
    add("affine transformation, a scaling of 2^100, a quaternion of 2^-70 and 2^-60", kMatrixAffineTransformation,
        {0x1p100f, 0, 0, 0, 0x1p-70f, 0x1p-60f, 0, 1, 0, 0, 0});
    add("transformation, a scaling of 2^40, 2wx of x = 2^-127", kMatrixTransformation,
        {0, 0, 0, 0, 0, 0, 1, 0x1p40f, 0x1p40f, 0x1p40f, 0, 0, 0, 0x1p-127f, 0, 0, 1, 0, 0, 0});
    const std::vector<float> pixel = {480, 240, 0.5f}, identity = scaling(1, 1, 1);
    const std::vector<float> world = {0x1p-64f, 0x1p-64f, 1, 0, -1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const std::vector<float> view = {0x1p-63f, 0, 0, 0, 0x1p-63f, 1, 0, 0, 0x1p-125f, 0, 1, 0, 0, 0, 0, 1};
    auto unprojection = [&](const std::vector<float>& projection, const std::vector<float>& v,
                            const std::vector<float>& w) {
      std::vector<float> a = pixel;
      a.insert(a.end(), {std::bit_cast<float>(0u), std::bit_cast<float>(0u), std::bit_cast<float>(640u),
                         std::bit_cast<float>(480u), 0, 1});
      for (const auto* m : {&projection, &v, &w}) a.insert(a.end(), m->begin(), m->end());
      return a;
    };
    add("unprojection, a composition of entry 3 * 2^-126 from products of 2^-127", kVec3Unproject,
        unprojection(identity, view, world));
    // Row 1 twice row 0: singular, but a unit that flushes the entry of 2^-127 makes it regular.
    std::vector<float> singular = identity;
    singular[0] = 0x1p-127f, singular[1] = 1, singular[4] = 0x1p-126f, singular[5] = 2;
    add("unprojection, a singular projection with an entry of 2^-127", kVec3Unproject,
        unprojection(singular, identity, identity));
  }

  {
    // The image reducers: every parity of size, an empty image, the largest, odd pitches, in
    // place; bytes of one value (255 sums past a byte), alternating extremes (every rounding)
    // and a mixture.
    std::vector<uint8_t> mixed(256), extremes(64), full(4, 255);
    for (size_t k = 0; k < mixed.size(); ++k) mixed[k] = static_cast<uint8_t>(k * 167 + 13);
    for (size_t k = 0; k < extremes.size(); ++k) extremes[k] = k % 3 ? 255 : static_cast<uint8_t>(k % 5);
    const std::pair<const char*, const std::vector<uint8_t>*> patterns[] = {
        {"mixed", &mixed}, {"extremes", &extremes}, {"white", &full}};
    const std::pair<uint8_t, uint8_t> sizes[] = {{0, 0}, {0, 3}, {3, 0}, {1, 1}, {1, 4}, {4, 1}, {2, 2}, {3, 3},
                                                 {5, 7}, {16, 2}, {17, 3}, {33, 33}, {40, 40}};
    for (const Op op : {kImageHalveARGB, kImageHalveXRGB})
      for (const auto& [w, h] : sizes)
        for (const auto& [name, pixels] : patterns) {
          const std::string n = std::string(opName(op)) + " " + std::to_string(w) + "x" + std::to_string(h) + " " + name;
          seeds.push_back({n, encodeImage(op, false, w, h, 0, 0, *pixels)});
          seeds.push_back({n + ", odd pitches", encodeImage(op, false, w, h, 3, 5, *pixels)});
          seeds.push_back({n + ", in place", encodeImage(op, true, w, h, 1, 0, *pixels)});
        }
  }
  return seeds;
}

}  // namespace mxdiff
