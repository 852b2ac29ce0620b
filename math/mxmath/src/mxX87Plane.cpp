// x87 routines of the plane operations.
#include <cmath>

#include "mxExact.h"
#include "mxTable.h"
#include "mxX87.h"

namespace mx::x87 {

using F = float;

MXPLANE* MXPlaneFromPointNormal(MXPLANE* out, const MXVECTOR3* point, const MXVECTOR3* normal) {
  if (!out || !point || !normal) return nullptr;
  const double d = -(static_cast<double>(point->x) * normal->x + static_cast<double>(point->y) * normal->y +
                     static_cast<double>(point->z) * normal->z);
  *out = {normal->x, normal->y, normal->z, static_cast<F>(d)};
  return out;
}

MXPLANE* MXPlaneFromPoints(MXPLANE* out, const MXVECTOR3* v1, const MXVECTOR3* v2, const MXVECTOR3* v3) {
  if (!out || !v1 || !v2 || !v3) return nullptr;
  const double ax = static_cast<double>(v2->x) - v1->x, ay = static_cast<double>(v2->y) - v1->y,
               az = static_cast<double>(v2->z) - v1->z;
  const double bx = static_cast<double>(v3->x) - v1->x, by = static_cast<double>(v3->y) - v1->y,
               bz = static_cast<double>(v3->z) - v1->z;
  double cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
  // The normal's direction is all that counts: scaled by a power of two (exactly) so that its
  // largest component is near 1, it neither overflows nor underflows single precision.
  const double largest = std::fmax(std::fabs(cx), std::fmax(std::fabs(cy), std::fabs(cz)));
  if (largest > 0 && std::isfinite(largest)) {
    int e;
    std::frexp(largest, &e);
    cx = std::ldexp(cx, -e), cy = std::ldexp(cy, -e), cz = std::ldexp(cz, -e);
  }
  const MXVECTOR3 cross = {static_cast<F>(cx), static_cast<F>(cy), static_cast<F>(cz)};
  const MXVECTOR3 p = *v1;
  MXVECTOR3 n;
  mx::table::MXVec3Normalize(&n, &cross);
  const double d = -(static_cast<double>(p.x) * n.x + static_cast<double>(p.y) * n.y +
                     static_cast<double>(p.z) * n.z);
  *out = {n.x, n.y, n.z, static_cast<F>(d)};
  return out;
}

MXPLANE* MXPlaneNormalize(MXPLANE* out, const MXPLANE* p) {
  if (!out || !p) return nullptr;
  const double a = p->a, b = p->b, c = p->c, d = p->d;
  const double len = std::sqrt(a * a + b * b + c * c);
  if (len == 0.0) {
    *out = {0.0f, 0.0f, 0.0f, 0.0f};
    return out;
  }
  const double k = 1.0 / len;
  *out = {static_cast<F>(a * k), static_cast<F>(b * k), static_cast<F>(c * k), static_cast<F>(d * k)};
  return out;
}

MXVECTOR3* MXPlaneIntersectLine(MXVECTOR3* out, const MXPLANE* p, const MXVECTOR3* v1, const MXVECTOR3* v2) {
  if (!out || !p || !v1 || !v2) return nullptr;
  // The point is (a (n.b + d) - b (n.a + d)) / (n.b - n.a) for a = v1 and b = v2, each part
  // in double precision where it holds the float: its sums clear of their rounding error, the
  // result clear of the largest float. Otherwise the exact sums decide, and the line is
  // parallel (null) only where the exact denominator is 0.
  const double n[3] = {p->a, p->b, p->c}, a[3] = {v1->x, v1->y, v1->z}, b[3] = {v2->x, v2->y, v2->z};
  double atA = p->d, atB = p->d, termsA = std::fabs(atA), termsB = termsA;
  for (int i = 0; i < 3; ++i) {
    atA += n[i] * a[i], termsA += std::fabs(n[i] * a[i]);
    atB += n[i] * b[i], termsB += std::fabs(n[i] * b[i]);
  }
  if (std::isfinite(termsA + termsB)) {
    const double den = atB - atA;
    bool lost = den == 0 || exact::cancelled(den, termsA + termsB);
    double x[3];
    for (int i = 0; i < 3; ++i) {
      const double num = a[i] * atB - b[i] * atA;
      x[i] = num / den;
      lost |= exact::cancelled(num, std::fabs(a[i]) * termsB + std::fabs(b[i]) * termsA) || exact::nearFloatMax(x[i]);
    }
    if (lost) [[unlikely]]
      return exact::intersection(out, p, v1, v2) ? out : nullptr;
    *out = {static_cast<F>(x[0]), static_cast<F>(x[1]), static_cast<F>(x[2])};
    return out;
  }
  // An infinite or NaN argument: the step from the first point in double precision, whose
  // infinities and NaNs every set gives.
  const double dx = static_cast<double>(v2->x) - v1->x, dy = static_cast<double>(v2->y) - v1->y,
               dz = static_cast<double>(v2->z) - v1->z;
  const double denom = p->a * dx + p->b * dy + p->c * dz;
  if (denom == 0.0) return nullptr;
  const double t = -(p->a * static_cast<double>(v1->x) + p->b * static_cast<double>(v1->y) +
                     p->c * static_cast<double>(v1->z) + p->d) /
                   denom;
  *out = {static_cast<F>(v1->x + t * dx), static_cast<F>(v1->y + t * dy), static_cast<F>(v1->z + t * dz)};
  return out;
}

MXPLANE* MXPlaneTransform(MXPLANE* out, const MXPLANE* p, const MXMATRIX* m) {
  if (!out || !p || !m) return nullptr;
  const float v[4] = {p->a, p->b, p->c, p->d};
  float r[4];
  for (int c = 0; c < 4; ++c) r[c] = exact::dot4(v, &m->m[0][c], 4);
  *out = {r[0], r[1], r[2], r[3]};
  return out;
}

}  // namespace mx::x87
