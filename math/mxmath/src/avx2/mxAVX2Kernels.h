// Register forms shared by the AVX2 set's routine files (each compiled with AVX2 and FMA):
// a matrix as four rows or as two 256-bit registers of two rows each, its product, and the
// rotation of a quaternion.
#pragma once

#include <immintrin.h>

#include "mxmath.h"

namespace mx::avx2 {

namespace {

// The four rows.
struct Rows {
  __m128 r0, r1, r2, r3;
};

inline Rows loadRows(const MXMATRIX* m) {
  const float* f = &m->m[0][0];
  return {_mm_loadu_ps(f), _mm_loadu_ps(f + 4), _mm_loadu_ps(f + 8), _mm_loadu_ps(f + 12)};
}

// Rows 0 and 1, rows 2 and 3.
struct Pair {
  __m256 r01, r23;
};

inline Pair loadPair(const MXMATRIX* m) {
  const float* f = &m->m[0][0];
  return {_mm256_loadu_ps(f), _mm256_loadu_ps(f + 8)};
}

inline void storePair(MXMATRIX* out, const Pair& p) {
  float* f = &out->m[0][0];
  _mm256_storeu_ps(f, p.r01);
  _mm256_storeu_ps(f + 8, p.r23);
}

inline Pair pairOf(__m128 r0, __m128 r1, __m128 r2, __m128 r3) {
  return {_mm256_insertf128_ps(_mm256_castps128_ps256(r0), r1, 1), _mm256_insertf128_ps(_mm256_castps128_ps256(r2), r3, 1)};
}

// Rows become columns: rows (0, 2) and (1, 3) interleaved give the columns two by two.
inline Pair transposed(const Pair& m) {
  const __m256 t0 = _mm256_unpacklo_ps(m.r01, m.r23);  // a00 a20 a01 a21 | a10 a30 a11 a31
  const __m256 t1 = _mm256_unpackhi_ps(m.r01, m.r23);  // a02 a22 a03 a23 | a12 a32 a13 a33
  const __m256 u0 = _mm256_permute2f128_ps(t0, t1, 0x20);  // a00 a20 a01 a21 | a02 a22 a03 a23
  const __m256 u1 = _mm256_permute2f128_ps(t0, t1, 0x31);  // a10 a30 a11 a31 | a12 a32 a13 a33
  const __m256 c01 = _mm256_unpacklo_ps(u0, u1);  // a00 a10 a20 a30 | a02 a12 a22 a32
  const __m256 c23 = _mm256_unpackhi_ps(u0, u1);  // a01 a11 a21 a31 | a03 a13 a23 a33
  return {_mm256_permute2f128_ps(c01, c23, 0x20), _mm256_permute2f128_ps(c01, c23, 0x31)};
}

// The scaling matrix; the arguments move only by shuffles, which copy them bit for bit (a
// signalling NaN stays signalling).
inline Pair scalingOf(float sx, float sy, float sz) {
  const __m128 row0 = _mm_set_ss(sx);
  const __m128 row1 = _mm_insert_ps(_mm_setzero_ps(), _mm_set_ss(sy), 0x10);
  const __m128 row2 = _mm_insert_ps(_mm_setzero_ps(), _mm_set_ss(sz), 0x20);
  return pairOf(row0, row1, row2, _mm_setr_ps(0, 0, 0, 1));
}

// The rows of a right-hand factor, each repeated in both 128-bit lanes.
struct Doubled {
  __m256 b0, b1, b2, b3;
};

inline Doubled loadDoubled(const MXMATRIX* m) {
  const __m128* f = reinterpret_cast<const __m128*>(&m->m[0][0]);
  return {_mm256_broadcast_ps(f), _mm256_broadcast_ps(f + 1), _mm256_broadcast_ps(f + 2), _mm256_broadcast_ps(f + 3)};
}

inline Doubled doubled(const Pair& p) {
  return {_mm256_permute2f128_ps(p.r01, p.r01, 0x00), _mm256_permute2f128_ps(p.r01, p.r01, 0x11),
          _mm256_permute2f128_ps(p.r23, p.r23, 0x00), _mm256_permute2f128_ps(p.r23, p.r23, 0x11)};
}

// Two row vectors, one per 128-bit lane, times the matrix: each element a chain of fused
// multiply-adds.
inline __m256 pairTimes(__m256 a, const Doubled& b) {
  const __m256 r = _mm256_mul_ps(_mm256_permute_ps(a, 0x00), b.b0);
  return _mm256_fmadd_ps(_mm256_permute_ps(a, 0xFF), b.b3,
                         _mm256_fmadd_ps(_mm256_permute_ps(a, 0xAA), b.b2, _mm256_fmadd_ps(_mm256_permute_ps(a, 0x55), b.b1, r)));
}

inline Pair product(const Pair& a, const Doubled& b) { return {pairTimes(a.r01, b), pairTimes(a.r23, b)}; }

// One row of the rotation matrix of q: e + (q picked by pi times 2q picked by qi, signed,
// plus q picked by ri times 2q picked by si, signed), its fourth element 0. Each product is
// of a component and a doubled one: doubling the product instead would lose one below the
// normal range whose double is normal (2wx of x = 2^-127 and w = 1, under the caller's flush
// modes), where the x87 routine's double-precision product keeps it.
template <int Pi, int Qi, int Ri, int Si>
inline __m128 rotationRow(__m128 q, __m128 q2, __m128 e, __m128 qSigns, __m128 sSigns) {
  const __m128 p = _mm_mul_ps(_mm_permute_ps(q, Pi), _mm_xor_ps(_mm_permute_ps(q2, Qi), qSigns));
  const __m128 s = _mm_fmadd_ps(_mm_permute_ps(q, Ri), _mm_xor_ps(_mm_permute_ps(q2, Si), sSigns), p);
  return _mm_blend_ps(_mm_add_ps(s, e), _mm_setzero_ps(), 8);
}

// Sine and cosine of four angles in one evaluation, each lane's angle turned on by its number
// of quarter turns Q: lane i gives sin(a + Qi pi/2) and cos(a + Qi pi/2), so that a lane can
// give a cosine or a negated value as its sine at no cost. Valid where packed::fastAngles holds
// (|a| up to 8192, or 16384 for the callers that test their doubled half angles).
//
// The multiple k of pi/2 nearest to the angle is rounded to nearest whatever rounding mode the
// caller has set (roundps with its own mode). The reduction is Cody-Waite's with pi/2 in three
// floats of 24 significant bits: k times the first is exact in the fused multiply-add and the
// difference is exact too (for |a| of at least 1 both are multiples of 2^-23, and below 1 k is
// 0), so the reduced angle carries only the two later roundings, a unit of its last place at
// most, and pi/2 to 72 bits leaves an error of k 2^-73. The polynomials on [-pi/4, pi/4] are the
// other packed sets'. Over [-16384, 16384] the sine and the cosine are within 1.6 units in the
// last place of the exact values rounding to nearest, and 4.5 in a directed mode, which rounds
// each step by up to a whole unit (mxmath's accuracy test, docs/mxmath.md).
template <int Q0, int Q1, int Q2, int Q3>
inline void sinCos(__m128 a, __m128* sinOut, __m128* cosOut) {
  const __m128 k = _mm_round_ps(_mm_mul_ps(a, _mm_set1_ps(0x1.45f306p-1f)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m128 r = _mm_fnmadd_ps(k, _mm_set1_ps(0x1.921fb6p+0f), a);
  r = _mm_fnmadd_ps(k, _mm_set1_ps(-0x1.777a5cp-25f), r);
  r = _mm_fnmadd_ps(k, _mm_set1_ps(-0x1.ee59dap-50f), r);
  __m128i q = _mm_cvtps_epi32(k);  // exact: k is a whole number
  if constexpr ((Q0 | Q1 | Q2 | Q3) != 0) q = _mm_add_epi32(q, _mm_setr_epi32(Q0, Q1, Q2, Q3));
  const __m128 z = _mm_mul_ps(r, r);
  const __m128 sinTail = _mm_fmadd_ps(_mm_fmadd_ps(_mm_set1_ps(-1.9515295891e-4f), z, _mm_set1_ps(8.3321608736e-3f)), z,
                                      _mm_set1_ps(-1.6666654611e-1f));
  const __m128 s = _mm_fmadd_ps(_mm_mul_ps(r, z), sinTail, r);
  const __m128 cosTail = _mm_fmadd_ps(_mm_fmadd_ps(_mm_set1_ps(2.443315711809948e-5f), z, _mm_set1_ps(-1.388731625493765e-3f)),
                                      z, _mm_set1_ps(4.166664568298827e-2f));
  const __m128 c = _mm_fmadd_ps(_mm_mul_ps(z, z), cosTail, _mm_fnmadd_ps(z, _mm_set1_ps(0.5f), _mm_set1_ps(1.0f)));
  // Quadrant q: sin(r + q pi/2) is s, c, -s, -c and the cosine c, -s, -c, s. Both take the sign
  // of bit 1 of q; where q is odd they swap, the sine taking the cosine and the cosine the
  // negated sine.
  const __m128 odd = _mm_castsi128_ps(_mm_slli_epi32(q, 31));
  const __m128 negative = _mm_castsi128_ps(_mm_slli_epi32(_mm_srli_epi32(q, 1), 31));
  const __m128 s1 = _mm_xor_ps(s, _mm_xor_ps(negative, odd)), c1 = _mm_xor_ps(c, negative);
  const __m128 swap = _mm_and_ps(_mm_xor_ps(s1, c1), _mm_castsi128_ps(_mm_srai_epi32(_mm_castps_si128(odd), 31)));
  *sinOut = _mm_xor_ps(s1, swap);
  *cosOut = _mm_xor_ps(c1, swap);
}

// The matrix of a unit quaternion (x, y, z, w). A doubled component is exact unless it lies
// below the normal range, where a flush may take it; its products with components of at most
// 1 lie there too, and would be flushed alike. MXMatrixRotationQuaternion, whose quaternion
// may have large components, passes only those range::fastQuaternion accepts.
inline Pair rotationOf(__m128 q) {
  constexpr int X = 0, Y = 1, Z = 2, W = 3;
  const __m128 q2 = _mm_add_ps(q, q);
#define MX_PICK(a, b, c) _MM_SHUFFLE(3, c, b, a)
  // Row 0: (1 - 2(y*y + z*z), 2(x*y + w*z), 2(x*z - w*y))
  const __m128 r0 = rotationRow<MX_PICK(Y, X, X), MX_PICK(Y, Y, Z), MX_PICK(Z, W, W), MX_PICK(Z, Z, Y)>(
      q, q2, _mm_setr_ps(1, 0, 0, 0), _mm_setr_ps(-0.0f, 0, 0, 0), _mm_setr_ps(-0.0f, 0, -0.0f, 0));
  // Row 1: (2(x*y - w*z), 1 - 2(x*x + z*z), 2(y*z + w*x))
  const __m128 r1 = rotationRow<MX_PICK(X, X, Y), MX_PICK(Y, X, Z), MX_PICK(W, Z, W), MX_PICK(Z, Z, X)>(
      q, q2, _mm_setr_ps(0, 1, 0, 0), _mm_setr_ps(0, -0.0f, 0, 0), _mm_setr_ps(-0.0f, -0.0f, 0, 0));
  // Row 2: (2(x*z + w*y), 2(y*z - w*x), 1 - 2(x*x + y*y))
  const __m128 r2 = rotationRow<MX_PICK(X, Y, X), MX_PICK(Z, Z, X), MX_PICK(W, W, Y), MX_PICK(Y, X, Y)>(
      q, q2, _mm_setr_ps(0, 0, 1, 0), _mm_setr_ps(0, 0, -0.0f, 0), _mm_setr_ps(0, -0.0f, -0.0f, 0));
#undef MX_PICK
  return pairOf(r0, r1, r2, _mm_setr_ps(0, 0, 0, 1));
}

}  // namespace

}  // namespace mx::avx2
