// The routines that the SSE and SSE2 sets each hold in a copy of their own. Included by
// each set's file with MX_SET_NS naming the set's namespace, and compiled there with
// that set's instructions only.
#include <algorithm>

#include "mxPacked.h"
#include "mxRange.h"
#include "mxStream.h"
#include "mxX87.h"

namespace mx::MX_SET_NS {

using namespace mx::packed;

MXVECTOR4* MXVec3Transform(MXVECTOR4* out, const MXVECTOR3* v, const MXMATRIX* m) {
  if (!out || !v || !m) return nullptr;
  const Rows r = loadRows(m);
  const __m128 p = load3(v);
  // Factors whose products or sums could overflow: the x87 routine's exact sums.
  if (!productRange(p, r.r0, r.r1, r.r2, r.r3)) [[unlikely]]
    return x87::MXVec3Transform(out, v, m);
  store4(out, add(add(mul(splat<0>(p), r.r0), mul(splat<1>(p), r.r1)), add(mul(splat<2>(p), r.r2), r.r3)));
  return checkedMatrix(out, m, "MXVec3Transform");
}

MXVECTOR4* MXVec4Transform(MXVECTOR4* out, const MXVECTOR4* v, const MXMATRIX* m) {
  if (!out || !v || !m) return nullptr;
  const __m128 p = load4(v);
  const Rows r = loadRows(m);
  if (!productRange(p, r.r0, r.r1, r.r2, r.r3)) [[unlikely]]
    return x87::MXVec4Transform(out, v, m);
  store4(out, rowTimes(p, r));
  return checkedMatrix(out, m, "MXVec4Transform");
}

MXMATRIX* MXMatrixMultiply(MXMATRIX* out, const MXMATRIX* m1, const MXMATRIX* m2) {
  if (!out || !m1 || !m2) return nullptr;
  // Both inputs are read whole before out is written, so out may lie over either, wholly or
  // in part.
  const Rows b = loadRows(m2);
  const Rows a = loadRows(m1);
  if (!productRange(a.r0, a.r1, a.r2, a.r3, b.r0, b.r1, b.r2, b.r3)) [[unlikely]]
    return x87::MXMatrixMultiply(out, m1, m2);
  float* o = &out->m[0][0];
  store4(o, rowTimes(a.r0, b));
  store4(o + 4, rowTimes(a.r1, b));
  store4(o + 8, rowTimes(a.r2, b));
  store4(o + 12, rowTimes(a.r3, b));
  return checkedMatrices(out, m1, m2, "MXMatrixMultiply");
}

MXMATRIX* MXMatrixMultiplyTranspose(MXMATRIX* out, const MXMATRIX* m1, const MXMATRIX* m2) {
  if (!out || !m1 || !m2) return nullptr;
  const Rows b = loadRows(m2);
  const Rows a = loadRows(m1);
  if (!productRange(a.r0, a.r1, a.r2, a.r3, b.r0, b.r1, b.r2, b.r3)) [[unlikely]]
    return x87::MXMatrixMultiplyTranspose(out, m1, m2);
  Rows p = {rowTimes(a.r0, b), rowTimes(a.r1, b), rowTimes(a.r2, b), rowTimes(a.r3, b)};
  _MM_TRANSPOSE4_PS(p.r0, p.r1, p.r2, p.r3);
  storeRows(out, p);
  return checkedMatrices(out, m1, m2, "MXMatrixMultiplyTranspose");
}

MXVECTOR3* MXVec3TransformNormal(MXVECTOR3* out, const MXVECTOR3* v, const MXMATRIX* m) {
  if (!out || !v || !m) return nullptr;
  const Rows r = loadRows(m);
  const __m128 p = load3(v);
  // The fourth row is not read (the x87 routine multiplies it by the direction's w of 0).
  if (!productRange(p, r.r0, r.r1, r.r2)) [[unlikely]] {
    MXMATRIX three = *m;
    three.m[3][0] = three.m[3][1] = three.m[3][2] = three.m[3][3] = 0;
    return x87::MXVec3TransformNormal(out, v, &three);
  }
  store3(out, add(add(mul(splat<0>(p), r.r0), mul(splat<1>(p), r.r1)), mul(splat<2>(p), r.r2)));
  return checkedMatrix(out, m, "MXVec3TransformNormal");
}

MXVECTOR3* MXVec3Normalize(MXVECTOR3* out, const MXVECTOR3* v) {
  if (!out || !v) return nullptr;
  const __m128 p = load3(v);
  const __m128 sq = sum4(mul(p, p));
  const uint32_t sqBits = lane0Bits(sq);
  // Zero, tiny, huge, non-finite and nearly unit vectors follow the x87 routine's rules.
  if (!range::fastSquared(sqBits) || !range::outside(sqBits, range::kNearOne3)) [[unlikely]]
    return x87::MXVec3Normalize(out, v);
  store3(out, mul(p, reciprocalSqrt(sq)));
  return out;
}

MXVECTOR3* MXVec3TransformCoord(MXVECTOR3* out, const MXVECTOR3* v, const MXMATRIX* m) {
  if (!out || !v || !m) return nullptr;
  const Rows r = loadRows(m);
  const __m128 p = load3(v);
  const __m128 px = mul(splat<0>(p), r.r0), py = mul(splat<1>(p), r.r1), pz = mul(splat<2>(p), r.r2);
  const __m128 h = add(add(px, py), add(pz, r.r3));
  // A w' the estimate cannot invert or that cancelled, or terms that could overflow a sum (in
  // any rounding mode): the x87 routine divides.
  const __m128 largest = _mm_max_ps(_mm_max_ps(magnitude(px), magnitude(py)), _mm_max_ps(magnitude(pz), magnitude(r.r3)));
  if (!fastPoint(h, largest)) [[unlikely]]
    return x87::MXVec3TransformCoord(out, v, m);
  // A quotient near the largest float: the refined estimate's last bits decide between it and
  // infinity, where the x87 routine's division rounds the true quotient.
  const __m128 q = mul(h, reciprocal(splat<3>(h)));
  if (nearFloatMax(q)) [[unlikely]]
    return x87::MXVec3TransformCoord(out, v, m);
  store3(out, q);
  return out;
}

namespace {

// The adjugate (transposed cofactors) of a matrix, row by row, from the 2x2 determinants
// of its upper and lower row pairs.
Rows adjugate(const Rows& a) {
  const __m128 lo01 = sub(mul(_mm_shuffle_ps(a.r0, a.r0, _MM_SHUFFLE(1, 0, 0, 0)),
                              _mm_shuffle_ps(a.r1, a.r1, _MM_SHUFFLE(2, 3, 2, 1))),
                          mul(_mm_shuffle_ps(a.r1, a.r1, _MM_SHUFFLE(1, 0, 0, 0)),
                              _mm_shuffle_ps(a.r0, a.r0, _MM_SHUFFLE(2, 3, 2, 1))));  // s0 s1 s2 s3
  const __m128 lo23 = sub(mul(_mm_shuffle_ps(a.r2, a.r2, _MM_SHUFFLE(1, 0, 0, 0)),
                              _mm_shuffle_ps(a.r3, a.r3, _MM_SHUFFLE(2, 3, 2, 1))),
                          mul(_mm_shuffle_ps(a.r3, a.r3, _MM_SHUFFLE(1, 0, 0, 0)),
                              _mm_shuffle_ps(a.r2, a.r2, _MM_SHUFFLE(2, 3, 2, 1))));  // c0 c1 c2 c3
  const __m128 hi = sub(mul(_mm_shuffle_ps(a.r0, a.r2, _MM_SHUFFLE(2, 1, 2, 1)),
                            _mm_shuffle_ps(a.r1, a.r3, _MM_SHUFFLE(3, 3, 3, 3))),
                        mul(_mm_shuffle_ps(a.r1, a.r3, _MM_SHUFFLE(2, 1, 2, 1)),
                            _mm_shuffle_ps(a.r0, a.r2, _MM_SHUFFLE(3, 3, 3, 3))));  // s4 s5 c4 c5
  const __m128 p5 = _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(1, 1, 3, 3));                   // c5 c5 s5 s5
  const __m128 p4 = _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(0, 0, 2, 2));                   // c4 c4 s4 s4
  const __m128 p3 = _mm_shuffle_ps(lo23, lo01, _MM_SHUFFLE(3, 3, 3, 3));               // c3 c3 s3 s3
  const __m128 p2 = _mm_shuffle_ps(lo23, lo01, _MM_SHUFFLE(2, 2, 2, 2));
  const __m128 p1 = _mm_shuffle_ps(lo23, lo01, _MM_SHUFFLE(1, 1, 1, 1));
  const __m128 p0 = _mm_shuffle_ps(lo23, lo01, _MM_SHUFFLE(0, 0, 0, 0));
  const __m128 t10 = _mm_unpacklo_ps(a.r1, a.r0), t10h = _mm_unpackhi_ps(a.r1, a.r0);
  const __m128 t32 = _mm_unpacklo_ps(a.r3, a.r2), t32h = _mm_unpackhi_ps(a.r3, a.r2);
  const __m128 x0 = _mm_movelh_ps(t10, t32);    // a10 a00 a30 a20
  const __m128 x1 = _mm_movehl_ps(t32, t10);    // a11 a01 a31 a21
  const __m128 x2 = _mm_movelh_ps(t10h, t32h);  // a12 a02 a32 a22
  const __m128 x3 = _mm_movehl_ps(t32h, t10h);  // a13 a03 a33 a23
  const __m128 even = signMask(false, true, false, true), odd = signMask(true, false, true, false);
  return {
      _mm_xor_ps(add(sub(mul(x1, p5), mul(x2, p4)), mul(x3, p3)), even),
      _mm_xor_ps(add(sub(mul(x0, p5), mul(x2, p2)), mul(x3, p1)), odd),
      _mm_xor_ps(add(sub(mul(x0, p4), mul(x1, p2)), mul(x3, p0)), even),
      _mm_xor_ps(add(sub(mul(x0, p3), mul(x1, p1)), mul(x2, p0)), odd),
  };
}

