// The AVX2 set's products and transforms: each element a chain of fused multiply-adds.
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "../mxPacked.h"
#include "../mxRange.h"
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

// The float in lane 0 of a register, the other lanes as they happen to be: no instruction,
// where _mm_set_ss would clear them first. Clang 14's back end cannot take a float tied to a
// vector operand, so there the lanes are cleared.
inline __m128 inLane0(float f) {
#if defined(__clang__)
  return _mm_set_ss(f);
#else
  __m128 v;
  __asm__("" : "=x"(v) : "0"(f));
  return v;
#endif
}

// Exactly twelve bytes, so that nothing past the vector is touched.
inline void store3(void* p, __m128 v) {
  float* f = static_cast<float*>(p);
  _mm_storel_pi(reinterpret_cast<__m64*>(f), v);
  const int z = _mm_extract_ps(v, 2);
  std::memcpy(f + 2, &z, sizeof z);
}

inline __m256 magnitude8(__m256 v) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v); }

// Whether every lane of every operand lies below 2^63 in magnitude (range::productRange): no
// product of two of them, nor partial sum of a chain of four such, overflows.
template <typename... More>
inline bool productRange8(__m256 first, More... more) {
  __m256 m = magnitude8(first);
  ((m = _mm256_max_ps(m, magnitude8(more))), ...);
  return _mm256_movemask_ps(_mm256_cmp_ps(m, _mm256_set1_ps(0x1p63f), _CMP_LT_OQ)) == 0xFF;
}

}  // namespace

MXVECTOR4* MXVec3Transform(MXVECTOR4* out, const MXVECTOR3* v, const MXMATRIX* m) {
  if (!out || !v || !m) return nullptr;
  const Rows r = loadRows(m);
  // Factors whose products or sums could overflow: the x87 routine's exact sums.
  if (!packed::productRange(_mm_broadcast_ss(&v->x), _mm_broadcast_ss(&v->y), _mm_broadcast_ss(&v->z), r.r0, r.r1,
                            r.r2, r.r3)) [[unlikely]]
    return x87::MXVec3Transform(out, v, m);
  _mm_storeu_ps(&out->x, pointTimes(&v->x, r));
  return out;
}

MXVECTOR4* MXVec4Transform(MXVECTOR4* out, const MXVECTOR4* v, const MXMATRIX* m) {
  if (!out || !v || !m) return nullptr;
  const Rows r = loadRows(m);
  if (!packed::productRange(_mm_loadu_ps(&v->x), r.r0, r.r1, r.r2, r.r3)) [[unlikely]]
    return x87::MXVec4Transform(out, v, m);
  const __m128 x = _mm_broadcast_ss(&v->x), y = _mm_broadcast_ss(&v->y);
  const __m128 z = _mm_broadcast_ss(&v->z), w = _mm_broadcast_ss(&v->w);
  _mm_storeu_ps(&out->x, _mm_fmadd_ps(x, r.r0, _mm_fmadd_ps(y, r.r1, _mm_fmadd_ps(z, r.r2, _mm_mul_ps(w, r.r3)))));
  return out;
}

MXVECTOR3* MXVec3TransformNormal(MXVECTOR3* out, const MXVECTOR3* v, const MXMATRIX* m) {
  if (!out || !v || !m) return nullptr;
  const Rows r = loadRows(m);
  const __m128 x = _mm_broadcast_ss(&v->x), y = _mm_broadcast_ss(&v->y), z = _mm_broadcast_ss(&v->z);
  // The fourth row is not read (the x87 routine multiplies it by the direction's w of 0).
  if (!packed::productRange(x, y, z, r.r0, r.r1, r.r2)) [[unlikely]] {
    MXMATRIX three = *m;
    three.m[3][0] = three.m[3][1] = three.m[3][2] = three.m[3][3] = 0;
    return x87::MXVec3TransformNormal(out, v, &three);
  }
  store3(out, _mm_fmadd_ps(x, r.r0, _mm_fmadd_ps(y, r.r1, _mm_mul_ps(z, r.r2))));
  return out;
}

