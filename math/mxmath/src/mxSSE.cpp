// The SSE set: packed single-precision routines, SSE instructions only.
#include "mxSSE.h"

#include "mxStream.h"
#include "mxTable.h"

#define MX_SET_NS sse
#include "mxPackedRoutines.inl"

namespace mx::sse {

namespace {

template <typename V, int N>
V* hermite(V* out, const V* v1, const V* t1, const V* v2, const V* t2, float s) {
  if (!out || !v1 || !t1 || !v2 || !t2) return nullptr;
  if (!range::fastSplineParameter(&s)) [[unlikely]]
    return x87::hermiteOf(out, v1, t1, v2, t2, s);
  const float s2 = s * s, s3 = s2 * s;
  const __m128 h1 = _mm_set1_ps(2 * s3 - 3 * s2 + 1), h2 = _mm_set1_ps(s3 - 2 * s2 + s);
  const __m128 h3 = _mm_set1_ps(-2 * s3 + 3 * s2), h4 = _mm_set1_ps(s3 - s2);
  storeN<N>(out, add(add(mul(h1, loadN<N>(v1)), mul(h2, loadN<N>(t1))),
                     add(mul(h3, loadN<N>(v2)), mul(h4, loadN<N>(t2)))));
  return out;
}

template <typename V, int N>
V* catmullRom(V* out, const V* v0, const V* v1, const V* v2, const V* v3, float s) {
  if (!out || !v0 || !v1 || !v2 || !v3) return nullptr;
  if (!range::fastSplineParameter(&s)) [[unlikely]]
    return x87::catmullRomOf(out, v0, v1, v2, v3, s);
  const float s2 = s * s, s3 = s2 * s;
  const __m128 k0 = _mm_set1_ps(0.5f * (-s3 + 2 * s2 - s)), k1 = _mm_set1_ps(0.5f * (3 * s3 - 5 * s2 + 2));
  const __m128 k2 = _mm_set1_ps(0.5f * (-3 * s3 + 4 * s2 + s)), k3 = _mm_set1_ps(0.5f * (s3 - s2));
  storeN<N>(out, add(add(mul(k0, loadN<N>(v0)), mul(k1, loadN<N>(v1))),
                     add(mul(k2, loadN<N>(v2)), mul(k3, loadN<N>(v3)))));
  return out;
}

template <typename V, int N>
V* baryCentric(V* out, const V* v1, const V* v2, const V* v3, float f, float g) {
  if (!out || !v1 || !v2 || !v3) return nullptr;
  const __m128 a = loadN<N>(v1), b = loadN<N>(v2), c = loadN<N>(v3);
  const __m128 ab = sub(b, a), ac = sub(c, a);
  // Differences the caller's flush-to-zero mode lost, which the weights would scale up.
  if (differenceFlushed(ab, b, a) || differenceFlushed(ac, c, a)) [[unlikely]]
    return x87::baryCentricOf(out, v1, v2, v3, f, g);
  storeN<N>(out, add(a, add(mul(_mm_set1_ps(f), ab), mul(_mm_set1_ps(g), ac))));
  return out;
}

// The unit 4-vector in *out; false, writing nothing, where the x87 routine's rules decide
// (tiny, huge, non-finite or nearly unit).
bool normalize4(__m128 v, void* out) {
  const __m128 sq = sum4(mul(v, v));
  const uint32_t sqBits = lane0Bits(sq);
  if (!range::fastSquared(sqBits) || !range::outside(sqBits, range::kNearOne4)) [[unlikely]]
    return false;
  store4(out, mul(v, reciprocalSqrt(sq)));
  return true;
}

}  // namespace

MXVECTOR4* MXVec2Transform(MXVECTOR4* out, const MXVECTOR2* v, const MXMATRIX* m) {
  if (!out || !v || !m) return nullptr;
  const Rows r = loadRows(m);
  const __m128 p = load2(v);
  // Factors whose products or sums could overflow: the x87 routine's exact sums (the third
  // row, which the point's z of 0 leaves out, left out there too).
  if (!productRange(p, r.r0, r.r1, r.r3)) [[unlikely]] {
    MXMATRIX rows = *m;
    rows.m[2][0] = rows.m[2][1] = rows.m[2][2] = rows.m[2][3] = 0;
    return x87::MXVec2Transform(out, v, &rows);
  }
  store4(out, add(add(mul(splat<0>(p), r.r0), mul(splat<1>(p), r.r1)), r.r3));
  return checkedMatrix(out, m, "MXVec2Transform");
}

MXVECTOR2* MXVec2TransformNormal(MXVECTOR2* out, const MXVECTOR2* v, const MXMATRIX* m) {
  if (!out || !v || !m) return nullptr;
  const Rows r = loadRows(m);
  const __m128 p = load2(v);
  if (!productRange(p, r.r0, r.r1)) [[unlikely]] {
    MXMATRIX rows = *m;
    for (int i = 2; i < 4; ++i) rows.m[i][0] = rows.m[i][1] = rows.m[i][2] = rows.m[i][3] = 0;
    return x87::MXVec2TransformNormal(out, v, &rows);
  }
  store2(out, add(mul(splat<0>(p), r.r0), mul(splat<1>(p), r.r1)));
  return checkedMatrix(out, m, "MXVec2TransformNormal");
}

MXVECTOR2* MXVec2TransformCoord(MXVECTOR2* out, const MXVECTOR2* v, const MXMATRIX* m) {
  if (!out || !v || !m) return nullptr;
  // The x87 routine multiplies the third row by the point's z of 0, which an infinite or
  // NaN entry there turns into NaN.
  if (!range::allFinite(&m->m[2][0], 4)) [[unlikely]]
    return x87::MXVec2TransformCoord(out, v, m);
  const Rows r = loadRows(m);
  const __m128 p = load2(v);
  const __m128 px = mul(splat<0>(p), r.r0), py = mul(splat<1>(p), r.r1);
  const __m128 h = add(add(px, py), r.r3);
  if (!fastPoint(h, _mm_max_ps(_mm_max_ps(magnitude(px), magnitude(py)), magnitude(r.r3)))) [[unlikely]]
    return x87::MXVec2TransformCoord(out, v, m);
  // A quotient near the largest float: the refined estimate's last bits decide between it and
  // infinity, where the x87 routine's division rounds the true quotient.
  const __m128 q = mul(h, reciprocal(splat<3>(h)));
  if (nearFloatMax(q)) [[unlikely]]
    return x87::MXVec2TransformCoord(out, v, m);
  store2(out, q);
  return out;
}

MXVECTOR4* MXVec4Normalize(MXVECTOR4* out, const MXVECTOR4* v) {
  if (!out || !v) return nullptr;
  if (!normalize4(load4(v), out)) [[unlikely]]
    return x87::MXVec4Normalize(out, v);
  return out;
}

MXQUATERNION* MXQuaternionNormalize(MXQUATERNION* out, const MXQUATERNION* q) {
  if (!out || !q) return nullptr;
  if (!normalize4(load4(q), out)) [[unlikely]]
    return x87::MXQuaternionNormalize(out, q);
  return out;
}

MXQUATERNION* MXQuaternionMultiply(MXQUATERNION* out, const MXQUATERNION* q1, const MXQUATERNION* q2) {
  if (!out || !q1 || !q2) return nullptr;
  // The rotation q1 followed by q2 is the Hamilton product q2 * q1.
  const __m128 a = load4(q2), b = load4(q1);
  if (!productRange(a, b)) [[unlikely]]
    return x87::MXQuaternionMultiply(out, q1, q2);
  const __m128 bw = mul(splat<3>(a), b);
  const __m128 bx = _mm_xor_ps(mul(splat<0>(a), _mm_shuffle_ps(b, b, _MM_SHUFFLE(0, 1, 2, 3))), signMask(false, true, false, true));
  const __m128 by = _mm_xor_ps(mul(splat<1>(a), _mm_shuffle_ps(b, b, _MM_SHUFFLE(1, 0, 3, 2))), signMask(false, false, true, true));
  const __m128 bz = _mm_xor_ps(mul(splat<2>(a), _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 3, 0, 1))), signMask(true, false, false, true));
  store4(out, add(add(bw, bx), add(by, bz)));
  return out;
}