// Row 0 of the adjugate times column 0 of the matrix, in every lane.
__m128 determinantOf(const Rows& a, const Rows& adj) {
  const __m128 t10 = _mm_unpacklo_ps(a.r0, a.r1);  // a00 a10 a01 a11
  const __m128 t32 = _mm_unpacklo_ps(a.r2, a.r3);  // a20 a30 a21 a31
  return sum4(mul(adj.r0, _mm_movelh_ps(t10, t32)));
}

// Whether the determinant (lane 0) lies clear of its rounding error (range::kDeterminantError).
bool clearOfRoundingError(__m128 det, const Rows& a) {
  const __m128 s = add(add(_mm_andnot_ps(kSignBit, a.r0), _mm_andnot_ps(kSignBit, a.r1)),
                       add(_mm_andnot_ps(kSignBit, a.r2), _mm_andnot_ps(kSignBit, a.r3)));
  // s0 s2 and s1 s3, the factor first: column sums up to 2^33 keep every step finite.
  const __m128 p = mul(s, _mm_movehl_ps(s, s));
  const __m128 bound = _mm_mul_ss(_mm_mul_ss(p, _mm_set_ss(range::kDeterminantError)), splat<1>(p));
  return _mm_comigt_ss(_mm_andnot_ps(kSignBit, det), bound);
}

}  // namespace

