// The AVX2 set's rotations. Yaw, pitch and roll is one routine: the sines and cosines of the
// three angles in one packed evaluation, then the matrix from them in registers, with no call
// through the operation table; its quaternion takes the six half-angle sines and cosines in
// one evaluation. Slerp takes the three sines it needs in one evaluation too.
#include <immintrin.h>

#include "../mxPacked.h"
#include "../mxRange.h"
#include "../mxX87.h"
#include "mxAVX2.h"
#include "mxAVX2Kernels.h"

namespace mx::avx2 {

namespace {

using packed::kHalf;

// The quaternion (x, y, z, w) of the rotation, from the sines and cosines of the half
// angles (yaw, pitch, roll, roll).
inline __m128 quaternionOf(__m128 s, __m128 c) {
  const __m128 lo = _mm_unpacklo_ps(c, s);  // cy sy cp sp
  const __m128 hi = _mm_unpackhi_ps(c, s);  // cr sr cr sr
  const __m128 t1 = _mm_mul_ps(_mm_mul_ps(_mm_permute_ps(hi, _MM_SHUFFLE(0, 1, 0, 0)), _mm_permute_ps(lo, _MM_SHUFFLE(0, 0, 1, 0))),
                               _mm_permute_ps(lo, _MM_SHUFFLE(2, 2, 2, 3)));
  const __m128 t2 = _mm_mul_ps(_mm_permute_ps(hi, _MM_SHUFFLE(1, 0, 1, 1)), _mm_permute_ps(lo, _MM_SHUFFLE(1, 1, 0, 1)));
  const __m128 t3 = _mm_xor_ps(_mm_permute_ps(lo, _MM_SHUFFLE(3, 3, 3, 2)), _mm_setr_ps(0.0f, -0.0f, -0.0f, 0.0f));
  return _mm_fmadd_ps(t2, t3, t1);
}

// The half angles in lanes (yaw, pitch, roll, roll): roll again in the unused lane, where a
// zero would cost a trip through memory.
inline __m128 halfAngles(float yaw, float pitch, float roll) {
  return _mm_mul_ps(_mm_setr_ps(yaw, pitch, roll, roll), kHalf);
}

// The rotation RotationZ(roll) RotationX(pitch) RotationY(yaw) from the sines s and cosines c
// of (yaw, pitch, roll) in lanes 0 to 2, and in lane 3 the yaw's turned a quarter on, (cy, -sy):
// with the rows (cy, 0, -sy) and (sy, 0, cy) of the yaw, its pitch turns (0, 1, 0) and
// (sy, 0, cy) into U = (sp sy, cp, sp cy) and the third row (cp sy, -sp, cp cy), and its roll
// turns (cy, 0, -sy) and U into the first two rows.
inline void storeRotation(MXMATRIX* out, __m128 s, __m128 c) {
  const __m128 yawRow2 = _mm_insert_ps(s, s, 0xEA), yawRow0 = _mm_insert_ps(c, c, 0xEA);  // (sy, 0, cy, 0), (cy, 0, -sy, 0)
  const __m128 sp = _mm_permute_ps(s, 0x55), cp = _mm_permute_ps(c, 0x55);
  const __m128 sr = _mm_permute_ps(s, 0xAA), cr = _mm_permute_ps(c, 0xAA);
  const __m128 lane1 = _mm_castsi128_ps(_mm_setr_epi32(0, -1, 0, 0));
  const __m128 u = _mm_fmadd_ps(sp, yawRow2, _mm_and_ps(cp, lane1));
  float* f = &out->m[0][0];
  _mm_storeu_ps(f, _mm_fmadd_ps(sr, u, _mm_mul_ps(cr, yawRow0)));
  _mm_storeu_ps(f + 4, _mm_fmsub_ps(cr, u, _mm_mul_ps(sr, yawRow0)));
  _mm_storeu_ps(f + 8, _mm_fmsub_ps(cp, yawRow2, _mm_and_ps(sp, lane1)));
  _mm_storeu_ps(f + 12, _mm_setr_ps(0, 0, 0, 1));
}

// Huge, infinite and NaN angles: the x87 quaternion, as every set computes it, and its matrix.
[[gnu::noinline, gnu::cold]] MXMATRIX* yawPitchRollOfX87(MXMATRIX* out, float yaw, float pitch, float roll) {
  MXQUATERNION q;
  x87::MXQuaternionRotationYawPitchRoll(&q, yaw, pitch, roll);
  storePair(out, rotationOf(_mm_loadu_ps(&q.x)));
  return out;
}

// asin u for 0 <= u <= 0.5: u + u*z*P(z), z = u*u.
inline __m128 asinSmall(__m128 u, __m128 z) {
  __m128 p = _mm_fmadd_ps(_mm_set1_ps(4.2163199048e-2f), z, _mm_set1_ps(2.4181311049e-2f));
  p = _mm_fmadd_ps(p, z, _mm_set1_ps(4.5470025998e-2f));
  p = _mm_fmadd_ps(p, z, _mm_set1_ps(7.4953002686e-2f));
  p = _mm_fmadd_ps(p, z, _mm_set1_ps(1.6666752422e-1f));
  return _mm_fmadd_ps(_mm_mul_ps(u, z), p, u);
}

// acos c, every lane c in [0, 1], given 1 - c as well. Above 0.5 the half-angle form
// 2 asin(sqrt((1 - c) / 2)) keeps the precision near 1.
inline __m128 arcCos(__m128 c, __m128 oneMinusC) {
  const __m128 high = _mm_cmpgt_ps(c, _mm_set1_ps(0.5f));
  const __m128 zHigh = _mm_mul_ps(oneMinusC, _mm_set1_ps(0.5f));
  const __m128 u = _mm_blendv_ps(c, _mm_sqrt_ps(zHigh), high);
  const __m128 p = asinSmall(u, _mm_blendv_ps(_mm_mul_ps(c, c), zHigh, high));
  return _mm_blendv_ps(_mm_sub_ps(_mm_set1_ps(1.57079632679489662f), p), _mm_add_ps(p, p), high);
}

}  // namespace

MXQUATERNION* MXQuaternionRotationYawPitchRoll(MXQUATERNION* out, float yaw, float pitch, float roll) {
  if (!out) return nullptr;
  const __m128 halves = halfAngles(yaw, pitch, roll);
  if (!packed::fastAngles(halves)) [[unlikely]]
    return x87::MXQuaternionRotationYawPitchRoll(out, yaw, pitch, roll);
  __m128 s, c;
  sinCos<0, 0, 0, 0>(halves, &s, &c);
  _mm_storeu_ps(&out->x, quaternionOf(s, c));
  return out;
}

MXMATRIX* MXMatrixRotationQuaternion(MXMATRIX* out, const MXQUATERNION* q) {
  if (!out || !q) return nullptr;
  // Components beyond 2^62 would overflow the doubled products, and one below the normal
  // range its double: the x87 routine's sums.
  if (!range::fastQuaternion(&q->x)) [[unlikely]]
    return x87::MXMatrixRotationQuaternion(out, q);
  storePair(out, rotationOf(_mm_loadu_ps(&q->x)));
  return out;
}

MXMATRIX* MXMatrixRotationYawPitchRoll(MXMATRIX* out, float yaw, float pitch, float roll) {
  if (!out) return nullptr;
  // (yaw, pitch, roll, yaw), the last a quarter turn on: (sy, sp, sr, cy) and (cy, cp, cr, -sy).
  const __m128 angles = _mm_setr_ps(yaw, pitch, roll, yaw);
  // The angles the quaternion's test of its half angles passes: beyond 16384 rad, the x87 set.
  if (_mm_movemask_ps(_mm_cmple_ps(packed::magnitude(angles), _mm_set1_ps(16384.0f))) != 0xF) [[unlikely]]
    return yawPitchRollOfX87(out, yaw, pitch, roll);
  __m128 s, c;
  sinCos<0, 0, 0, 1>(angles, &s, &c);
  storeRotation(out, s, c);
  return out;
}

MXQUATERNION* MXQuaternionSlerp(MXQUATERNION* out, const MXQUATERNION* q1, const MXQUATERNION* q2, float t) {
  if (!out || !q1 || !q2) return nullptr;
  // Weights far from [0, 1] (and non-finite ones) or nonzero ones below 2^-60, and components
  // whose products single precision cannot hold: the x87 routine.
  if (!range::fastSlerpWeight(&t) || !range::fastEntries(&q1->x, 4) ||
      !range::fastEntries(&q2->x, 4)) [[unlikely]]
    return x87::MXQuaternionSlerp(out, q1, q2, t);
#if defined(__i386__)
  // The 32-bit x87 routine sums the cosine at the precision the caller's control word sets:
  // at single precision its arc near a cosine of 0 can be the other one than this routine's.
  if (x87::singlePrecision()) [[unlikely]]
    return x87::MXQuaternionSlerp(out, q1, q2, t);
#endif
  const __m128 a = _mm_loadu_ps(&q1->x);
  __m128 b = _mm_loadu_ps(&q2->x);
  // The cosine of the arc in double precision, as the x87 routine forms it: exact products
  // summed in its order, ((x + y) + z) + w, so that its choice of the linear blend and of the
  // arc is this routine's too (another order can round a cosine near zero to the other sign).
  const __m256d p = _mm256_mul_pd(_mm256_cvtps_pd(a), _mm256_cvtps_pd(b));
  const __m128d xy = _mm256_castpd256_pd128(p), zw = _mm256_extractf128_pd(p, 1);
  __m128d dot = _mm_add_sd(xy, _mm_unpackhi_pd(xy, xy));
  dot = _mm_add_sd(dot, zw);
  dot = _mm_add_sd(dot, _mm_unpackhi_pd(zw, zw));
  // A cosine within its rounding error of zero (three sums, each off by at most 2^-52 of the
  // products' magnitudes) goes to the x87 routine, whose sign decides the arc: on a 32-bit
  // build it sums in extended precision, where such a cosine can have the other sign.
  const __m128d signBit = _mm_set_sd(-0.0);
  const __m256d magnitudes = _mm256_andnot_pd(_mm256_set1_pd(-0.0), p);
  const __m128d halves = _mm_add_pd(_mm256_castpd256_pd128(magnitudes), _mm256_extractf128_pd(magnitudes, 1));
  const __m128d total = _mm_add_sd(halves, _mm_unpackhi_pd(halves, halves));
  if (_mm_comile_sd(_mm_andnot_pd(signBit, dot), _mm_mul_sd(total, _mm_set_sd(0x1p-48)))) [[unlikely]]
    return x87::MXQuaternionSlerp(out, q1, q2, t);
  // The shorter arc: -q2 where the cosine is below zero, as the x87 routine compares it.
  const __m128d cosArc = _mm_andnot_pd(signBit, dot);
  const __m128d flip = _mm_and_pd(_mm_cmplt_sd(dot, _mm_setzero_pd()), signBit);
  b = _mm_xor_ps(b, _mm_permute_ps(_mm_cvtpd_ps(flip), 0));
  const __m128d oneMinus = _mm_sub_sd(_mm_set_sd(1.0), cosArc);
  const __m128 weight = _mm_set1_ps(t);
  const __m128 one = _mm_set1_ps(1.0f);
  __m128 k1, k2;
  // Within 1e-6 of 1 the sine of the arc is too small to divide by: a linear blend.
  if (_mm_comilt_sd(oneMinus, _mm_set_sd(1e-6))) {
    k1 = _mm_sub_ps(one, weight);
    k2 = weight;
  } else {
    // sin arc, sin((1 - t) arc), sin(t arc) in one evaluation.
    const __m128 arc = arcCos(_mm_permute_ps(_mm_cvtpd_ps(cosArc), 0), _mm_permute_ps(_mm_cvtpd_ps(oneMinus), 0));
    const __m128 angles = _mm_mul_ps(arc, _mm_blend_ps(one, _mm_blend_ps(_mm_sub_ps(one, weight), weight, 4), 6));
    __m128 sines, cosines;
    sinCos<0, 0, 0, 0>(angles, &sines, &cosines);
    const __m128 k = _mm_div_ps(sines, _mm_permute_ps(sines, 0));
    k1 = _mm_permute_ps(k, _MM_SHUFFLE(1, 1, 1, 1));
    k2 = _mm_permute_ps(k, _MM_SHUFFLE(2, 2, 2, 2));
  }
  _mm_storeu_ps(&out->x, _mm_fmadd_ps(k2, b, _mm_mul_ps(k1, a)));
  return out;
}

}  // namespace mx::avx2