MXVECTOR3* MXPlaneIntersectLine(MXVECTOR3* out, const MXPLANE* pl, const MXVECTOR3* v1, const MXVECTOR3* v2) {
  if (!out || !pl || !v1 || !v2) return nullptr;
  const __m128 p = load4(pl);
  const __m128 a = load3(v1), b = load3(v2);
  const __m128 d = sub(b, a);
  const __m128 terms = mul(p, d);  // the fourth lane of d is 0
  const __m128 denom = sum4(terms);
  // n.a + d with a's fourth lane taken as 1.
  const __m128 numTerms = mul(p, _mm_or_ps(a, _mm_and_ps(kOne, laneMask(false, false, false, true))));
  const __m128 num = sum4(numTerms);
  const __m128 t = mul(num, reciprocal(denom));
  const __m128 step = mul(d, t);
  const __m128 x = sub(a, step);
  // The x87 routine decides the null rule and the extremes: a denominator the estimate cannot
  // invert (0 among them, which single precision reaches by underflow or cancellation where
  // double precision does not), one that cancels to below 2^-20 of its terms, a numerator
  // that overflowed, a quotient below the normal range (flushed or short of bits) or a
  // direction or terms that overflowed in any rounding mode, or a quotient, step or point within
  // 32 units of the largest float (the refined reciprocal can fall a unit or more short of an
  // overflow, and under the directed modes a sum with the largest float comes out below it).
  // Also a numerator below 2^-100, 0 included: its terms below the normal range are lost under
  // the caller's flush modes (a plane's d of 2^-130 is 0 once summed), or keep only some of
  // their bits, and the quotient and the direction would scale that up.
  const __m128 size = sum4(_mm_andnot_ps(kSignBit, terms));
  // Terms below the largest float whose sum overflowed (the largest float under the directed
  // modes, which a later term cancels to a finite wrong numerator): their magnitudes' sum
  // reaches it too.
  const __m128 numSize = sum4(_mm_andnot_ps(kSignBit, numTerms));
  const bool cancels = _mm_movemask_ps(_mm_cmplt_ss(_mm_andnot_ps(kSignBit, denom), _mm_mul_ss(size, kCancellation))) & 1;
  const uint32_t numBits = lane0Bits(num) & 0x7FFFFFFFu;
  const bool tiny = numBits < range::kNumeratorLow || (lane0Bits(t) & 0x7FFFFFFFu) <= range::kMinNormal;
  if (!fastQuotient(_mm_shuffle_ps(num, denom, 0)) || cancels || tiny || reachFloatMax(d, terms, numTerms, numSize) ||
      nearFloatMax(t, step, x) || differenceFlushed(d, b, a)) [[unlikely]]
    return x87::MXPlaneIntersectLine(out, pl, v1, v2);
  store3(out, x);
  return out;
}