float MXMatrixDeterminant(const MXMATRIX* m) {
  if (!m) return 0.0f;
  // Entries whose products of four single precision cannot hold: the x87 routine.
  if (!range::fastEntries(&m->m[0][0], 16)) [[unlikely]]
    return x87::MXMatrixDeterminant(m);
  const Rows a = loadRows(m);
  const __m128 det = determinantOf(a, adjugate(a));
  // Within its rounding error of 0 (two equal rows or columns among them): the x87 routine.
  if (!clearOfRoundingError(det, a)) [[unlikely]]
    return x87::MXMatrixDeterminant(m);
  return _mm_cvtss_f32(det);
}

MXMATRIX* MXMatrixInverse(MXMATRIX* out, float* pDet, const MXMATRIX* m) {
  if (!out || !m) return nullptr;
  if (!range::fastEntries(&m->m[0][0], 16)) [[unlikely]]
    return x87::MXMatrixInverse(out, pDet, m);
  const Rows a = loadRows(m);
  const Rows adj = adjugate(a);
  const __m128 det = determinantOf(a, adj);
  float d;
  _mm_store_ss(&d, det);
  // Near the null rule, where single precision overflows, and within its rounding error of
  // 0 (where the x87 routine may find the matrix singular), the x87 routine decides.
  if (!range::fastDeterminant(&d) || !clearOfRoundingError(det, a)) [[unlikely]]
    return x87::MXMatrixInverse(out, pDet, m);
  const __m128 k = _mm_div_ps(kOne, splat<0>(det));
  MXMATRIX inverse;
  storeRows(&inverse, {mul(adj.r0, k), mul(adj.r1, k), mul(adj.r2, k), mul(adj.r3, k)});
  if (!range::allFinite(&inverse.m[0][0], 16)) [[unlikely]]
    return x87::MXMatrixInverse(out, pDet, m);
  if (pDet) *pDet = d;
  *out = inverse;
  return out;
}

MXPLANE* MXPlaneFromPoints(MXPLANE* out, const MXVECTOR3* v1, const MXVECTOR3* v2, const MXVECTOR3* v3) {
  if (!out || !v1 || !v2 || !v3) return nullptr;
  const __m128 p = load3(v1);
  const __m128 a = sub(load3(v2), p), b = sub(load3(v3), p);
  const __m128 cross = sub(mul(_mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 0, 2, 1)), _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 1, 0, 2))),
                           mul(_mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 1, 0, 2)), _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 0, 2, 1))));
  MXVECTOR3 c, n;
  store3(&c, cross);
  // Edges whose products could overflow (range::fastEdges) or lie below the normal range
  // (an edge component below 2^-50 where the points differ, a difference the caller's flush
  // modes made 0 among them: the normalisation would scale up what such a product lost), and
  // a normal too long or too short for single precision: the normal is formed in double
  // precision.
  const __m128 ma = _mm_andnot_ps(kSignBit, a), mb = _mm_andnot_ps(kSignBit, b);
  const __m128 tinyEdge = _mm_or_ps(_mm_and_ps(_mm_cmplt_ps(ma, kEdgeLow), _mm_cmpneq_ps(load3(v2), p)),
                                  _mm_and_ps(_mm_cmplt_ps(mb, kEdgeLow), _mm_cmpneq_ps(load3(v3), p)));
  if (_mm_movemask_ps(_mm_or_ps(_mm_cmpnle_ps(_mm_max_ps(ma, mb), kEdgeHigh), tinyEdge)) || !range::fastCross(&c.x))
      [[unlikely]]
    return x87::MXPlaneFromPoints(out, v1, v2, v3);
  mx::table::MXVec3Normalize(&n, &c);
  const __m128 nv = load3(&n);
  const __m128 d = _mm_xor_ps(sum4(mul(nv, p)), kSignBit);
  // (nx, ny, nz, -p.n): the fourth lane of nv is 0.
  store4(out, add(nv, _mm_and_ps(d, laneMask(false, false, false, true))));
  return out;
}

