// x87 routines of the vector operations.
#include <cmath>

#include "mxExact.h"
#include "mxRange.h"
#include "mxTable.h"
#include "mxX87.h"

namespace mx::x87 {

namespace {

using F = float;

// v * M in double precision, and the magnitudes of each sum's terms (infinite or NaN where a
// term is not finite).
struct Sums {
  double r[4], terms[4];
};
Sums transform4(const float v[4], const MXMATRIX* m) {
  Sums s;
  for (int c = 0; c < 4; ++c) {
    double t[4];
    for (int k = 0; k < 4; ++k) t[k] = static_cast<double>(v[k]) * m->m[k][c];
    s.r[c] = t[0] + t[1] + t[2] + t[3];
    s.terms[c] = std::fabs(t[0]) + std::fabs(t[1]) + std::fabs(t[2]) + std::fabs(t[3]);
  }
  return s;
}

// (v0, v1, v2, v3) * M, the first N columns.
template <int N>
void transformed(float* out, const float v[4], const MXMATRIX* m) {
  for (int c = 0; c < N; ++c) out[c] = exact::dot4(v, &m->m[0][c], 4);
}

// The quotients of the first N columns of v * M by the fourth. The 3-vector's coordinate
// transform (kNearOne) does not divide where w' rounds to within 2^-23 of 1, and multiplies by
// the reciprocal; the 2-vector's divides. The sums are divided as they stand: rounded to
// single precision first, a numerator or a w' below the normal range would be 0 under the
// caller's flush-to-zero mode, and the quotient (which the other sets leave to this routine
// there) lost or infinite.
template <int N, bool kNearOne>
void divided(float* out, const float v[4], const MXMATRIX* m) {
  const Sums s = transform4(v, m);
  bool lost = false;
  for (int c = 0; c < 4; ++c) lost |= exact::cancelled(s.r[c], s.terms[c]);
  const bool undivided = kNearOne && nearEqual(static_cast<F>(s.r[3]), 1.0f);
  const double rw = 1.0 / s.r[3];
  double q[N];
  for (int c = 0; c < N; ++c) {
    const double quotient = kNearOne ? s.r[c] * rw : s.r[c] / s.r[3];
    q[c] = undivided ? s.r[c] : quotient;
    lost |= exact::nearFloatMax(quotient);
    // Undivided, the numerator and the quotient (within 2^-22 of each other) may lie on either
    // side of the largest float, where the quotient decides (exact::quotients).
    if (undivided)
      lost |= exact::nearFloatMax(s.r[c]) ||
              (std::fabs(s.r[c]) > exact::kFloatMax) != (std::fabs(quotient) > exact::kFloatMax);
  }
  // Only where every term is finite: otherwise the double-precision sums' infinities and NaNs
  // stand.
  if (lost && std::isfinite(s.terms[0] + s.terms[1] + s.terms[2] + s.terms[3])) [[unlikely]] {
    const exact::Products numerators[3] = {{v, &m->m[0][0], 4, 4}, {v, &m->m[0][1], 4, 4}, {v, &m->m[0][2], 4, 4}};
    exact::quotients(out, numerators, N, {v, &m->m[0][3], 4, 4}, kNearOne);
    return;
  }
  for (int c = 0; c < N; ++c) out[c] = static_cast<F>(q[c]);
}

// Hermite basis at s, applied to the four inputs component by component.
template <typename V, int N>
V* hermite(V* out, const V* v1, const V* t1, const V* v2, const V* t2, float s) {
  if (!out || !v1 || !t1 || !v2 || !t2) return nullptr;
  const double sd = s, s2 = sd * sd, s3 = s2 * sd;
  const double h1 = 2 * s3 - 3 * s2 + 1, h2 = s3 - 2 * s2 + sd, h3 = -2 * s3 + 3 * s2, h4 = s3 - s2;
  const float* a = reinterpret_cast<const float*>(v1);
  const float* b = reinterpret_cast<const float*>(t1);
  const float* c = reinterpret_cast<const float*>(v2);
  const float* d = reinterpret_cast<const float*>(t2);
  double r[N];
  for (int i = 0; i < N; ++i) r[i] = h1 * a[i] + h2 * b[i] + h3 * c[i] + h4 * d[i];
  float* o = reinterpret_cast<float*>(out);
  for (int i = 0; i < N; ++i) o[i] = static_cast<F>(r[i]);
  return out;
}

template <typename V, int N>
V* catmullRom(V* out, const V* v0, const V* v1, const V* v2, const V* v3, float s) {
  if (!out || !v0 || !v1 || !v2 || !v3) return nullptr;
  const double sd = s, s2 = sd * sd, s3 = s2 * sd;
  const double k0 = -s3 + 2 * s2 - sd, k1 = 3 * s3 - 5 * s2 + 2, k2 = -3 * s3 + 4 * s2 + sd, k3 = s3 - s2;
  const float* a = reinterpret_cast<const float*>(v0);
  const float* b = reinterpret_cast<const float*>(v1);
  const float* c = reinterpret_cast<const float*>(v2);
  const float* d = reinterpret_cast<const float*>(v3);
  double r[N];
  for (int i = 0; i < N; ++i) r[i] = 0.5 * (k0 * a[i] + k1 * b[i] + k2 * c[i] + k3 * d[i]);
  float* o = reinterpret_cast<float*>(out);
  for (int i = 0; i < N; ++i) o[i] = static_cast<F>(r[i]);
  return out;
}

template <typename V, int N>
V* baryCentric(V* out, const V* v1, const V* v2, const V* v3, float f, float g) {
  if (!out || !v1 || !v2 || !v3) return nullptr;
  const float* a = reinterpret_cast<const float*>(v1);
  const float* b = reinterpret_cast<const float*>(v2);
  const float* c = reinterpret_cast<const float*>(v3);
  double r[N];
  for (int i = 0; i < N; ++i) r[i] = a[i] + static_cast<double>(f) * (b[i] - static_cast<double>(a[i])) +
                                     static_cast<double>(g) * (c[i] - static_cast<double>(a[i]));
  float* o = reinterpret_cast<float*>(out);
  for (int i = 0; i < N; ++i) o[i] = static_cast<F>(r[i]);
  return out;
}

}  // namespace

MXVECTOR4* MXVec2Transform(MXVECTOR4* out, const MXVECTOR2* v, const MXMATRIX* m) {
  if (!out || !v || !m) return nullptr;
  const float p[4] = {v->x, v->y, 0, 1};
  float r[4];
  transformed<4>(r, p, m);
  *out = {r[0], r[1], r[2], r[3]};
  return out;
}

MXVECTOR4* MXVec3Transform(MXVECTOR4* out, const MXVECTOR3* v, const MXMATRIX* m) {
  if (!out || !v || !m) return nullptr;
  const float p[4] = {v->x, v->y, v->z, 1};
  float r[4];
  transformed<4>(r, p, m);
  *out = {r[0], r[1], r[2], r[3]};
  return out;
}

MXVECTOR4* MXVec4Transform(MXVECTOR4* out, const MXVECTOR4* v, const MXMATRIX* m) {
  if (!out || !v || !m) return nullptr;
  const float p[4] = {v->x, v->y, v->z, v->w};
  float r[4];
  transformed<4>(r, p, m);
  *out = {r[0], r[1], r[2], r[3]};
  return out;
}

MXVECTOR2* MXVec2TransformNormal(MXVECTOR2* out, const MXVECTOR2* v, const MXMATRIX* m) {
  if (!out || !v || !m) return nullptr;
  const float p[4] = {v->x, v->y, 0, 0};
  float r[2];
  transformed<2>(r, p, m);
  *out = {r[0], r[1]};
  return out;
}

MXVECTOR3* MXVec3TransformNormal(MXVECTOR3* out, const MXVECTOR3* v, const MXMATRIX* m) {
  if (!out || !v || !m) return nullptr;
  const float p[4] = {v->x, v->y, v->z, 0};
  float r[3];
  transformed<3>(r, p, m);
  *out = {r[0], r[1], r[2]};
  return out;
}

MXVECTOR2* MXVec2TransformCoord(MXVECTOR2* out, const MXVECTOR2* v, const MXMATRIX* m) {
  if (!out || !v || !m) return nullptr;
  const float p[4] = {v->x, v->y, 0, 1};
  float r[2];
  divided<2, false>(r, p, m);
  *out = {r[0], r[1]};
  return out;
}

MXVECTOR3* MXVec3TransformCoord(MXVECTOR3* out, const MXVECTOR3* v, const MXMATRIX* m) {
  if (!out || !v || !m) return nullptr;
  const float p[4] = {v->x, v->y, v->z, 1};
  float r[3];
  divided<3, true>(r, p, m);
  *out = {r[0], r[1], r[2]};
  return out;
}

MXVECTOR3* MXVec3Normalize(MXVECTOR3* out, const MXVECTOR3* v) {
  if (!out || !v) return nullptr;
  const double x = v->x, y = v->y, z = v->z;
  const double sum = x * x + y * y + z * z;
  const F sq = static_cast<F>(sum);
  // A squared length that single precision rounds to 0 (in the caller's rounding mode) has no
  // direction. One the flush-to-zero mode alone makes 0 has, and is scaled below.
  if (std::nearbyint(sum * 0x1p149) == 0.0) {
    *out = {0.0f, 0.0f, 0.0f};
    return out;
  }
  if (std::fabs(static_cast<double>(sq) - 1.0) <= 1e-5) {
    *out = {v->x, v->y, v->z};
    return out;
  }
  // The table's bit arithmetic needs a normal, finite squared length: a denormal one or one
  // past single precision is brought into range by scaling the vector by a power of two,
  // exactly, first (2^86 lifts the smallest sum of squares, 2^-298, to 2^-126: a mode that
  // rounds up keeps any of them from being 0; 2^-96 lowers the largest to 2^66).
  double s = 1.0;
  if (sq < 0x1p-126f) s = 0x1p86;
  else if (sum > 0x1.fffffep127) s = 0x1p-96;  // infinite, or the largest float rounding toward 0
  const double k = chordRsqrt(static_cast<F>(x * x * s * s + y * y * s * s + z * z * s * s)) * s;
  *out = {static_cast<F>(x * k), static_cast<F>(y * k), static_cast<F>(z * k)};
  return out;
}

MXVECTOR4* MXVec4Normalize(MXVECTOR4* out, const MXVECTOR4* v) {
  if (!out || !v) return nullptr;
  const double x = v->x, y = v->y, z = v->z, w = v->w;
  const double sq = x * x + y * y + z * z + w * w;
  if (nearEqual(static_cast<F>(sq), 1.0f)) {
    *out = {v->x, v->y, v->z, v->w};
    return out;
  }
  if (!(static_cast<F>(sq) > 0x1p-126f)) {
    *out = {0.0f, 0.0f, 0.0f, 0.0f};
    return out;
  }
  const double k = 1.0 / std::sqrt(sq);
  *out = {static_cast<F>(x * k), static_cast<F>(y * k), static_cast<F>(z * k), static_cast<F>(w * k)};
  return out;
}

MXVECTOR2* MXVec2Normalize(MXVECTOR2* out, const MXVECTOR2* v) {
  if (!out || !v) return nullptr;
  const double x = v->x, y = v->y;
  const double sq = x * x + y * y;
  if (sq == 0.0) {
    *out = {0.0f, 0.0f};
    return out;
  }
  const double k = 1.0 / std::sqrt(sq);
  *out = {static_cast<F>(x * k), static_cast<F>(y * k)};
  return out;
}

MXVECTOR4* MXVec4Cross(MXVECTOR4* out, const MXVECTOR4* v1, const MXVECTOR4* v2, const MXVECTOR4* v3) {
  if (!out || !v1 || !v2 || !v3) return nullptr;
  const double a = static_cast<double>(v2->x) * v3->y - static_cast<double>(v2->y) * v3->x;
  const double b = static_cast<double>(v2->x) * v3->z - static_cast<double>(v2->z) * v3->x;
  const double c = static_cast<double>(v2->x) * v3->w - static_cast<double>(v2->w) * v3->x;
  const double d = static_cast<double>(v2->y) * v3->z - static_cast<double>(v2->z) * v3->y;
  const double e = static_cast<double>(v2->y) * v3->w - static_cast<double>(v2->w) * v3->y;
  const double f = static_cast<double>(v2->z) * v3->w - static_cast<double>(v2->w) * v3->z;
  const double x = v1->y * f - v1->z * e + v1->w * d;
  const double y = -v1->x * f + v1->z * c - v1->w * b;
  const double z = v1->x * e - v1->y * c + v1->w * a;
  const double w = -v1->x * d + v1->y * b - v1->z * a;
  *out = {static_cast<F>(x), static_cast<F>(y), static_cast<F>(z), static_cast<F>(w)};
  return out;
}

namespace {

// The routines a projection composes with: the table's (the selected set's) or this set's.
struct Composition {
  MXMATRIX* (*multiply)(MXMATRIX*, const MXMATRIX*, const MXMATRIX*);
  MXMATRIX* (*inverse)(MXMATRIX*, float*, const MXMATRIX*);
  MXVECTOR3* (*transformCoord)(MXVECTOR3*, const MXVECTOR3*, const MXMATRIX*);
};
const Composition kSelected = {&mx::table::MXMatrixMultiply, &mx::table::MXMatrixInverse, &mx::table::MXVec3TransformCoord};
const Composition kOwn = {&x87::MXMatrixMultiply, &x87::MXMatrixInverse, &x87::MXVec3TransformCoord};

// The point in normalised device coordinates; false when it overflowed (infinity, or the
// largest float under the directed rounding modes) or is NaN.
bool projected(MXVECTOR3* p, const MXVECTOR3* v, const MXMATRIX* projection, const MXMATRIX* view,
               const MXMATRIX* world, const Composition& with) {
  MXMATRIX m;
  with.multiply(&m, world, view);
  with.multiply(&m, &m, projection);
  with.transformCoord(p, v, &m);
  return range::belowFloatMax(&p->x, 3);
}

MXVECTOR3* toViewport(MXVECTOR3* out, const MXVECTOR3& p, const MXVIEWPORT* vp) {
  const double halfW = vp->Width * 0.5, halfH = vp->Height * 0.5;
  *out = {static_cast<F>(vp->X + (1.0 + p.x) * halfW), static_cast<F>(vp->Y + (1.0 - p.y) * halfH),
          static_cast<F>(vp->MinZ + p.z * (static_cast<double>(vp->MaxZ) - vp->MinZ))};
  return out;
}

// The inverse of the composed matrix; false when it is null, or it or the product
// overflowed or is NaN.
bool unprojection(MXMATRIX* m, const MXMATRIX* projection, const MXMATRIX* view, const MXMATRIX* world,
                  const Composition& with) {
  with.multiply(m, world, view);
  with.multiply(m, m, projection);
  return range::belowFloatMax(&m->m[0][0], 16) && with.inverse(m, nullptr, m) && range::belowFloatMax(&m->m[0][0], 16);
}

MXVECTOR3 fromViewport(const MXVECTOR3* v, const MXVIEWPORT* vp) {
  return {
      static_cast<F>((v->x - static_cast<double>(vp->X)) * 2.0 / vp->Width - 1.0),
      static_cast<F>(1.0 - (v->y - static_cast<double>(vp->Y)) * 2.0 / vp->Height),
      static_cast<F>((v->z - static_cast<double>(vp->MinZ)) / (static_cast<double>(vp->MaxZ) - vp->MinZ)),
  };
}

}  // namespace

MXVECTOR3* projectByOwnRoutines(MXVECTOR3* out, const MXVECTOR3* v, const MXVIEWPORT* vp, const MXMATRIX* projection,
                                const MXMATRIX* view, const MXMATRIX* world) {
  MXVECTOR3 p{};
  projected(&p, v, projection, view, world, kOwn);
  return toViewport(out, p, vp);
}

MXVECTOR3* MXVec3Project(MXVECTOR3* out, const MXVECTOR3* v, const MXVIEWPORT* vp, const MXMATRIX* projection,
                         const MXMATRIX* view, const MXMATRIX* world) {
  if (!out || !v || !vp || !projection || !view || !world) return nullptr;
  MXVECTOR3 p{};
  if (!range::fastComposition(&world->m[0][0], &view->m[0][0], &projection->m[0][0]) ||
      !projected(&p, v, projection, view, world, kSelected)) [[unlikely]]
    return projectByOwnRoutines(out, v, vp, projection, view, world);
  return toViewport(out, p, vp);
}

MXVECTOR3* unprojectByOwnRoutines(MXVECTOR3* out, const MXVECTOR3* v, const MXVIEWPORT* vp, const MXMATRIX* projection,
                                  const MXMATRIX* view, const MXMATRIX* world) {
  MXMATRIX m;
  x87::MXMatrixMultiply(&m, world, view);
  x87::MXMatrixMultiply(&m, &m, projection);
  if (!x87::MXMatrixInverse(&m, nullptr, &m)) return nullptr;
  const MXVECTOR3 ndc = fromViewport(v, vp);
  return x87::MXVec3TransformCoord(out, &ndc, &m);
}

MXVECTOR3* MXVec3Unproject(MXVECTOR3* out, const MXVECTOR3* v, const MXVIEWPORT* vp,
                           const MXMATRIX* projection, const MXMATRIX* view, const MXMATRIX* world) {
  if (!out || !v || !vp || !projection || !view || !world) return nullptr;
  MXMATRIX m;
  if (!range::fastComposition(&world->m[0][0], &view->m[0][0], &projection->m[0][0]) ||
      !unprojection(&m, projection, view, world, kSelected)) [[unlikely]]
    return unprojectByOwnRoutines(out, v, vp, projection, view, world);
  const MXVECTOR3 ndc = fromViewport(v, vp);
  return mx::table::MXVec3TransformCoord(out, &ndc, &m);
}

#include "mxSplineEntries.inl"

}  // namespace mx::x87