MXQUATERNION* MXQuaternionInverse(MXQUATERNION* out, const MXQUATERNION* q) {
  if (!out || !q) return nullptr;
  const __m128 v = load4(q);
  const __m128 sq = sum4(mul(v, v));
  const uint32_t sqBits = lane0Bits(sq);
  // The zero rule at 2^-63, and squared lengths single precision cannot hold, as the x87 routine.
  if (sqBits < range::kInverseSquaredLow || sqBits > range::kSquaredHigh) [[unlikely]]
    return x87::MXQuaternionInverse(out, q);
  store4(out, _mm_xor_ps(mul(v, reciprocal(sq)), signMask(true, true, true, false)));
  return out;
}

#include "mxSplineEntries.inl"

void installShared() {
  install<kSlot_MXVec2Transform>(&MXVec2Transform);
  install<kSlot_MXVec2TransformNormal>(&MXVec2TransformNormal);
  install<kSlot_MXVec4Normalize>(&MXVec4Normalize);
  install<kSlot_MXVec2TransformCoord>(&MXVec2TransformCoord);
  install<kSlot_MXVec2Hermite>(&MXVec2Hermite);
  install<kSlot_MXQuaternionMultiply>(&MXQuaternionMultiply);
  install<kSlot_MXQuaternionNormalize>(&MXQuaternionNormalize);
  install<kSlot_MXPlaneIntersectLine>(&MXPlaneIntersectLine);
  install<kSlot_MXVec2CatmullRom>(&MXVec2CatmullRom);
  install<kSlot_MXVec2BaryCentric>(&MXVec2BaryCentric);
  install<kSlot_MXVec3Hermite>(&MXVec3Hermite);
  install<kSlot_MXVec3CatmullRom>(&MXVec3CatmullRom);
  install<kSlot_MXVec3BaryCentric>(&MXVec3BaryCentric);
  install<kSlot_MXVec4Hermite>(&MXVec4Hermite);
  install<kSlot_MXVec4CatmullRom>(&MXVec4CatmullRom);
  install<kSlot_MXVec4BaryCentric>(&MXVec4BaryCentric);
}

}  // namespace mx::sse

namespace mx {

void installSSESet() {
  sse::installShared();
  install<kSlot_MXVec3Transform>(&sse::MXVec3Transform);
  install<kSlot_MXVec4Transform>(&sse::MXVec4Transform);
  install<kSlot_MXMatrixMultiply>(&sse::MXMatrixMultiply);
  install<kSlot_MXMatrixMultiplyTranspose>(&sse::MXMatrixMultiplyTranspose);
  install<kSlot_MXVec3TransformNormal>(&sse::MXVec3TransformNormal);
  install<kSlot_MXVec3Normalize>(&sse::MXVec3Normalize);
  install<kSlot_MXVec3TransformCoord>(&sse::MXVec3TransformCoord);
  install<kSlot_MXMatrixDeterminant>(&sse::MXMatrixDeterminant);
  install<kSlot_MXPlaneFromPoints>(&sse::MXPlaneFromPoints);
  install<kSlot_MXVec4Cross>(&sse::MXVec4Cross);
  install<kSlot_MXMatrixInverse>(&sse::MXMatrixInverse);
  install<kSlot_MXPlaneNormalize>(&sse::MXPlaneNormalize);
  install<kSlot_MXQuaternionRotationMatrix>(&sse::MXQuaternionRotationMatrix);
  install<kSlot_MXQuaternionRotationYawPitchRoll>(&sse::MXQuaternionRotationYawPitchRoll);
  install<kSlot_MXMatrixShadow>(&sse::MXMatrixShadow);
  install<kSlot_MXMatrixReflect>(&sse::MXMatrixReflect);
  install<kSlot_MXQuaternionInverse>(&sse::MXQuaternionInverse);
  MX_INSTALL_STREAM_FORMS(sse);
}

}  // namespace mx