MXVECTOR4* MXVec4Cross(MXVECTOR4* out, const MXVECTOR4* v1, const MXVECTOR4* v2, const MXVECTOR4* v3) {
  if (!out || !v1 || !v2 || !v3) return nullptr;
  // Products of three entries: the determinant's range.
  if (!range::fastEntries(&v1->x, 4) || !range::fastEntries(&v2->x, 4) || !range::fastEntries(&v3->x, 4)) [[unlikely]]
    return x87::MXVec4Cross(out, v1, v2, v3);
  const __m128 a = load4(v1), b = load4(v2), c = load4(v3);
  // The six 2x2 determinants of b and c: p = (xy, xz, xw, yz), q = (yw, zw, yw, zw).
  const __m128 p = sub(mul(_mm_shuffle_ps(b, b, _MM_SHUFFLE(1, 0, 0, 0)), _mm_shuffle_ps(c, c, _MM_SHUFFLE(2, 3, 2, 1))),
                       mul(_mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 3, 2, 1)), _mm_shuffle_ps(c, c, _MM_SHUFFLE(1, 0, 0, 0))));
  const __m128 q = sub(mul(_mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 1, 2, 1)), _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 3, 3, 3))),
                       mul(_mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 3, 3, 3)), _mm_shuffle_ps(c, c, _MM_SHUFFLE(2, 1, 2, 1))));
  const __m128 u = _mm_shuffle_ps(q, p, _MM_SHUFFLE(3, 3, 0, 1));  // zw yw yz yz
  const __m128 k1 = _mm_shuffle_ps(u, u, _MM_SHUFFLE(2, 1, 0, 0));  // zw zw yw yz
  const __m128 v = _mm_shuffle_ps(q, p, _MM_SHUFFLE(1, 2, 0, 0));  // yw yw xw xz
  const __m128 k2 = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 2, 2, 0));  // yw xw xw xz
  const __m128 k3 = _mm_shuffle_ps(p, p, _MM_SHUFFLE(0, 0, 1, 3));  // yz xz xy xy
  const __m128 r = add(sub(mul(_mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 0, 0, 1)), k1),
                           mul(_mm_shuffle_ps(a, a, _MM_SHUFFLE(1, 1, 2, 2)), k2)),
                       mul(_mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 3, 3)), k3));
  store4(out, _mm_xor_ps(r, signMask(false, true, false, true)));
  return out;
}

MXPLANE* MXPlaneNormalize(MXPLANE* out, const MXPLANE* pl) {
  if (!out || !pl) return nullptr;
  const __m128 p = load4(pl);
  const __m128 n = _mm_and_ps(p, laneMask(true, true, true, false));
  const __m128 sq = sum4(mul(n, n));
  if (!range::fastSquared(lane0Bits(sq))) [[unlikely]]
    return x87::MXPlaneNormalize(out, pl);
  // d over the normal's length near the largest float: the refined estimate's last bits
  // decide between it and infinity, where the x87 routine divides in double precision.
  const __m128 r = mul(p, reciprocalSqrt(sq));
  if (nearFloatMax(r)) [[unlikely]]
    return x87::MXPlaneNormalize(out, pl);
  store4(out, r);
  return out;
}

