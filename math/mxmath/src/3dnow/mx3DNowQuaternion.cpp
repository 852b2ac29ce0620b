// 3DNow routines of the quaternion and plane operations.
#include "mx3DNow.h"
#include "mx3DNowKernels.h"
#include "mx3DNowMath.h"

namespace mx::MX_PAIR_SET {

using namespace mx::pair;

namespace {

MX3D_INLINE V4 negate(V4 a) { return {bitXor(a.xy, splatBits(0x80000000u)), bitXor(a.zw, splatBits(0x80000000u))}; }
MX3D_INLINE R dot(V4 a, V4 b) { return dot4(a.xy, a.zw, b.xy, b.zw); }
MX3D_INLINE bool negative(R a) { return gt(splatBits(0), a); }

// (x, y, z) scaled by k, and w.
MX3D_INLINE V4 scaleVector(V4 q, R k, R w) { return {k * q.xy, unpackLo(k * q.zw, w)}; }

// Below this distance from 1 the cosine of the arc, slerp blends linearly: the sine of the
// arc is too small to divide by.
constexpr float kSlerpLinear = 1e-6f;

// Below this the sine of an arc counts as 0 in the logarithm and the exponential.
constexpr float kTinyArc = 1e-12f;

}  // namespace

MXQUATERNION* MXQuaternionMultiply(MXQUATERNION* out, const MXQUATERNION* q1, const MXQUATERNION* q2) {
  if (!out || !q1 || !q2) return nullptr;
  // The rotation q1 followed by q2 is the Hamilton product q2 * q1. Components whose products
  // or sums could overflow: the x87 routine's exact sums.
  if (!range::productRange(&q1->x, 4) || !range::productRange(&q2->x, 4)) return x87::MXQuaternionMultiply(out, q1, q2);
  const V4 a = load4(&q2->x), b = load4(&q1->x);
  const R ax = splatLo(a.xy), ay = splatHi(a.xy), az = splatLo(a.zw), aw = splatHi(a.zw);
  const R bx = splatLo(b.xy), by = splatHi(b.xy), bz = splatLo(b.zw), bw = splatHi(b.zw);
  store4(&out->x, gather(aw * bx + ax * bw + ay * bz - az * by, aw * by - ax * bz + ay * bw + az * bx,
                         aw * bz + ax * by - ay * bx + az * bw, aw * bw - ax * bx - ay * by - az * bz));
  femms();
  return out;
}

MXQUATERNION* MXQuaternionNormalize(MXQUATERNION* out, const MXQUATERNION* q) {
  if (!out || !q) return nullptr;
  const V4 a = load4(&q->x);
  const R sq = dot(a, a);
  if (!fastSquaredLength(sq, range::kNearOne4)) {
    femms();
    return x87::MXQuaternionNormalize(out, q);
  }
  store4(&out->x, rsqrt(sq) * a);
  femms();
  return out;
}

void MXQuaternionToAxisAngle(const MXQUATERNION* q, MXVECTOR3* axis, float* angle) {
  if (!q) return;
  const V4 a = load4(&q->x);
  const R sq = dot(a, a);
  if (!fastSquaredLength(sq, range::kNoBand)) {
    femms();
    x87::MXQuaternionToAxisAngle(q, axis, angle);
  } else {
    const R k = rsqrt(sq);
    const R turn = MX3D_K(2.0f) * acos(splatHi(a.zw));
    if (axis) store3(axis, {k * a.xy, k * a.zw});
    if (angle) store1(angle, turn);
  }
  femms();
}

MXQUATERNION* MXQuaternionRotationMatrix(MXQUATERNION* out, const MXMATRIX* m) {
  if (!out || !m) return nullptr;
  if (!range::fastRotation(m->m)) return x87::MXQuaternionRotationMatrix(out, m);
  auto e = [&](int r, int c) MX3D_LAMBDA { return load1(&m->m[r][c]); };
  const R a00 = e(0, 0), a11 = e(1, 1), a22 = e(2, 2), one = MX3D_K(1.0f), quarter = MX3D_K(0.25f);
  const R trace = a00 + a11 + a22;
  // A trace below the normal range, 0 included, goes to the x87 routine: its sign picks the
  // branch, and the unit flushes a small positive trace to 0.
  if ((lane0Bits(trace) & 0x7FFFFFFFu) < range::kMinNormal) {
    femms();
    return x87::MXQuaternionRotationMatrix(out, m);
  }
  // s = 2 sqrt(1 + the larger diagonal combination) is four times the largest component.
  auto scaleOf = [&](R t) MX3D_LAMBDA {
    const R s = MX3D_K(2.0f) * sqrt(t);
    return unpackLo(s, rcp(s));
  };
  V4 q;
  if (gt(trace, splatBits(0))) {
    const R s = scaleOf(trace + one), inv = splatHi(s);
    q = gather(inv * (e(1, 2) - e(2, 1)), inv * (e(2, 0) - e(0, 2)), inv * (e(0, 1) - e(1, 0)), quarter * s);
  } else if (ge(a00, a11) && ge(a00, a22)) {
    const R s = scaleOf(one + a00 - a11 - a22), inv = splatHi(s);
    q = gather(quarter * s, inv * (e(0, 1) + e(1, 0)), inv * (e(0, 2) + e(2, 0)), inv * (e(1, 2) - e(2, 1)));
  } else if (ge(a11, a22)) {
    const R s = scaleOf(one + a11 - a00 - a22), inv = splatHi(s);
    q = gather(inv * (e(0, 1) + e(1, 0)), quarter * s, inv * (e(1, 2) + e(2, 1)), inv * (e(2, 0) - e(0, 2)));
  } else {
    const R s = scaleOf(one + a22 - a00 - a11), inv = splatHi(s);
    q = gather(inv * (e(0, 2) + e(2, 0)), inv * (e(1, 2) + e(2, 1)), quarter * s, inv * (e(0, 1) - e(1, 0)));
  }
  store4(&out->x, q);
  femms();
  return out;
}

MXQUATERNION* MXQuaternionRotationYawPitchRoll(MXQUATERNION* out, float yaw, float pitch, float roll) {
  if (!out) return nullptr;
  if (!fastAngles(yaw, pitch, roll)) return x87::MXQuaternionRotationYawPitchRoll(out, yaw, pitch, roll);
  store4(&out->x, quaternionYawPitchRoll(&yaw, &pitch, &roll));
  femms();
  return out;
}

MXQUATERNION* MXQuaternionRotationAxis(MXQUATERNION* out, const MXVECTOR3* axis, float angle) {
  if (!out || !axis) return nullptr;
  if (!range::fastAngle(&angle)) return x87::MXQuaternionRotationAxis(out, axis, angle);
  MXVECTOR3 n;
  mx::table::MXVec3Normalize(&n, axis);
  const R sc = sincos(MX3D_K(0.5f) * load1(&angle));
  const V3 v = load3(&n);
  const R s = splatLo(sc);
  store4(&out->x, {s * v.xy, unpackLo(s * v.z, splatHi(sc))});
  femms();
  return out;
}

MXQUATERNION* MXQuaternionSlerp(MXQUATERNION* out, const MXQUATERNION* q1, const MXQUATERNION* q2, float t) {
  if (!out || !q1 || !q2) return nullptr;
  // Far from [0, 1] (and for a non-finite weight or a nonzero one below 2^-60, whose products
  // the unit would flush) the x87 routine interpolates, and for keys
  // whose products the unit would flush or saturate, or infinite and NaN ones, which it does
  // not define.
  if (!range::fastSlerpWeight(&t) || !range::fastEntries(&q1->x, 4) ||
      !range::fastEntries(&q2->x, 4))
    return x87::MXQuaternionSlerp(out, q1, q2, t);
  const V4 a = load4(&q1->x);
  V4 b = load4(&q2->x);
  R cosArc = dot(a, b);
  // A cosine within its single-precision rounding of zero goes to the x87 routine, whose
  // sign decides the arc (the products and their sums are each off by at most 2^-24 of the
  // products' magnitudes).
  const R magnitude = hsum(abs(a.xy * b.xy) + abs(a.zw * b.zw));
  if (!gt(abs(cosArc), MX3D_K(0x1p-20f) * magnitude)) {
    femms();
    return x87::MXQuaternionSlerp(out, q1, q2, t);
  }
  if (negative(cosArc)) {
    b = negate(b);
    cosArc = -cosArc;
  }
  const R one = MX3D_K(1.0f), tt = splatLo(load1(&t));
  R k1, k2;
  if (gt(MX3D_K(kSlerpLinear), one - cosArc)) {
    k1 = one - tt;
    k2 = tt;
  } else {
    const R arc = acos(cosArc);
    const R inv = rcp(sincos(arc));
    k1 = splatLo(sincos((one - tt) * arc)) * inv;
    k2 = splatLo(sincos(tt * arc)) * inv;
  }
  store4(&out->x, k1 * a + k2 * b);
  femms();
  return out;
}

MXQUATERNION* MXQuaternionBaryCentric(MXQUATERNION* out, const MXQUATERNION* q1, const MXQUATERNION* q2,
                                      const MXQUATERNION* q3, float f, float g) {
  if (!out || !q1 || !q2 || !q3) return nullptr;
  // Keys with a component outside the determinant's entry range, which the slerps leave to
  // the x87 routine too: the blends of such keys may overflow, and whether infinity or NaN
  // comes out can follow the last bit of the weights, which the x87 routine forms in double
  // precision.
  if (!range::fastEntries(&q1->x, 4) || !range::fastEntries(&q2->x, 4) || !range::fastEntries(&q3->x, 4))
    return x87::MXQuaternionBaryCentric(out, q1, q2, q3, f, g);
  float s, ratio;
  bool nearZero;
  {
    const R sum = load1(&f) + load1(&g);
    nearZero = (lane0Bits(sum) & 0x7FFFFFFFu) <= bitsOf(0x1p-23f);
    store1(&s, sum);
    if (nearZero)
      store4(&out->x, load4(&q1->x));
    else
      store1(&ratio, load1(&g) * rcp(sum));
    femms();
  }
  if (nearZero) return out;
  // A sum outside the reciprocal estimate's range (an overflowed one, which the unit
  // saturates, and infinite and NaN weights among them) or a ratio that reached the largest
  // float: the x87 routine's quotient in double precision.
  if (!range::fastDivisor(&s) || !range::belowFloatMax(&ratio, 1))
    return x87::MXQuaternionBaryCentric(out, q1, q2, q3, f, g);
  MXQUATERNION a, b;
  mx::table::MXQuaternionSlerp(&a, q1, q2, s);
  mx::table::MXQuaternionSlerp(&b, q1, q3, s);
  return mx::table::MXQuaternionSlerp(out, &a, &b, ratio);
}

MXQUATERNION* MXQuaternionSquad(MXQUATERNION* out, const MXQUATERNION* q1, const MXQUATERNION* a,
                                const MXQUATERNION* b, const MXQUATERNION* c, float t) {
  if (!out || !q1 || !a || !b || !c) return nullptr;
  // Keys outside the determinant's entry range, as for the barycentric blend, and a blend
  // weight that reached the largest float (saturated by the unit, infinite in the x87
  // routine): the x87 routine.
  if (!range::fastEntries(&q1->x, 4) || !range::fastEntries(&a->x, 4) || !range::fastEntries(&b->x, 4) ||
      !range::fastEntries(&c->x, 4))
    return x87::MXQuaternionSquad(out, q1, a, b, c, t);
  float blend;
  {
    const R tt = load1(&t);
    store1(&blend, MX3D_K(2.0f) * tt * (MX3D_K(1.0f) - tt));
    femms();
  }
  if (!range::belowFloatMax(&blend, 1)) return x87::MXQuaternionSquad(out, q1, a, b, c, t);
  MXQUATERNION s1, s2;
  mx::table::MXQuaternionSlerp(&s1, q1, c, t);
  mx::table::MXQuaternionSlerp(&s2, a, b, t);
  return mx::table::MXQuaternionSlerp(out, &s1, &s2, blend);
}

MXQUATERNION* MXQuaternionInverse(MXQUATERNION* out, const MXQUATERNION* q) {
  if (!out || !q) return nullptr;
  const V4 a = load4(&q->x);
  const R sq = dot(a, a);
  // The zero rule at 2^-63, and squared lengths single precision cannot hold, as the x87 routine.
  const uint32_t sqBits = lane0Bits(sq);
  if (sqBits < range::kInverseSquaredLow || sqBits > range::kSquaredHigh) {
    femms();
    return x87::MXQuaternionInverse(out, q);
  }
  const R k = rcp(sq);
  store4(&out->x, {-k * a.xy, k * bitXor(a.zw, pairBits(0x80000000u, 0))});
  femms();
  return out;
}

void MXQuaternionSquadSetup(MXQUATERNION* aOut, MXQUATERNION* bOut, MXQUATERNION* cOut, const MXQUATERNION* pq0,
                            const MXQUATERNION* pq1, const MXQUATERNION* pq2, const MXQUATERNION* pq3) {
  if (!aOut || !bOut || !cOut || !pq0 || !pq1 || !pq2 || !pq3) return;
  // Keys whose dot products could leave the float range, where the side each neighbour takes
  // would rest on an overflowed sum: the x87 routine decides it in double precision.
  for (const MXQUATERNION* key : {pq0, pq1, pq2, pq3})
    if (!range::productRange(&key->x, 4)) return x87::MXQuaternionSquadSetup(aOut, bOut, cOut, pq0, pq1, pq2, pq3);
  // Each neighbour on the same side of the sphere as the key before it.
  MXQUATERNION q[4];
  {
    auto sameSide = [](V4 k, V4 ref) MX3D_LAMBDA { return negative(dot(k, ref)) ? negate(k) : k; };
    const V4 k1 = load4(&pq1->x);
    const V4 k2 = sameSide(load4(&pq2->x), k1);
    store4(&q[0].x, sameSide(load4(&pq0->x), k1));
    store4(&q[1].x, k1);
    store4(&q[2].x, k2);
    store4(&q[3].x, sameSide(load4(&pq3->x), k2));
    femms();
  }
  // The Hamilton product p * q is the rotation q followed by p: Multiply(q, p).
  auto control = [](const MXQUATERNION& qi, const MXQUATERNION& prev, const MXQUATERNION& next, MXQUATERNION* r) {
    MXQUATERNION inv, toNext, toPrev, lnNext, lnPrev, sum, e;
    mx::table::MXQuaternionInverse(&inv, &qi);
    mx::table::MXQuaternionMultiply(&toNext, &next, &inv);
    mx::table::MXQuaternionMultiply(&toPrev, &prev, &inv);
    mx::table::MXQuaternionLn(&lnNext, &toNext);
    mx::table::MXQuaternionLn(&lnPrev, &toPrev);
    {
      const V4 n = load4(&lnNext.x), p = load4(&lnPrev.x);
      const R k = MX3D_K(-0.25f);
      store4(&sum.x, {k * (n.xy + p.xy), bitAnd(k * (n.zw + p.zw), pairBits(0xFFFFFFFFu, 0))});
      femms();
    }
    mx::table::MXQuaternionExp(&e, &sum);
    mx::table::MXQuaternionMultiply(r, &e, &qi);
  };
  MXQUATERNION a, b;
  control(q[1], q[0], q[2], &a);
  control(q[2], q[1], q[3], &b);
  *aOut = a;
  *bOut = b;
  *cOut = q[2];
}

MXQUATERNION* MXQuaternionLn(MXQUATERNION* out, const MXQUATERNION* q) {
  if (!out || !q) return nullptr;
  // Infinite and NaN components, which the unit does not define, and a product of k within
  // 32 units of the largest float (the unit saturates an overflow, and k comes through the
  // refined reciprocal, which can fall a unit short of one) go to the x87 routine.
  if (!range::belowFloatMax(&q->x, 4)) return x87::MXQuaternionLn(out, q);
  const V4 a = load4(&q->x);
  const R arc = acos(splatHi(a.zw));
  const R s = sincos(arc);
  const R k = gt(s, MX3D_K(kTinyArc)) ? splatLo(arc * rcp(s)) : MX3D_K(1.0f);
  float f[4];
  store4(f, scaleVector(a, k, splatBits(0)));
  femms();
  if (!range::belowNearFloatMax(f, 3)) return x87::MXQuaternionLn(out, q);
  std::memcpy(out, f, sizeof f);
  return out;
}

MXQUATERNION* MXQuaternionExp(MXQUATERNION* out, const MXQUATERNION* q) {
  if (!out || !q) return nullptr;
  const V4 a = load4(&q->x);
  const R sq = hsum(a.xy * a.xy) + a.zw * a.zw;
  // Arcs beyond the fast range of sincos, and non-finite ones, as the x87 routine.
  if (lane0Bits(sq) > range::kArcSquaredHigh) {
    femms();
    return x87::MXQuaternionExp(out, q);
  }
  const R arc = sqrt(sq);
  const R sc = sincos(arc);
  const R k = gt(arc, MX3D_K(kTinyArc)) ? splatLo(sc * rcp(arc)) : MX3D_K(1.0f);
  store4(&out->x, scaleVector(a, k, splatHi(sc)));
  femms();
  return out;
}

// ---- planes ----

MXPLANE* MXPlaneFromPointNormal(MXPLANE* out, const MXVECTOR3* point, const MXVECTOR3* normal) {
  if (!out || !point || !normal) return nullptr;
  // Products that could leave the float range, whose sum the x87 routine forms in double
  // precision: an IEEE unit would give inf - inf there, a saturating one the wrong bound.
  if (!range::productRange(&point->x, 3) || !range::productRange(&normal->x, 3))
    return x87::MXPlaneFromPointNormal(out, point, normal);
  const V3 n = load3(normal);
  store4(&out->a, {n.xy, unpackLo(n.z, -dot(load3(point), n))});
  femms();
  return out;
}

MXPLANE* MXPlaneFromPoints(MXPLANE* out, const MXVECTOR3* v1, const MXVECTOR3* v2, const MXVECTOR3* v3) {
  if (!out || !v1 || !v2 || !v3) return nullptr;
  MXVECTOR3 c, p, n, edges[2];
  {
    const V3 a = load3(v1), e1 = load3(v2) - a, e2 = load3(v3) - a;
    store3(&c, cross(e1, e2));
    store3(&edges[0], e1);
    store3(&edges[1], e2);
    store3(&p, a);
    femms();
  }
  // Edges whose products could saturate (range::fastEdges) or lie below the normal range (a
  // component below 2^-50 where the points differ, a difference flushed to 0 among them: the
  // normalisation would scale up what such a product lost), and a normal too long or too
  // short for single precision: the normal is formed in double precision.
  bool tinyEdge = false;
  for (int i = 0; i < 3; ++i)
    tinyEdge |= (range::magnitudeBits(&edges[0].x + i) < range::kEdgeLow && (&v2->x)[i] != (&v1->x)[i]) ||
                (range::magnitudeBits(&edges[1].x + i) < range::kEdgeLow && (&v3->x)[i] != (&v1->x)[i]);
  if (!range::fastEdges(&edges[0].x, 6) || tinyEdge || !range::fastCross(&c.x))
    return x87::MXPlaneFromPoints(out, v1, v2, v3);
  mx::table::MXVec3Normalize(&n, &c);
  return mx::table::MXPlaneFromPointNormal(out, &p, &n);
}

MXPLANE* MXPlaneNormalize(MXPLANE* out, const MXPLANE* p) {
  if (!out || !p) return nullptr;
  const V4 a = load4(&p->a);
  const R sq = hsum(a.xy * a.xy) + splatLo(a.zw) * splatLo(a.zw);
  if (!fastSquaredLength(sq, range::kNoBand)) {
    femms();
    return x87::MXPlaneNormalize(out, p);
  }
  float f[4];
  store4(f, rsqrt(sq) * a);
  femms();
  // d over the normal's length may overflow, which the unit saturates to the largest float,
  // or come within the refined estimate's error of it: the x87 routine gives the overflow the
  // rounding mode gives it.
  if (!range::belowNearFloatMax(f + 3, 1)) return x87::MXPlaneNormalize(out, p);
  std::memcpy(out, f, sizeof f);
  return out;
}

MXVECTOR3* MXPlaneIntersectLine(MXVECTOR3* out, const MXPLANE* p, const MXVECTOR3* v1, const MXVECTOR3* v2) {
  if (!out || !p || !v1 || !v2) return nullptr;
  // A direction component the unit would flush to 0 would lose its share of the step.
  if (range::differenceMayFlush(&v1->x, &v2->x, 3)) return x87::MXPlaneIntersectLine(out, p, v1, v2);
  const V4 pl = load4(&p->a);
  const V3 n = {pl.xy, bitAnd(pl.zw, pairBits(0xFFFFFFFFu, 0))};
  const V3 a = load3(v1), d = load3(v2) - a;
  const R denom = dot(n, d);
  const R num = dot(n, a) + splatHi(pl.zw);
  // The null rule and the extremes are the x87 routine's, as in the SSE set (mxSSE.cpp).
  const R size = dot(abs3(n), abs3(d));
  if (!fastDivisorOf(denom, num) || gt(size * MX3D_K(0x1p-20f), abs(denom))) {
    femms();
    return x87::MXPlaneIntersectLine(out, p, v1, v2);
  }
  // A quotient below the normal range (the unit flushes it) or beyond, a direction or
  // numerator term that overflowed (the unit saturates it to the largest float, which a later
  // sum can cancel to a finite wrong value), or a point, quotient or step within 32 units of
  // the largest float (through the refined reciprocal it may be an overflow): the x87 routine.
  const R t = -num * rcp(denom);
  const V3 step = splatLo(t) * d;
  const V3 x = a + step;
  const R numSize = dot(abs3(n), abs3(a)) + abs(splatHi(pl.zw));
  // x, t, d, step and the size of the numerator's terms, then the numerator.
  float f[12];
  store2(f, x.xy);
  store1(f + 2, x.z);
  store1(f + 3, t);
  store2(f + 4, d.xy);
  store1(f + 6, d.z);
  store2(f + 7, step.xy);
  store1(f + 9, step.z);
  store1(f + 10, numSize);
  store1(f + 11, num);
  femms();
  if (!range::fullQuotient(f + 3, f + 11) || !range::belowNearFloatMax(f, 4) || !range::belowFloatMax(f + 4, 3) ||
      !range::belowNearFloatMax(f + 7, 3) || !range::belowFloatMax(f + 10, 1))
    return x87::MXPlaneIntersectLine(out, p, v1, v2);
  std::memcpy(out, f, sizeof(MXVECTOR3));
  return out;
}

MXPLANE* MXPlaneTransform(MXPLANE* out, const MXPLANE* p, const MXMATRIX* m) {
  if (!out || !p || !m) return nullptr;
  if (!range::productRange(&p->a, 4) || !range::productRange(&m->m[0][0], 16)) return x87::MXPlaneTransform(out, p, m);
  store4(&out->a, transform4(load4(&p->a), m));
  femms();
  return out;
}

}  // namespace mx::MX_PAIR_SET