namespace {

// The point transform's guard (packed::fastPoint) on its chain of fused multiply-adds: the
// chain's error is the roundings of its partial sums, (z, 1) * M and (y, z, 1) * M, so w' is
// held against the larger of those. The stream form's blocks test the same, lane by lane.
inline bool fastPoint(__m128 h, __m128 zw, __m128 yzw) {
  return packed::fastPoint(h, _mm_max_ps(packed::magnitude(zw), packed::magnitude(yzw)));
}

}  // namespace

// A true division: as fast here as the estimate with its refinement, and exact. A w' far
// from 1, one that cancelled, or partial sums that could overflow go to the x87 routine,
// which divides in double precision (a denormal w' would otherwise give infinities where it
// gives finite values, and a huge one zeros), as in the SSE2 set, so that the sets agree on
// every input.
MXVECTOR3* MXVec3TransformCoord(MXVECTOR3* out, const MXVECTOR3* v, const MXMATRIX* m) {
  if (!out || !v || !m) return nullptr;
  const Rows r = loadRows(m);
  const float* f = &v->x;
  const __m128 x = _mm_broadcast_ss(f), y = _mm_broadcast_ss(f + 1), z = _mm_broadcast_ss(f + 2);
  const __m128 zw = _mm_fmadd_ps(z, r.r2, r.r3);
  const __m128 yzw = _mm_fmadd_ps(y, r.r1, zw);
  const __m128 h = _mm_fmadd_ps(x, r.r0, yzw);
  if (!fastPoint(h, zw, yzw)) [[unlikely]]
    return x87::MXVec3TransformCoord(out, v, m);
  const __m128 q = _mm_div_ps(h, _mm_permute_ps(h, 0xFF));
  // Near the largest float the rounding of the sums decides between it and infinity, where the
  // x87 routine's exact sums tell (and the 32-bit one rounds at the x87 control word's mode,
  // which the caller may set apart from this unit's), as in the SSE sets.
  if (packed::nearFloatMax(q)) [[unlikely]]
    return x87::MXVec3TransformCoord(out, v, m);
  store3(out, q);
  return out;
}

// Both inputs are read whole before out is written, so out may be either or both.
MXMATRIX* MXMatrixMultiply(MXMATRIX* out, const MXMATRIX* m1, const MXMATRIX* m2) {
  if (!out || !m1 || !m2) return nullptr;
  const Doubled b = loadDoubled(m2);
  const float* a = &m1->m[0][0];
  const __m256 a01 = _mm256_loadu_ps(a), a23 = _mm256_loadu_ps(a + 8);
  if (!productRange8(a01, a23, b.b0, b.b1, b.b2, b.b3)) [[unlikely]]
    return x87::MXMatrixMultiply(out, m1, m2);
  const __m256 p01 = pairTimes(a01, b);
  const __m256 p23 = pairTimes(a23, b);
  _mm256_storeu_ps(&out->m[0][0], p01);
  _mm256_storeu_ps(&out->m[2][0], p23);
  return out;
}

MXMATRIX* MXMatrixMultiplyTranspose(MXMATRIX* out, const MXMATRIX* m1, const MXMATRIX* m2) {
  if (!out || !m1 || !m2) return nullptr;
  const Doubled b = loadDoubled(m2);
  const float* a = &m1->m[0][0];
  const __m256 a01 = _mm256_loadu_ps(a), a23 = _mm256_loadu_ps(a + 8);
  if (!productRange8(a01, a23, b.b0, b.b1, b.b2, b.b3)) [[unlikely]]
    return x87::MXMatrixMultiplyTranspose(out, m1, m2);
  storePair(out, transposed({pairTimes(a01, b), pairTimes(a23, b)}));
  return out;
}