MXQUATERNION* MXQuaternionRotationMatrix(MXQUATERNION* out, const MXMATRIX* m) {
  if (!out || !m) return nullptr;
  if (!range::fastRotation(m->m)) [[unlikely]]
    return x87::MXQuaternionRotationMatrix(out, m);
  const float a00 = m->m[0][0], a11 = m->m[1][1], a22 = m->m[2][2];
  // The largest of 4w^2, 4x^2, 4y^2, 4z^2 (each minus 1) names the component computed
  // from the square root; the others follow from sums and differences of the off-diagonal.
  const __m128 sums = _mm_setr_ps(m->m[1][2] + m->m[2][1], m->m[0][2] + m->m[2][0], m->m[0][1] + m->m[1][0], 0.0f);
  const __m128 diffs = _mm_setr_ps(m->m[1][2] - m->m[2][1], m->m[2][0] - m->m[0][2], m->m[0][1] - m->m[1][0], 0.0f);
  const float trace = a00 + a11 + a22;
  // A trace below the normal range, 0 included, goes to the x87 routine: its sign picks the
  // branch, and the caller's flush-to-zero mode would make a small positive trace 0.
  if (range::magnitudeBits(&trace) < range::kMinNormal) [[unlikely]]
    return x87::MXQuaternionRotationMatrix(out, m);
  float t;
  __m128 q;  // each component times 4 * (the chosen component)
  if (trace > 0) {
    t = trace + 1.0f;
    q = _mm_setr_ps(_mm_cvtss_f32(diffs), _mm_cvtss_f32(_mm_shuffle_ps(diffs, diffs, 1)),
                    _mm_cvtss_f32(_mm_shuffle_ps(diffs, diffs, 2)), t);
  } else if (a00 >= a11 && a00 >= a22) {
    t = 1.0f + a00 - a11 - a22;
    q = _mm_setr_ps(t, _mm_cvtss_f32(_mm_shuffle_ps(sums, sums, 2)), _mm_cvtss_f32(_mm_shuffle_ps(sums, sums, 1)),
                    _mm_cvtss_f32(diffs));
  } else if (a11 >= a22) {
    t = 1.0f + a11 - a00 - a22;
    q = _mm_setr_ps(_mm_cvtss_f32(_mm_shuffle_ps(sums, sums, 2)), t, _mm_cvtss_f32(sums),
                    _mm_cvtss_f32(_mm_shuffle_ps(diffs, diffs, 1)));
  } else {
    t = 1.0f + a22 - a00 - a11;
    q = _mm_setr_ps(_mm_cvtss_f32(_mm_shuffle_ps(sums, sums, 1)), _mm_cvtss_f32(sums), t,
                    _mm_cvtss_f32(_mm_shuffle_ps(diffs, diffs, 2)));
  }
  // Each lane divided by 4 * sqrt(t / 4) = 2 * sqrt(t).
  store4(out, mul(q, mul(kHalf, reciprocalSqrt(_mm_set1_ps(t)))));
  return out;
}

MXQUATERNION* MXQuaternionRotationYawPitchRoll(MXQUATERNION* out, float yaw, float pitch, float roll) {
  if (!out) return nullptr;
  __m128 s, c;
  // Roll again in the unused lane: a zero there costs GCC a trip through memory.
  const __m128 halves = mul(_mm_setr_ps(yaw, pitch, roll, roll), kHalf);
  if (!fastAngles(halves)) [[unlikely]]
    return x87::MXQuaternionRotationYawPitchRoll(out, yaw, pitch, roll);
  sinCos(halves, &s, &c);
  const __m128 lo = _mm_unpacklo_ps(c, s);  // cy sy cp sp
  const __m128 hi = _mm_unpackhi_ps(c, s);  // cr sr
  const __m128 t1 = mul(mul(_mm_shuffle_ps(hi, hi, _MM_SHUFFLE(0, 1, 0, 0)), _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(0, 0, 1, 0))),
                        _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(2, 2, 2, 3)));
  const __m128 t2 = mul(mul(_mm_shuffle_ps(hi, hi, _MM_SHUFFLE(1, 0, 1, 1)), _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(1, 1, 0, 1))),
                        _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(3, 3, 3, 2)));
  store4(out, add(t1, _mm_xor_ps(t2, signMask(false, true, true, false))));
  return out;
}

namespace {

// Whether a normalised plane `p` has a component below 2^-100 (0 among them) where `plane`'s
// is not 0: what it lost below the normal range, to the caller's flush modes or short of
// bits, a later product would scale up (a d of 2^-149 times a light's w of 2^80, a normal's
// 2^-126 times a d of 2^23). The x87 set then normalises and forms the matrix.
inline bool lostBelowNormal(const MXPLANE* plane, __m128 p) {
  const __m128 tiny = _mm_andnot_ps(_mm_cmpeq_ps(load4(plane), _mm_setzero_ps()),
                                    _mm_cmplt_ps(_mm_andnot_ps(kSignBit, p), _mm_set1_ps(0x1p-100f)));
  return _mm_movemask_ps(tiny) != 0;
}

}  // namespace

