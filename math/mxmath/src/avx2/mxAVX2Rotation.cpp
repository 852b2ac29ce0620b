// The AVX2 set's rotations. Yaw, pitch and roll is one routine: the six half-angle sines and
// cosines in one packed evaluation, then the quaternion and its matrix in registers, with no
// call through the operation table.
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

}  // namespace

MXQUATERNION* MXQuaternionRotationYawPitchRoll(MXQUATERNION* out, float yaw, float pitch, float roll) {
  if (!out) return nullptr;
  const __m128 halves = halfAngles(yaw, pitch, roll);
  if (!packed::fastAngles(halves)) [[unlikely]]
    return x87::MXQuaternionRotationYawPitchRoll(out, yaw, pitch, roll);
  __m128 s, c;
  packed::sinCos(halves, &s, &c);
  _mm_storeu_ps(&out->x, quaternionOf(s, c));
  return out;
}

MXMATRIX* MXMatrixRotationQuaternion(MXMATRIX* out, const MXQUATERNION* q) {
  if (!out || !q) return nullptr;
  // Components beyond 2^62 would overflow the doubled products: the x87 routine's sums.
  if (!range::fastQuaternion(&q->x)) [[unlikely]]
    return x87::MXMatrixRotationQuaternion(out, q);
  storePair(out, rotationOf(_mm_loadu_ps(&q->x)));
  return out;
}

MXMATRIX* MXMatrixRotationYawPitchRoll(MXMATRIX* out, float yaw, float pitch, float roll) {
  if (!out) return nullptr;
  const __m128 halves = halfAngles(yaw, pitch, roll);
  __m128 q;
  if (packed::fastAngles(halves)) [[likely]] {
    __m128 s, c;
    packed::sinCos(halves, &s, &c);
    q = quaternionOf(s, c);
  } else {
    // Huge, infinite and NaN angles: the x87 quaternion, as every set computes it.
    MXQUATERNION x87q;
    x87::MXQuaternionRotationYawPitchRoll(&x87q, yaw, pitch, roll);
    q = _mm_loadu_ps(&x87q.x);
  }
  storePair(out, rotationOf(q));
  return out;
}

}  // namespace mx::avx2