// Translation and scaling: four 16-byte stores, three of them constant rows, the arguments moved
// bit for bit by shuffles (a signalling NaN stays signalling). 16-byte stores need no
// vzeroupper, and each row is one store, which a later load of the row (the product that
// follows a translation) takes straight from the store.
MXMATRIX* MXMatrixTranslation(MXMATRIX* out, float x, float y, float z) {
  if (!out) return nullptr;
  float* f = &out->m[0][0];
  _mm_storeu_ps(f, _mm_setr_ps(1, 0, 0, 0));
  _mm_storeu_ps(f + 4, _mm_setr_ps(0, 1, 0, 0));
  _mm_storeu_ps(f + 8, _mm_setr_ps(0, 0, 1, 0));
  _mm_storeu_ps(f + 12, _mm_setr_ps(x, y, z, 1));
  return out;
}

MXMATRIX* MXMatrixScaling(MXMATRIX* out, float sx, float sy, float sz) {
  if (!out) return nullptr;
  // insertps moves lane 0 into its place and zeroes the other lanes.
  const __m128 x = inLane0(sx), y = inLane0(sy), z = inLane0(sz);
  float* f = &out->m[0][0];
  _mm_storeu_ps(f, _mm_insert_ps(x, x, 0x0E));
  _mm_storeu_ps(f + 4, _mm_insert_ps(y, y, 0x1D));
  _mm_storeu_ps(f + 8, _mm_insert_ps(z, z, 0x2B));
  _mm_storeu_ps(f + 12, _mm_setr_ps(0, 0, 0, 1));
  return out;
}

// ---- stream forms ----

namespace {

// Eight elements held one coordinate to a register: lanes 0 to 3 hold elements 0 to 3 and
// lanes 4 to 7 elements 4 to 7, the order of the two 128-bit halves.
template <int N>
struct Lanes8 {
  __m256 c[N];
};

template <typename T>
inline const float* coords(const T* base, uint32_t stride, uint32_t k) {
  return &stream::element(base, stride, k)->x;
}
template <typename T>
inline float* coords(T* base, uint32_t stride, uint32_t k) {
  return &stream::element(base, stride, k)->x;
}

// Exactly the bytes of one element, at any alignment: nothing past a stream's last element is
// touched (it may end at a page that is not mapped).
template <int N>
inline __m128 loadElement(const float* f) {
  if constexpr (N == 4) return _mm_loadu_ps(f);
  else return _mm_insert_ps(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(f)), _mm_load_ss(f + 2), 0x20);
}
template <int N>
inline void storeElement(float* f, __m128 v) {
  if constexpr (N == 4) _mm_storeu_ps(f, v);
  else store3(f, v);
}

// Eight elements of N coordinates at any stride: element k and k + 4 in one register, then a
// transposition of each half.
template <int N, typename In>
inline Lanes8<N> loadLanes(const In* v, uint32_t stride) {
  // Twelve-byte elements back to back: 96 bytes in six loads.
  if (N == 3 && stride == 12) {
    const float* f = coords(v, stride, 0);
    auto pair = [f](int lo, int hi) { return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(f + lo)), _mm_loadu_ps(f + hi), 1); };
    const __m256 m03 = pair(0, 12), m14 = pair(4, 16), m25 = pair(8, 20);
    const __m256 xy = _mm256_shuffle_ps(m14, m25, _MM_SHUFFLE(2, 1, 3, 2));  // x2 y2 x3 y3
    const __m256 yz = _mm256_shuffle_ps(m03, m14, _MM_SHUFFLE(1, 0, 2, 1));  // y0 z0 y1 z1
    Lanes8<N> l;
    l.c[0] = _mm256_shuffle_ps(m03, xy, _MM_SHUFFLE(2, 0, 3, 0));
    l.c[1] = _mm256_shuffle_ps(yz, xy, _MM_SHUFFLE(3, 1, 2, 0));
    l.c[2] = _mm256_shuffle_ps(yz, m25, _MM_SHUFFLE(3, 0, 3, 1));
    return l;
  }
  __m256 e[4];
#pragma GCC unroll 4
  for (uint32_t k = 0; k < 4; ++k)
    e[k] = _mm256_insertf128_ps(_mm256_castps128_ps256(loadElement<N>(coords(v, stride, k))),
                                loadElement<N>(coords(v, stride, k + 4)), 1);
  const __m256 t0 = _mm256_unpacklo_ps(e[0], e[1]), t1 = _mm256_unpackhi_ps(e[0], e[1]);
  const __m256 t2 = _mm256_unpacklo_ps(e[2], e[3]), t3 = _mm256_unpackhi_ps(e[2], e[3]);
  Lanes8<N> l;
  l.c[0] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  l.c[1] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  l.c[2] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  if constexpr (N == 4) l.c[3] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  return l;
}