MXMATRIX* MXMatrixShadow(MXMATRIX* out, const MXVECTOR4* light, const MXPLANE* plane) {
  if (!out || !light || !plane) return nullptr;
  MXPLANE n;
  mx::table::MXPlaneNormalize(&n, plane);
  const __m128 p = load4(&n);
  if (lostBelowNormal(plane, p)) [[unlikely]] {
    MXPLANE own;
    x87::MXPlaneNormalize(&own, plane);
    return x87::shadowOfNormalized(out, light, &own);
  }
  const __m128 l = load4(light);
  const __m128 dot = sum4(mul(p, l));
  const Rows diag = {_mm_and_ps(dot, laneMask(true, false, false, false)), _mm_and_ps(dot, laneMask(false, true, false, false)),
                     _mm_and_ps(dot, laneMask(false, false, true, false)), _mm_and_ps(dot, laneMask(false, false, false, true))};
  storeRows(out, {sub(diag.r0, mul(splat<0>(p), l)), sub(diag.r1, mul(splat<1>(p), l)),
                  sub(diag.r2, mul(splat<2>(p), l)), sub(diag.r3, mul(splat<3>(p), l))});
  return out;
}

MXMATRIX* MXMatrixReflect(MXMATRIX* out, const MXPLANE* plane) {
  if (!out || !plane) return nullptr;
  MXPLANE n;
  mx::table::MXPlaneNormalize(&n, plane);
  const __m128 p = load4(&n);
  if (lostBelowNormal(plane, p)) [[unlikely]] {
    MXPLANE own;
    x87::MXPlaneNormalize(&own, plane);
    return x87::reflectOfNormalized(out, &own);
  }
  const __m128 xyz = laneMask(true, true, true, false);
  const __m128 k = mul(_mm_set1_ps(-2.0f), p);
  // The fourth column is (0, 0, 0, 1) whatever the plane: a product with its lane would be
  // NaN for an infinite or NaN plane (and -0 under rounding down).
  const auto term = [&](__m128 pr) { return _mm_and_ps(mul(pr, k), xyz); };
  storeRows(out, {add(_mm_setr_ps(1, 0, 0, 0), term(splat<0>(p))), add(_mm_setr_ps(0, 1, 0, 0), term(splat<1>(p))),
                  add(_mm_setr_ps(0, 0, 1, 0), term(splat<2>(p))), add(_mm_setr_ps(0, 0, 0, 1), term(splat<3>(p)))});
  return out;
}

// ---- stream forms ----

namespace {

// Four elements held one coordinate to a register, lane k element k.
template <int N>
struct Lanes4 {
  __m128 c[N];
};

template <typename T>
inline const float* coords(const T* base, uint32_t stride, uint32_t k) {
  return &stream::element(base, stride, k)->x;
}
template <typename T>
inline float* coords(T* base, uint32_t stride, uint32_t k) {
  return &stream::element(base, stride, k)->x;
}

// Four elements of N coordinates at any stride, each read with exactly its own bytes (a
// stream may end where the memory does), then transposed.
template <int N, typename In>
inline Lanes4<N> loadLanes(const In* v, uint32_t stride) {
  Lanes4<N> l;
  // Twelve-byte elements back to back: 48 bytes in three loads.
  if (N == 3 && stride == 12) {
    const float* f = coords(v, stride, 0);
    const __m128 a = load4(f), b = load4(f + 4), c = load4(f + 8);  // x0 y0 z0 x1, y1 z1 x2 y2, z2 x3 y3 z3
    const __m128 xy = _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 1, 3, 2));  // x2 y2 x3 y3
    const __m128 yz = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 2, 1));  // y0 z0 y1 z1
    l.c[0] = _mm_shuffle_ps(a, xy, _MM_SHUFFLE(2, 0, 3, 0));
    l.c[1] = _mm_shuffle_ps(yz, xy, _MM_SHUFFLE(3, 1, 2, 0));
    l.c[2] = _mm_shuffle_ps(yz, c, _MM_SHUFFLE(3, 0, 3, 1));
    return l;
  }
  __m128 e0 = loadN<N>(coords(v, stride, 0)), e1 = loadN<N>(coords(v, stride, 1));
  __m128 e2 = loadN<N>(coords(v, stride, 2)), e3 = loadN<N>(coords(v, stride, 3));
  _MM_TRANSPOSE4_PS(e0, e1, e2, e3);
  l.c[0] = e0, l.c[1] = e1, l.c[2] = e2;
  if constexpr (N == 4) l.c[3] = e3;
  return l;
}

