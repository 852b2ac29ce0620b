// x87 routines of the quaternion operations.
#include <cmath>

#include "mxExact.h"
#include "mxTable.h"
#include "mxX87.h"

namespace mx::x87 {

namespace {

using F = float;

// Holds a quaternion in double precision, so that each routine's sums and products round only
// once, when the result is stored.
struct Q {
  double x, y, z, w;
};

Q load(const MXQUATERNION* q) { return {q->x, q->y, q->z, q->w}; }

// Rounds each component to single precision once, so the result gets exactly one float rounding
// per component.
MXQUATERNION store(const Q& q) {
  return {static_cast<F>(q.x), static_cast<F>(q.y), static_cast<F>(q.z), static_cast<F>(q.w)};
}

// Below this distance from 1 the cosine of the arc, slerp blends linearly: the sine of the
// arc is too small to divide by.
constexpr double kSlerpLinear = 1e-6;

}  // namespace

MXQUATERNION* MXQuaternionMultiply(MXQUATERNION* out, const MXQUATERNION* q1, const MXQUATERNION* q2) {
  if (!out || !q1 || !q2) return nullptr;
  // The rotation q1 followed by q2 is the Hamilton product q2 * q1: q1 as a row times the
  // matrix of q2, whose columns are q2's components signed and in another order.
  const float a[4] = {q1->x, q1->y, q1->z, q1->w}, x = q2->x, y = q2->y, z = q2->z, w = q2->w;
  // Row k holds the coefficients of a[k], and column c yields output c; for example, column 3
  // gives w = -x1·x - y1·y - z1·z + w1·w, the scalar part of q2 * q1.
  const float m[4][4] = {{w, z, -y, -x}, {-z, w, x, -y}, {y, -x, w, -z}, {x, y, z, w}};
  *out = {exact::dot4(a, &m[0][0], 4), exact::dot4(a, &m[0][1], 4), exact::dot4(a, &m[0][2], 4),
          exact::dot4(a, &m[0][3], 4)};
  return out;
}

MXQUATERNION* MXQuaternionNormalize(MXQUATERNION* out, const MXQUATERNION* q) {
  if (!out || !q) return nullptr;
  const Q a = load(q);
  const double sq = a.x * a.x + a.y * a.y + a.z * a.z + a.w * a.w;
  // A squared length that rounds to within 2^-23 of 1 returns the input unchanged, so a unit
  // quaternion keeps its exact bits.
  if (nearEqual(static_cast<F>(sq), 1.0f)) {
    *out = *q;
    return out;
  }
  // The negated comparison also catches NaN; any squared length at or below the smallest normal
  // float 2^-126 gives all zeros.
  if (!(static_cast<F>(sq) > 0x1p-126f)) {
    *out = {0.0f, 0.0f, 0.0f, 0.0f};
    return out;
  }
  const double k = 1.0 / std::sqrt(sq);
  *out = store({a.x * k, a.y * k, a.z * k, a.w * k});
  return out;
}

void MXQuaternionToAxisAngle(const MXQUATERNION* q, MXVECTOR3* axis, float* angle) {
  if (!q) return;
  const Q a = load(q);
  const double sq = a.x * a.x + a.y * a.y + a.z * a.z + a.w * a.w;
  // A squared length at or below 2^-126, or NaN, reports the x axis with angle 0.
  if (!(static_cast<F>(sq) > 0x1p-126f)) {
    if (axis) *axis = {1.0f, 0.0f, 0.0f};
    if (angle) *angle = 0.0f;
    return;
  }
  const double k = 1.0 / std::sqrt(sq);
  // The angle uses the raw w, not w scaled by k, clamped to [-1, 1] so that acos stays defined;
  // for example, w = 0.5 gives 2·acos(0.5) = 2π/3.
  const double w = std::fmax(-1.0, std::fmin(1.0, a.w));
  if (axis) *axis = {static_cast<F>(a.x * k), static_cast<F>(a.y * k), static_cast<F>(a.z * k)};
  if (angle) *angle = static_cast<F>(2.0 * std::acos(w));
}

MXQUATERNION* MXQuaternionRotationMatrix(MXQUATERNION* out, const MXMATRIX* m) {
  if (!out || !m) return nullptr;
  double a[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) a[r][c] = m->m[r][c];
  const double trace = a[0][0] + a[1][1] + a[2][2];
  Q q;
  // The branch picks the largest of 4w, 4x, 4y or 4z as the divisor s, so no division is by a
  // small number; the identity has trace 3, so s = 4, w = 1 and x = y = z = 0.
  if (trace > 0) {
    const double s = 2.0 * std::sqrt(trace + 1.0);  // 4w
    q = {(a[1][2] - a[2][1]) / s, (a[2][0] - a[0][2]) / s, (a[0][1] - a[1][0]) / s, 0.25 * s};
  } else if (a[0][0] >= a[1][1] && a[0][0] >= a[2][2]) {
    const double s = 2.0 * std::sqrt(1.0 + a[0][0] - a[1][1] - a[2][2]);  // 4x
    q = {0.25 * s, (a[0][1] + a[1][0]) / s, (a[0][2] + a[2][0]) / s, (a[1][2] - a[2][1]) / s};
  } else if (a[1][1] >= a[2][2]) {
    const double s = 2.0 * std::sqrt(1.0 + a[1][1] - a[0][0] - a[2][2]);  // 4y
    q = {(a[0][1] + a[1][0]) / s, 0.25 * s, (a[1][2] + a[2][1]) / s, (a[2][0] - a[0][2]) / s};
  } else {
    const double s = 2.0 * std::sqrt(1.0 + a[2][2] - a[0][0] - a[1][1]);  // 4z
    q = {(a[0][2] + a[2][0]) / s, (a[1][2] + a[2][1]) / s, 0.25 * s, (a[0][1] - a[1][0]) / s};
  }
  *out = store(q);
  return out;
}

MXQUATERNION* MXQuaternionRotationYawPitchRoll(MXQUATERNION* out, float yaw, float pitch, float roll) {
  if (!out) return nullptr;
  const double hy = yaw * 0.5, hp = pitch * 0.5, hr = roll * 0.5;
  const double cy = cosNearest(hy), sy = sinNearest(hy);
  const double cp = cosNearest(hp), sp = sinNearest(hp);
  const double cr = cosNearest(hr), sr = sinNearest(hr);
  *out = store({cr * cy * sp + sr * sy * cp, cr * sy * cp - sr * cy * sp, sr * cy * cp - cr * sy * sp,
                cr * cy * cp + sr * sy * sp});
  return out;
}

MXQUATERNION* MXQuaternionRotationAxis(MXQUATERNION* out, const MXVECTOR3* axis, float angle) {
  if (!out || !axis) return nullptr;
  MXVECTOR3 n;
  mx::table::MXVec3Normalize(&n, axis);
  const double h = angle * 0.5;
  const double s = sinNearest(h);
  *out = store({n.x * s, n.y * s, n.z * s, cosNearest(h)});
  return out;
}

MXQUATERNION* MXQuaternionSlerp(MXQUATERNION* out, const MXQUATERNION* q1, const MXQUATERNION* q2, float t) {
  if (!out || !q1 || !q2) return nullptr;
  const Q a = load(q1);
  Q b = load(q2);
  double cosArc = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  // A negative dot product flips q2 to its equal rotation on the near side, so the blend takes the
  // shorter arc.
  if (cosArc < 0) {
    b = {-b.x, -b.y, -b.z, -b.w};
    cosArc = -cosArc;
  }
  double k1, k2;
  if (1.0 - cosArc < kSlerpLinear) {
    k1 = 1.0 - t;
    k2 = t;
  } else {
    // The fmin keeps acos defined when rounding pushes cosArc just past 1. For t = 0.5 and cosArc
    // = 0, arc = π/2 and k1 = k2 = sin(π/4) ≈ 0.7071.
    const double arc = std::acos(std::fmin(1.0, cosArc));
    const double inv = 1.0 / sinNearest(arc);
    k1 = sinNearest((1.0 - t) * arc) * inv;
    k2 = sinNearest(t * arc) * inv;
  }
  *out = store({k1 * a.x + k2 * b.x, k1 * a.y + k2 * b.y, k1 * a.z + k2 * b.z, k1 * a.w + k2 * b.w});
  return out;
}

MXQUATERNION* MXQuaternionBaryCentric(MXQUATERNION* out, const MXQUATERNION* q1, const MXQUATERNION* q2,
                                      const MXQUATERNION* q3, float f, float g) {
  if (!out || !q1 || !q2 || !q3) return nullptr;
  // The sum f + g is formed in double and rounded once. With f = g = 0.25, s = 0.5: both edges are
  // slerped at 0.5, then blended at g/s = 0.5.
  const F s = static_cast<F>(static_cast<double>(f) + g);
  if (nearEqual(s, 0.0f)) {
    *out = *q1;
    return out;
  }
  MXQUATERNION a, b;
  mx::table::MXQuaternionSlerp(&a, q1, q2, s);
  mx::table::MXQuaternionSlerp(&b, q1, q3, s);
  return mx::table::MXQuaternionSlerp(out, &a, &b, static_cast<F>(g / static_cast<double>(s)));
}

MXQUATERNION* MXQuaternionSquad(MXQUATERNION* out, const MXQUATERNION* q1, const MXQUATERNION* a,
                                const MXQUATERNION* b, const MXQUATERNION* c, float t) {
  if (!out || !q1 || !a || !b || !c) return nullptr;
  MXQUATERNION s1, s2;
  mx::table::MXQuaternionSlerp(&s1, q1, c, t);
  mx::table::MXQuaternionSlerp(&s2, a, b, t);
  // The inner weight 2t(1 - t) is 0 at t = 0 and t = 1, so the ends are slerp(q1, c, t) alone; it
  // peaks at 0.5 when t = 0.5.
  return mx::table::MXQuaternionSlerp(out, &s1, &s2, static_cast<F>(2.0 * t * (1.0 - t)));
}

MXQUATERNION* MXQuaternionInverse(MXQUATERNION* out, const MXQUATERNION* q) {
  if (!out || !q) return nullptr;
  const Q a = load(q);
  const double sq = a.x * a.x + a.y * a.y + a.z * a.z + a.w * a.w;
  // A squared norm at or below 2^-63, or NaN, gives all zeros; otherwise the result is the
  // conjugate over the squared norm, so (0, 0, 0, 2) gives (0, 0, 0, 0.5).
  if (!(static_cast<F>(sq) > 0x1p-63f)) {
    *out = {0.0f, 0.0f, 0.0f, 0.0f};
    return out;
  }
  const double k = 1.0 / sq;
  *out = store({-a.x * k, -a.y * k, -a.z * k, a.w * k});
  return out;
}

void MXQuaternionSquadSetup(MXQUATERNION* aOut, MXQUATERNION* bOut, MXQUATERNION* cOut, const MXQUATERNION* pq0,
                            const MXQUATERNION* pq1, const MXQUATERNION* pq2, const MXQUATERNION* pq3) {
  if (!aOut || !bOut || !cOut || !pq0 || !pq1 || !pq2 || !pq3) return;
  auto dot = [](const MXQUATERNION& a, const MXQUATERNION& b) {
    return static_cast<double>(a.x) * b.x + static_cast<double>(a.y) * b.y + static_cast<double>(a.z) * b.z +
           static_cast<double>(a.w) * b.w;
  };
  auto negate = [](const MXQUATERNION& q) { return MXQUATERNION{-q.x, -q.y, -q.z, -q.w}; };
  // Each neighbour on the same side of the sphere as the key before it.
  const MXQUATERNION q1 = *pq1;
  // The three alignments run in order: each neighbour is tested against the already-aligned key
  // before it, so q3's sign follows q2's chosen sign.
  const MXQUATERNION q0 = dot(*pq0, q1) < 0 ? negate(*pq0) : *pq0;
  const MXQUATERNION q2 = dot(q1, *pq2) < 0 ? negate(*pq2) : *pq2;
  const MXQUATERNION q3 = dot(q2, *pq3) < 0 ? negate(*pq3) : *pq3;
  // The Hamilton product p * q is the rotation q followed by p: Multiply(q, p).
  auto control = [](const MXQUATERNION& qi, const MXQUATERNION& prev, const MXQUATERNION& next) {
    MXQUATERNION inv, toNext, toPrev, lnNext, lnPrev, e;
    mx::table::MXQuaternionInverse(&inv, &qi);
    // Per the rule above, Multiply(next, inv) is the Hamilton product inv * next, the step from qi
    // to next; the result r below is qi * e.
    mx::table::MXQuaternionMultiply(&toNext, &next, &inv);
    mx::table::MXQuaternionMultiply(&toPrev, &prev, &inv);
    mx::table::MXQuaternionLn(&lnNext, &toNext);
    mx::table::MXQuaternionLn(&lnPrev, &toPrev);
    const MXQUATERNION sum = {static_cast<F>(-0.25 * (static_cast<double>(lnNext.x) + lnPrev.x)),
                              static_cast<F>(-0.25 * (static_cast<double>(lnNext.y) + lnPrev.y)),
                              static_cast<F>(-0.25 * (static_cast<double>(lnNext.z) + lnPrev.z)), 0.0f};
    mx::table::MXQuaternionExp(&e, &sum);
    MXQUATERNION r;
    mx::table::MXQuaternionMultiply(&r, &e, &qi);
    return r;
  };
  // Outputs are a, the control point of q1; b, that of q2; and c, the aligned q2. Only the aligned
  // keys feed them.
  const MXQUATERNION a = control(q1, q0, q2);
  const MXQUATERNION b = control(q2, q1, q3);
  *aOut = a;
  *bOut = b;
  *cOut = q2;
}

MXQUATERNION* MXQuaternionLn(MXQUATERNION* out, const MXQUATERNION* q) {
  if (!out || !q) return nullptr;
  const Q a = load(q);
  const double w = std::fmax(-1.0, std::fmin(1.0, a.w));
  const double arc = std::acos(w);
  const double s = sinNearest(arc);
  // The log uses acos of the raw, clamped w and scales the vector part by arc/sin(arc). When sin
  // is below 1e-12, the scale is 1, so (0, 0, 0, 1) gives (0, 0, 0, 0), while (1, 0, 0, 0) gives
  // (π/2, 0, 0, 0).
  const double k = s > 1e-12 ? arc / s : 1.0;
  *out = store({a.x * k, a.y * k, a.z * k, 0.0});
  return out;
}

MXQUATERNION* MXQuaternionExp(MXQUATERNION* out, const MXQUATERNION* q) {
  if (!out || !q) return nullptr;
  const Q a = load(q);
  const double arc = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
  // The input w is ignored and arc is the vector length. (π/2, 0, 0, 0) scales by sin(π/2)/(π/2),
  // giving x = 1 and w = cos(π/2), which inverts the Ln example above.
  const double k = arc > 1e-12 ? sinNearest(arc) / arc : 1.0;
  *out = store({a.x * k, a.y * k, a.z * k, cosNearest(arc)});
  return out;
}

}  // namespace mx::x87