// The inverse of loadLanes: each element's bytes and no others.
template <int N, typename Out>
inline void storeLanes(Out* out, uint32_t stride, const Lanes8<N>& l) {
  if (N == 3 && stride == 12) {
    float* f = coords(out, stride, 0);
    const __m256 rxy = _mm256_shuffle_ps(l.c[0], l.c[1], _MM_SHUFFLE(2, 0, 2, 0));  // x0 x2 y0 y2
    const __m256 ryz = _mm256_shuffle_ps(l.c[1], l.c[2], _MM_SHUFFLE(3, 1, 3, 1));  // y1 y3 z1 z3
    const __m256 rzx = _mm256_shuffle_ps(l.c[2], l.c[0], _MM_SHUFFLE(3, 1, 2, 0));  // z0 z2 x1 x3
    const __m256 r03 = _mm256_shuffle_ps(rxy, rzx, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 r14 = _mm256_shuffle_ps(ryz, rxy, _MM_SHUFFLE(3, 1, 2, 0));
    const __m256 r25 = _mm256_shuffle_ps(rzx, ryz, _MM_SHUFFLE(3, 1, 3, 1));
    _mm_storeu_ps(f, _mm256_castps256_ps128(r03));
    _mm_storeu_ps(f + 4, _mm256_castps256_ps128(r14));
    _mm_storeu_ps(f + 8, _mm256_castps256_ps128(r25));
    _mm_storeu_ps(f + 12, _mm256_extractf128_ps(r03, 1));
    _mm_storeu_ps(f + 16, _mm256_extractf128_ps(r14, 1));
    _mm_storeu_ps(f + 20, _mm256_extractf128_ps(r25, 1));
    return;
  }
  const __m256 w = l.c[N - 1];
  const __m256 u0 = _mm256_unpacklo_ps(l.c[0], l.c[1]), u1 = _mm256_unpackhi_ps(l.c[0], l.c[1]);
  const __m256 u2 = _mm256_unpacklo_ps(l.c[2], w), u3 = _mm256_unpackhi_ps(l.c[2], w);
  const __m256 e[4] = {_mm256_shuffle_ps(u0, u2, _MM_SHUFFLE(1, 0, 1, 0)), _mm256_shuffle_ps(u0, u2, _MM_SHUFFLE(3, 2, 3, 2)),
                       _mm256_shuffle_ps(u1, u3, _MM_SHUFFLE(1, 0, 1, 0)), _mm256_shuffle_ps(u1, u3, _MM_SHUFFLE(3, 2, 3, 2))};
#pragma GCC unroll 4
  for (uint32_t k = 0; k < 4; ++k) {
    storeElement<N>(coords(out, stride, k), _mm256_castps256_ps128(e[k]));
    storeElement<N>(coords(out, stride, k + 4), _mm256_extractf128_ps(e[k], 1));
  }
}

// The matrix's sixteen entries, each in every lane.
struct Entries8 {
  __m256 e[4][4];
  explicit Entries8(const MXMATRIX& m) {
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) e[i / 4][i % 4] = _mm256_broadcast_ss(&m.m[i / 4][i % 4]);
  }
};

// Whether some lane of some coordinate is NaN. Which of two NaNs an operation passes on
// follows the order of its operands, which the compiler may swap (multiplication and addition
// commute, a fused multiply-add has three forms): a block with a NaN result goes element by
// element, so that each element's NaN is the routine of one element's, bit for bit.
template <int N>
inline bool anyNaN(const Lanes8<N>& l) {
  __m256 unordered = _mm256_cmp_ps(l.c[0], l.c[1], _CMP_UNORD_Q);
  if constexpr (N == 3) unordered = _mm256_or_ps(unordered, _mm256_cmp_ps(l.c[2], l.c[2], _CMP_UNORD_Q));
  if constexpr (N == 4) unordered = _mm256_or_ps(unordered, _mm256_cmp_ps(l.c[2], l.c[3], _CMP_UNORD_Q));
  return _mm256_movemask_ps(unordered) != 0;
}