// The inverse of loadLanes: each element's bytes and no others.
template <int N, typename Out>
inline void storeLanes(Out* out, uint32_t stride, const Lanes4<N>& l) {
  if (N == 3 && stride == 12) {
    float* f = coords(out, stride, 0);
    const __m128 rxy = _mm_shuffle_ps(l.c[0], l.c[1], _MM_SHUFFLE(2, 0, 2, 0));  // x0 x2 y0 y2
    const __m128 ryz = _mm_shuffle_ps(l.c[1], l.c[2], _MM_SHUFFLE(3, 1, 3, 1));  // y1 y3 z1 z3
    const __m128 rzx = _mm_shuffle_ps(l.c[2], l.c[0], _MM_SHUFFLE(3, 1, 2, 0));  // z0 z2 x1 x3
    store4(f, _mm_shuffle_ps(rxy, rzx, _MM_SHUFFLE(2, 0, 2, 0)));
    store4(f + 4, _mm_shuffle_ps(ryz, rxy, _MM_SHUFFLE(3, 1, 2, 0)));
    store4(f + 8, _mm_shuffle_ps(rzx, ryz, _MM_SHUFFLE(3, 1, 3, 1)));
    return;
  }
  __m128 e0 = l.c[0], e1 = l.c[1], e2 = l.c[2], e3 = l.c[N - 1];
  _MM_TRANSPOSE4_PS(e0, e1, e2, e3);
  storeN<N>(coords(out, stride, 0), e0);
  storeN<N>(coords(out, stride, 1), e1);
  storeN<N>(coords(out, stride, 2), e2);
  storeN<N>(coords(out, stride, 3), e3);
}

// The matrix's sixteen entries, each in every lane.
struct Entries4 {
  __m128 e[4][4];
  explicit Entries4(const MXMATRIX& m) {
    for (int i = 0; i < 16; ++i) e[i / 4][i % 4] = _mm_set1_ps(m.m[i / 4][i % 4]);
  }
};

// Blocks of four points (x, y, z, 1) times M divided by w': the operations of
// MXVec3TransformCoord lane by lane. Its guard (fastPoint) holds for the whole block or the
// block goes element by element (a NaN fails it, and so goes too). Every upper bound of it
// follows from one on the inputs: with E the largest entry of the first three columns and F
// of the fourth, |x| + |y| + |z| + 1 below 2^124 / E and 2^62 / F keeps every term and
// numerator below 2^126 and w' and its terms below 2^63; what is left is fastPoint's lower
// bounds (of w', and of the numerators where |w'| is below 1), in the same operations,
// and the test of the quotients near the largest float.
struct CoordBlock {
  static constexpr uint32_t kSize = 4;
  Entries4 m;
  __m128 inputLimit;  // for |x| + |y| + |z|
  __m128 w3;          // |m[3][3]|, the fourth term of w'
  explicit CoordBlock(const MXMATRIX& matrix) : m(matrix) {
    uint32_t xyz = 0, w = 0;
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 3; ++c) xyz = std::max(xyz, range::magnitudeBits(&matrix.m[r][c]));
      w = std::max(w, range::magnitudeBits(&matrix.m[r][3]));
    }
    // A non-finite entry: no block passes.
    const bool finite = xyz < 0x7F800000u && w < 0x7F800000u;
    const __m128 limit = _mm_sub_ss(_mm_min_ss(_mm_div_ss(_mm_set_ss(0x1p124f), _mm_set_ss(std::bit_cast<float>(xyz))),
                                               _mm_div_ss(_mm_set_ss(0x1p62f), _mm_set_ss(std::bit_cast<float>(w)))),
                                    _mm_set_ss(1.0f));
    inputLimit = finite ? splat<0>(limit) : _mm_setzero_ps();
    w3 = magnitude(m.e[3][3]);
  }
  bool run(MXVECTOR3* out, uint32_t outStride, const MXVECTOR3* v, uint32_t vStride) const {
    const Lanes4<3> p = loadLanes<3>(v, vStride);
    __m128 h[4], px, py, pz;
    for (int c = 0; c < 4; ++c) {
      px = mul(p.c[0], m.e[0][c]), py = mul(p.c[1], m.e[1][c]), pz = mul(p.c[2], m.e[2][c]);
      h[c] = add(add(px, py), add(pz, m.e[3][c]));
    }
    const __m128 inputs = add(add(magnitude(p.c[0]), magnitude(p.c[1])), magnitude(p.c[2]));
    // Below 2^63, fastPoint's min(2^64, 2^20 |w'| - 2^-44) is 2^64 only where the other
    // bound is larger still.
    const __m128 w = magnitude(h[3]);
    const __m128 wBound = add(mul(w, splat<3>(kPointScale)), splat<3>(kPointOffset));
    const __m128 largestW = _mm_max_ps(_mm_max_ps(magnitude(px), magnitude(py)), _mm_max_ps(magnitude(pz), w3));
    // fastPoint's lower bounds: numerators of at least 2^-100 where |w'| is below 1.
    const __m128 least = _mm_min_ps(_mm_min_ps(magnitude(h[0]), magnitude(h[1])), magnitude(h[2]));
    const __m128 full = _mm_or_ps(_mm_cmpge_ps(least, splat<0>(kPointLow)), _mm_cmpge_ps(w, splat<3>(kPointLow)));
    const __m128 fast = _mm_and_ps(_mm_and_ps(_mm_cmplt_ps(inputs, inputLimit), full),
                                   _mm_cmplt_ps(_mm_max_ps(largestW, w), wBound));
    if (_mm_movemask_ps(fast) != 0xF) [[unlikely]]
      return false;
    const __m128 r = reciprocal(h[3]);
    Lanes4<3> q;
    for (int c = 0; c < 3; ++c) q.c[c] = mul(h[c], r);
    if (nearFloatMax(q.c[0], q.c[1], q.c[2])) [[unlikely]]
      return false;
    storeLanes<3>(out, outStride, q);
    return true;
  }
};

