// The AVX2 set's products and transforms: each element a chain of fused multiply-adds.
#include <immintrin.h>

#include <cstring>

#include "../mxPacked.h"
#include "../mxStream.h"
#include "../mxX87.h"
#include "mxAVX2.h"
#include "mxAVX2Kernels.h"

namespace mx::avx2 {

namespace {

// (x, y, z, 1) * M, each component broadcast straight from memory.
inline __m128 pointTimes(const float* v, const Rows& r) {
  const __m128 x = _mm_broadcast_ss(v), y = _mm_broadcast_ss(v + 1), z = _mm_broadcast_ss(v + 2);
  return _mm_fmadd_ps(x, r.r0, _mm_fmadd_ps(y, r.r1, _mm_fmadd_ps(z, r.r2, r.r3)));
}

// Exactly twelve bytes, so that nothing past the vector is touched.
inline void store3(void* p, __m128 v) {
  float* f = static_cast<float*>(p);
  _mm_storel_pi(reinterpret_cast<__m64*>(f), v);
  const int z = _mm_extract_ps(v, 2);
  std::memcpy(f + 2, &z, sizeof z);
}

}  // namespace

MXVECTOR4* MXVec3Transform(MXVECTOR4* out, const MXVECTOR3* v, const MXMATRIX* m) {
  if (!out || !v || !m) return nullptr;
  _mm_storeu_ps(&out->x, pointTimes(&v->x, loadRows(m)));
  return out;
}

MXVECTOR4* MXVec4Transform(MXVECTOR4* out, const MXVECTOR4* v, const MXMATRIX* m) {
  if (!out || !v || !m) return nullptr;
  const Rows r = loadRows(m);
  const __m128 x = _mm_broadcast_ss(&v->x), y = _mm_broadcast_ss(&v->y);
  const __m128 z = _mm_broadcast_ss(&v->z), w = _mm_broadcast_ss(&v->w);
  _mm_storeu_ps(&out->x, _mm_fmadd_ps(x, r.r0, _mm_fmadd_ps(y, r.r1, _mm_fmadd_ps(z, r.r2, _mm_mul_ps(w, r.r3)))));
  return out;
}

MXVECTOR3* MXVec3TransformNormal(MXVECTOR3* out, const MXVECTOR3* v, const MXMATRIX* m) {
  if (!out || !v || !m) return nullptr;
  const Rows r = loadRows(m);
  const __m128 x = _mm_broadcast_ss(&v->x), y = _mm_broadcast_ss(&v->y), z = _mm_broadcast_ss(&v->z);
  store3(out, _mm_fmadd_ps(x, r.r0, _mm_fmadd_ps(y, r.r1, _mm_mul_ps(z, r.r2))));
  return out;
}

// A true division: as fast here as the estimate with its refinement, and exact. A w' far
// from 1, one that cancelled to below 2^-20 of its largest term (the fused sums round less
// often than the SSE2 set's, but their w' can still be nothing but rounding error), or a
// partial sum that reached the largest float (an overflow under any rounding mode, which a
// later sum could cancel to a finite wrong value), go to the x87 routine, which divides in
// double precision (a denormal w' would otherwise give infinities where it gives finite
// values, and a huge one zeros), as in the SSE2 set, so that the sets agree on every input.
MXVECTOR3* MXVec3TransformCoord(MXVECTOR3* out, const MXVECTOR3* v, const MXMATRIX* m) {
  if (!out || !v || !m) return nullptr;
  const Rows r = loadRows(m);
  const float* f = &v->x;
  const __m128 x = _mm_broadcast_ss(f), y = _mm_broadcast_ss(f + 1), z = _mm_broadcast_ss(f + 2);
  const __m128 zw = _mm_fmadd_ps(z, r.r2, r.r3);
  const __m128 yzw = _mm_fmadd_ps(y, r.r1, zw);
  const __m128 h = _mm_fmadd_ps(x, r.r0, yzw);
  if (!packed::fastQuotient(h) || packed::reachFloatMax(zw, yzw) ||
      packed::cancelledW(h, _mm_mul_ps(x, r.r0), _mm_mul_ps(y, r.r1), _mm_mul_ps(z, r.r2), r.r3)) [[unlikely]]
    return x87::MXVec3TransformCoord(out, v, m);
  const __m128 q = _mm_div_ps(h, _mm_permute_ps(h, 0xFF));
#if defined(__i386__)
  // The 32-bit x87 routine rounds at the x87 control word's rounding mode, which the caller may
  // set apart from this unit's: near the largest float that decides between it and infinity,
  // so such quotients go to it, as in the SSE sets (whose refined reciprocal sends them anyway).
  if (packed::nearFloatMax(q)) [[unlikely]]
    return x87::MXVec3TransformCoord(out, v, m);
#endif
  store3(out, q);
  return out;
}

// Both inputs are read whole before out is written, so out may be either or both.
MXMATRIX* MXMatrixMultiply(MXMATRIX* out, const MXMATRIX* m1, const MXMATRIX* m2) {
  if (!out || !m1 || !m2) return nullptr;
  const Doubled b = loadDoubled(m2);
  const float* a = &m1->m[0][0];
  const __m256 p01 = pairTimes(_mm256_loadu_ps(a), b);
  const __m256 p23 = pairTimes(_mm256_loadu_ps(a + 8), b);
  _mm256_storeu_ps(&out->m[0][0], p01);
  _mm256_storeu_ps(&out->m[2][0], p23);
  return out;
}

MXMATRIX* MXMatrixMultiplyTranspose(MXMATRIX* out, const MXMATRIX* m1, const MXMATRIX* m2) {
  if (!out || !m1 || !m2) return nullptr;
  const Doubled b = loadDoubled(m2);
  const float* a = &m1->m[0][0];
  storePair(out, transposed({pairTimes(_mm256_loadu_ps(a), b), pairTimes(_mm256_loadu_ps(a + 8), b)}));
  return out;
}

// Translation and scaling: two 32-byte stores, the arguments moved bit for bit.
MXMATRIX* MXMatrixTranslation(MXMATRIX* out, float x, float y, float z) {
  if (!out) return nullptr;
  const __m128 xyz = _mm_insert_ps(_mm_insert_ps(_mm_set_ss(x), _mm_set_ss(y), 0x10), _mm_set_ss(z), 0x20);
  const __m128 row3 = _mm_blend_ps(xyz, _mm_setr_ps(0, 0, 0, 1), 8);
  float* f = &out->m[0][0];
  _mm256_storeu_ps(f, _mm256_setr_ps(1, 0, 0, 0, 0, 1, 0, 0));
  _mm256_storeu_ps(f + 8, _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_setr_ps(0, 0, 1, 0)), row3, 1));
  return out;
}

MXMATRIX* MXMatrixScaling(MXMATRIX* out, float sx, float sy, float sz) {
  if (!out) return nullptr;
  storePair(out, scalingOf(sx, sy, sz));
  return out;
}

// The stream forms, on the routines above, inlined into their loops.
MX_STREAM_FORMS

}  // namespace mx::avx2