// Blocks of eight points (x, y, z, 1) times M divided by w': the operations of
// MXVec3TransformCoord lane by lane. Its guard (fastPoint, and the quotients below the largest
// float) holds for every element of a block the block computes itself.
//
// Every upper bound follows from one on the inputs: with E the largest entry of the first three
// columns and F of the fourth, |x| + |y| + |z| + 1 below 2^124 / E and 2^62 / F keeps every
// partial sum and numerator below 2^126 and w' and its partial sums below 2^63. The common case
// is tested in nineteen instructions, on the sum of squares s of the inputs ((|x| + |y| + |z|)^2
// is at most 3s), on w'^2 and on the quotients, with bounds the matrix gives once a call. The
// partial sums of w' are at most S = (|x| + |y| + |z|) G + |m44| (G the largest of the fourth
// column's first three entries) times 1 + 2^-22, so 2^-19 S + 2^-63 <= |w'| keeps them below
// fastPoint's 2^20 |w'| - 2^-44; squared (Cauchy-Schwarz over the three terms) and with a
// factor of two for the roundings, w'^2 >= 9 2^-37 G^2 s + 3 2^-37 m44^2 + 2^-120 suffices,
// and makes |w'| at least 2^-60. Then quotients of at least 2^-37 have numerators of at least
// 2^-98, above fastPoint's lower bound, and quotients below 2^127 are below the largest float
// by far. A block that fails (a numerator of 0, say) is tested as the routine of one element
// tests each element, in the same operations (checked), and failing that goes element by
// element.
struct CoordBlock {
  static constexpr uint32_t kSize = 8;
  Entries8 m;
  __m256 inputLimit;      // for |x| + |y| + |z|
  __m256 squareLimit;     // for s
  __m256 sScale, wFloor;  // w'^2 >= s sScale + wFloor
  explicit CoordBlock(const MXMATRIX& matrix) : m(matrix) {
    uint32_t xyz = 0, w = 0, g = 0;
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 3; ++c) xyz = std::max(xyz, range::magnitudeBits(&matrix.m[r][c]));
      w = std::max(w, range::magnitudeBits(&matrix.m[r][3]));
      if (r < 3) g = std::max(g, range::magnitudeBits(&matrix.m[r][3]));
    }
    // A non-finite entry: no block passes.
    const bool finite = xyz < 0x7F800000u && w < 0x7F800000u;
    const float limit = std::min(0x1p124f / std::bit_cast<float>(xyz), 0x1p62f / std::bit_cast<float>(w)) - 1.0f;
    inputLimit = _mm256_set1_ps(finite ? limit : 0.0f);
    // In double, each rounded to the safe side once: bounds of a call, not of an element.
    const double l = limit, gd = std::bit_cast<float>(g), m44 = std::fabs(double(matrix.m[3][3]));
    const double square = std::min(l * l / 3 * (1 - 0x1p-20), double(FLT_MAX));
    // A G below the normal range squared would be 0 (2^-100 keeps the bound above it).
    const double scale = g == 0 ? 0.0 : std::max(9 * 0x1p-37 * gd * gd, 0x1p-100);
    squareLimit = _mm256_set1_ps(finite ? std::nextafter(float(square), 0.0f) : 0.0f);
    sScale = _mm256_set1_ps(std::nextafter(float(scale), INFINITY));
    wFloor = _mm256_set1_ps(std::nextafter(float(3 * 0x1p-37 * m44 * m44 + 0x1p-120), INFINITY));
  }
  // (x, y, z, 1) times M, the chains of fused multiply-adds of MXVec3TransformCoord, and the
  // partial sums of w' that its guard tests.
  void products(const Lanes8<3>& p, __m256 (&h)[4], __m256* zw, __m256* yzw) const {
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) {
      *zw = _mm256_fmadd_ps(p.c[2], m.e[2][c], m.e[3][c]);
      *yzw = _mm256_fmadd_ps(p.c[1], m.e[1][c], *zw);
      h[c] = _mm256_fmadd_ps(p.c[0], m.e[0][c], *yzw);
    }
  }
  bool run(MXVECTOR3* out, uint32_t outStride, const MXVECTOR3* v, uint32_t vStride) const {
    const Lanes8<3> p = loadLanes<3>(v, vStride);
    __m256 h[4], zw, yzw;
    products(p, h, &zw, &yzw);
    const __m256 s = _mm256_fmadd_ps(p.c[2], p.c[2], _mm256_fmadd_ps(p.c[1], p.c[1], _mm256_mul_ps(p.c[0], p.c[0])));
    Lanes8<3> q;
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) q.c[c] = _mm256_div_ps(h[c], h[3]);
    const __m256 q0 = magnitude8(q.c[0]), q1 = magnitude8(q.c[1]), q2 = magnitude8(q.c[2]);
    const __m256 least = _mm256_min_ps(_mm256_min_ps(q0, q1), q2), most = _mm256_max_ps(_mm256_max_ps(q0, q1), q2);
    const __m256 inputs = _mm256_and_ps(_mm256_cmp_ps(s, squareLimit, _CMP_LT_OQ),
                                        _mm256_cmp_ps(_mm256_mul_ps(h[3], h[3]), _mm256_fmadd_ps(s, sScale, wFloor), _CMP_GE_OQ));
    const __m256 quotients = _mm256_and_ps(_mm256_cmp_ps(least, _mm256_set1_ps(0x1p-37f), _CMP_GE_OQ),
                                           _mm256_cmp_ps(most, _mm256_set1_ps(0x1p127f), _CMP_LT_OQ));
    if (_mm256_movemask_ps(_mm256_and_ps(inputs, quotients)) != 0xFF) [[unlikely]]
      return checked(out, outStride, v, vStride);
    storeLanes<3>(out, outStride, q);
    return true;
  }
  // fastPoint lane by lane (its upper bounds through the one on the inputs), then the
  // quotients below the largest float.
  [[gnu::noinline]] bool checked(MXVECTOR3* out, uint32_t outStride, const MXVECTOR3* v, uint32_t vStride) const {
    const Lanes8<3> p = loadLanes<3>(v, vStride);
    __m256 h[4], zw, yzw;
    products(p, h, &zw, &yzw);
    const __m256 inputs = _mm256_add_ps(_mm256_add_ps(magnitude8(p.c[0]), magnitude8(p.c[1])), magnitude8(p.c[2]));
    // Below 2^63, fastPoint's min(2^64, 2^20 |w'| - 2^-44) is 2^64 only where the other
    // bound is larger still.
    const __m256 w = magnitude8(h[3]);
    const __m256 wBound = _mm256_fmadd_ps(w, _mm256_set1_ps(0x1p20f), _mm256_set1_ps(-0x1p-44f));
    const __m256 largestW = _mm256_max_ps(magnitude8(zw), magnitude8(yzw));
    // fastPoint's lower bounds: numerators of at least 2^-100 where |w'| is below 1.
    const __m256 least = _mm256_min_ps(_mm256_min_ps(magnitude8(h[0]), magnitude8(h[1])), magnitude8(h[2]));
    const __m256 full = _mm256_or_ps(_mm256_cmp_ps(least, _mm256_set1_ps(0x1p-100f), _CMP_GE_OQ),
                                     _mm256_cmp_ps(w, _mm256_set1_ps(1.0f), _CMP_GE_OQ));
    const __m256 fast = _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(inputs, inputLimit, _CMP_LT_OQ), full),
                                      _mm256_cmp_ps(_mm256_max_ps(largestW, w), wBound, _CMP_LT_OQ));
    if (_mm256_movemask_ps(fast) != 0xFF) return false;
    Lanes8<3> q;
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) q.c[c] = _mm256_div_ps(h[c], h[3]);
    // As MXVec3TransformCoord: quotients near the largest float go to the x87 routine.
    const __m256 near = _mm256_set1_ps(std::bit_cast<float>(range::kNearFloatMax));
    const __m256 most = _mm256_max_ps(_mm256_max_ps(magnitude8(q.c[0]), magnitude8(q.c[1])), magnitude8(q.c[2]));
    if (_mm256_movemask_ps(_mm256_cmp_ps(most, near, _CMP_GE_OQ)) != 0) return false;
    storeLanes<3>(out, outStride, q);
    return true;
  }
};