// Whether some lane of some coordinate is NaN. Which of two NaNs an operation passes on
// follows the order of its operands, which the compiler may swap (multiplication and addition
// commute): a block with a NaN result goes element by element, so that each element's NaN is
// the routine of one element's, bit for bit.
template <int N>
inline bool anyNaN(const Lanes4<N>& l) {
  __m128 unordered = _mm_cmpunord_ps(l.c[0], l.c[1]);
  if constexpr (N == 3) unordered = _mm_or_ps(unordered, _mm_cmpunord_ps(l.c[2], l.c[2]));
  if constexpr (N == 4) unordered = _mm_or_ps(unordered, _mm_cmpunord_ps(l.c[2], l.c[3]));
  return _mm_movemask_ps(unordered) != 0;
}

// Blocks of four points (x, y, z, 1) times M, as MXVec3Transform.
struct PointBlock {
  static constexpr uint32_t kSize = 4;
  Entries4 m;
  bool inRange;  // the matrix's entries below range::kProductHigh: else no block passes
  explicit PointBlock(const MXMATRIX& matrix) : m(matrix), inRange(range::productRange(&matrix.m[0][0], 16)) {}
  bool run(MXVECTOR4* out, uint32_t outStride, const MXVECTOR3* v, uint32_t vStride) const {
    const Lanes4<3> p = loadLanes<3>(v, vStride);
    if (!inRange || !productRange(p.c[0], p.c[1], p.c[2])) [[unlikely]]
      return false;
    Lanes4<4> r;
    for (int c = 0; c < 4; ++c)
      r.c[c] = add(add(mul(p.c[0], m.e[0][c]), mul(p.c[1], m.e[1][c])), add(mul(p.c[2], m.e[2][c]), m.e[3][c]));
    if (anyNaN(r)) [[unlikely]]
      return false;
    storeLanes<4>(out, outStride, r);
    return true;
  }
};

// Blocks of four directions (x, y, z, 0) times M, as MXVec3TransformNormal.
struct NormalBlock {
  static constexpr uint32_t kSize = 4;
  Entries4 m;
  bool inRange;  // the first three rows, as PointBlock's
  explicit NormalBlock(const MXMATRIX& matrix) : m(matrix), inRange(range::productRange(&matrix.m[0][0], 12)) {}
  bool run(MXVECTOR3* out, uint32_t outStride, const MXVECTOR3* v, uint32_t vStride) const {
    const Lanes4<3> p = loadLanes<3>(v, vStride);
    if (!inRange || !productRange(p.c[0], p.c[1], p.c[2])) [[unlikely]]
      return false;
    Lanes4<3> r;
    for (int c = 0; c < 3; ++c)
      r.c[c] = add(add(mul(p.c[0], m.e[0][c]), mul(p.c[1], m.e[1][c])), mul(p.c[2], m.e[2][c]));
    if (anyNaN(r)) [[unlikely]]
      return false;
    storeLanes<3>(out, outStride, r);
    return true;
  }
};

// Blocks of four 4-vectors times M, as MXVec4Transform (rowTimes).
struct Vec4Block {
  static constexpr uint32_t kSize = 4;
  Entries4 m;
  bool inRange;  // as PointBlock's
  explicit Vec4Block(const MXMATRIX& matrix) : m(matrix), inRange(range::productRange(&matrix.m[0][0], 16)) {}
  bool run(MXVECTOR4* out, uint32_t outStride, const MXVECTOR4* v, uint32_t vStride) const {
    const Lanes4<4> p = loadLanes<4>(v, vStride);
    if (!inRange || !productRange(p.c[0], p.c[1], p.c[2], p.c[3])) [[unlikely]]
      return false;
    Lanes4<4> r;
    for (int c = 0; c < 4; ++c) {
      __m128 s = mul(p.c[0], m.e[0][c]);
      s = add(s, mul(p.c[1], m.e[1][c]));
      s = add(s, mul(p.c[2], m.e[2][c]));
      r.c[c] = add(s, mul(p.c[3], m.e[3][c]));
    }
    if (anyNaN(r)) [[unlikely]]
      return false;
    storeLanes<4>(out, outStride, r);
    return true;
  }
};

}  // namespace

// The stream forms: the routines above, four elements at a time.
MX_STREAM_FORMS_OF(CoordBlock, PointBlock, NormalBlock, Vec4Block)

}  // namespace mx::MX_SET_NS