// Blocks of eight points (x, y, z, 1) times M, as MXVec3Transform.
struct PointBlock {
  static constexpr uint32_t kSize = 8;
  Entries8 m;
  bool inRange;  // the matrix's entries below range::kProductHigh: else no block passes
  explicit PointBlock(const MXMATRIX& matrix) : m(matrix), inRange(range::productRange(&matrix.m[0][0], 16)) {}
  bool run(MXVECTOR4* out, uint32_t outStride, const MXVECTOR3* v, uint32_t vStride) const {
    const Lanes8<3> p = loadLanes<3>(v, vStride);
    if (!inRange || !productRange8(p.c[0], p.c[1], p.c[2])) [[unlikely]]
      return false;
    Lanes8<4> r;
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c)
      r.c[c] = _mm256_fmadd_ps(p.c[0], m.e[0][c], _mm256_fmadd_ps(p.c[1], m.e[1][c], _mm256_fmadd_ps(p.c[2], m.e[2][c], m.e[3][c])));
    if (anyNaN(r)) [[unlikely]]
      return false;
    storeLanes<4>(out, outStride, r);
    return true;
  }
};

// Blocks of eight directions (x, y, z, 0) times M, as MXVec3TransformNormal.
struct NormalBlock {
  static constexpr uint32_t kSize = 8;
  Entries8 m;
  bool inRange;  // the first three rows, as PointBlock's
  explicit NormalBlock(const MXMATRIX& matrix) : m(matrix), inRange(range::productRange(&matrix.m[0][0], 12)) {}
  bool run(MXVECTOR3* out, uint32_t outStride, const MXVECTOR3* v, uint32_t vStride) const {
    const Lanes8<3> p = loadLanes<3>(v, vStride);
    if (!inRange || !productRange8(p.c[0], p.c[1], p.c[2])) [[unlikely]]
      return false;
    Lanes8<3> r;
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c)
      r.c[c] = _mm256_fmadd_ps(p.c[0], m.e[0][c], _mm256_fmadd_ps(p.c[1], m.e[1][c], _mm256_mul_ps(p.c[2], m.e[2][c])));
    if (anyNaN(r)) [[unlikely]]
      return false;
    storeLanes<3>(out, outStride, r);
    return true;
  }
};

// Blocks of eight 4-vectors times M, as MXVec4Transform.
struct Vec4Block {
  static constexpr uint32_t kSize = 8;
  Entries8 m;
  bool inRange;  // as PointBlock's
  explicit Vec4Block(const MXMATRIX& matrix) : m(matrix), inRange(range::productRange(&matrix.m[0][0], 16)) {}
  bool run(MXVECTOR4* out, uint32_t outStride, const MXVECTOR4* v, uint32_t vStride) const {
    const Lanes8<4> p = loadLanes<4>(v, vStride);
    if (!inRange || !productRange8(p.c[0], p.c[1], p.c[2], p.c[3])) [[unlikely]]
      return false;
    Lanes8<4> r;
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c)
      r.c[c] = _mm256_fmadd_ps(p.c[0], m.e[0][c],
                               _mm256_fmadd_ps(p.c[1], m.e[1][c], _mm256_fmadd_ps(p.c[2], m.e[2][c], _mm256_mul_ps(p.c[3], m.e[3][c]))));
    if (anyNaN(r)) [[unlikely]]
      return false;
    storeLanes<4>(out, outStride, r);
    return true;
  }
};

}  // namespace

// The stream forms: the routines above, eight elements at a time.
MX_STREAM_FORMS_OF(CoordBlock, PointBlock, NormalBlock, Vec4Block)

}  // namespace mx::avx2
