// The AVX2 set's products and transforms: each element a chain of fused multiply-adds.
#include <immintrin.h>

#include <algorithm>
#include <bit>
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

// The coordinate transform's guard on its chain of fused multiply-adds, lane i of h the
// numerator x'_i (lane 3: w'), of zw and yzw its partial sums (z, 1) * M and (y, z, 1) * M:
// - every partial sum and numerator below 2^126 |w'| and below 2^126: no sum overflowed (an
//   overflow under the directed rounding modes is the largest float, which a later sum could
//   cancel to a finite wrong value), and every quotient lies below 2^126, far from the largest
//   float, so that the quotient needs no test of its own;
// - w' and its partial sums below 2^64, and w' not below 2^-20 of its larger partial sum, whose
//   roundings are all the error of the chain (a cancellation within one fused step is exact),
//   nor below 2^-64: the last lane's bound 2^20 |w'| - 2^-44 is 0 there;
// - where |w'| is below 1, which scales the numerators up, numerators of at least 2^-100
//   (packed::fastPoint's lower bound: what the flush modes lose of them stays below a unit).
// The stream form's blocks test the same, element by element (CoordBlock::checked).
inline bool fastCoord(__m128 h, __m128 zw, __m128 yzw) {
  const __m128 a = packed::magnitude(h);
  const __m128 w = _mm_permute_ps(a, 0xFF);
  const __m128 bound = _mm_min_ps(_mm_fmadd_ps(w, packed::kCoordScale, packed::kCoordOffset), packed::kPointHigh);
  const __m128 largest = _mm_max_ps(_mm_max_ps(packed::magnitude(zw), packed::magnitude(yzw)), a);
  const int below = _mm_movemask_ps(_mm_cmplt_ps(largest, bound));
  // Written with its operands in this order, the bound is the memory operand.
  const int above = _mm_movemask_ps(_mm_cmp_ps(a, packed::kPointLow, _CMP_GE_OQ));
  return (below << 4 | above) >= 0xF7;
}

}  // namespace

// The quotients in one division of the four lanes by w': each the sum's quotient rounded once,
// in the caller's rounding and flush modes (a reciprocal of w' times the numerators rounds
// twice, 1.5 units off rounding to nearest; its refinement by two fused steps costs more than
// the division saves, and only the division rounds once in every mode). A w' far from 1, one
// that cancelled, or partial sums that could overflow go to the x87 routine, which divides
// its exact sums in double precision (a denormal w' would otherwise give infinities where it
// gives finite values, and a huge one zeros), so that the sets agree on every input.
MXVECTOR3* MXVec3TransformCoord(MXVECTOR3* out, const MXVECTOR3* v, const MXMATRIX* m) {
  if (!out || !v || !m) return nullptr;
  const Rows r = loadRows(m);
  const float* f = &v->x;
  const __m128 x = _mm_broadcast_ss(f), y = _mm_broadcast_ss(f + 1), z = _mm_broadcast_ss(f + 2);
  const __m128 zw = _mm_fmadd_ps(z, r.r2, r.r3);
  const __m128 yzw = _mm_fmadd_ps(y, r.r1, zw);
  const __m128 h = _mm_fmadd_ps(x, r.r0, yzw);
  if (!fastCoord(h, zw, yzw)) [[unlikely]]
    return x87::MXVec3TransformCoord(out, v, m);
  store3(out, _mm_div_ps(h, _mm_permute_ps(h, 0xFF)));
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
// MXVec3TransformCoord lane by lane, three divisions for the block's 24 quotients. Its guard
// (fastCoord) holds for every element of a block the block computes itself.
//
// The common case is tested on t = |x| + |y| + |z|, on |w'| and on the numerators, with bounds
// the matrix gives once a call. With E the largest entry of the first three columns, F of the
// fourth, G of the fourth's first three and m44 the last, the partial sums of a numerator are
// at most (t + 1) E and those of w' at most t G + |m44|, each times the chain's roundings, and t
// as summed errs by its own roundings and, where the flush modes lose a partial sum of it, by
// 2^-125 at most. So
// - t below min(2^124 / E, 2^62 / F) - 1 keeps the partial sums of every numerator below 2^126
//   and those of w' below 2^64;
// - |w'| of at least t k + c, with k = max(2^-19 G, 2^-126 E) and
//   c = max(2^-19 (|m44| + 2^-125 G) + 2^-63, 2^-126 E), each 2^-19 of itself larger for the
//   roundings, keeps the partial sums of w' below 2^20 |w'| - 2^-44 (they are at most half of
//   it), w' at least 2^-63 and the partial sums of every numerator below 2^126 |w'|;
// - the numerators' lower bound is fastCoord's own.
// A block that fails (a numerator of 0 where |w'| is below 1, say) is tested as the routine of
// one element tests each element, in the same operations (checked), and failing that goes
// element by element.
struct CoordBlock {
  static constexpr uint32_t kSize = 8;
  Entries8 m;
  __m256 inputLimit;      // for t
  __m256 wScale, wFloor;  // k and c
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
    // In double, then rounded up to a float of the normal range (which no flush mode loses):
    // bounds of a call, not of an element. The float after the one the conversion rounds to
    // (in the caller's mode, either way) lies above the value.
    const double e = std::bit_cast<float>(xyz), gd = std::bit_cast<float>(g), m44 = std::fabs(double(matrix.m[3][3]));
    const double k = std::max(std::max(0x1p-19 * gd, 0x1p-126 * e) * (1 + 0x1p-19), 0x1p-126);
    const double c = std::max(0x1p-19 * (m44 + 0x1p-125 * gd) + 0x1p-63, 0x1p-126 * e) * (1 + 0x1p-19);
    auto above = [](double positive) { return std::bit_cast<float>(std::bit_cast<uint32_t>(float(positive)) + 1); };
    wScale = _mm256_set1_ps(above(k));
    wFloor = _mm256_set1_ps(above(c));
  }
  // (x, y, z, 1) times M, the chains of fused multiply-adds of MXVec3TransformCoord, with their
  // partial sums (z, 1) * M and (y, z, 1) * M.
  void products(const Lanes8<3>& p, __m256 (&h)[4], __m256 (&zw)[4], __m256 (&yzw)[4]) const {
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) {
      zw[c] = _mm256_fmadd_ps(p.c[2], m.e[2][c], m.e[3][c]);
      yzw[c] = _mm256_fmadd_ps(p.c[1], m.e[1][c], zw[c]);
      h[c] = _mm256_fmadd_ps(p.c[0], m.e[0][c], yzw[c]);
    }
  }
  // Whether every numerator is at least 2^-100 (a NaN may count either way: the partial sums'
  // bounds fail it).
  static __m256 numeratorsKept(const __m256 (&h)[4]) {
    const __m256 least = _mm256_min_ps(_mm256_min_ps(magnitude8(h[0]), magnitude8(h[1])), magnitude8(h[2]));
    return _mm256_cmp_ps(least, _mm256_set1_ps(0x1p-100f), _CMP_GE_OQ);
  }
  // The quotients as MXVec3TransformCoord forms them, each a division.
  static void quotients(MXVECTOR3* out, uint32_t outStride, const __m256 (&h)[4]) {
    Lanes8<3> q;
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) q.c[c] = _mm256_div_ps(h[c], h[3]);
    storeLanes<3>(out, outStride, q);
  }
  bool run(MXVECTOR3* out, uint32_t outStride, const MXVECTOR3* v, uint32_t vStride) const {
    const Lanes8<3> p = loadLanes<3>(v, vStride);
    __m256 h[4], zw[4], yzw[4];
    products(p, h, zw, yzw);
    const __m256 t = _mm256_add_ps(_mm256_add_ps(magnitude8(p.c[0]), magnitude8(p.c[1])), magnitude8(p.c[2]));
    const __m256 w = magnitude8(h[3]);
    const __m256 inputs = _mm256_and_ps(_mm256_cmp_ps(t, inputLimit, _CMP_LT_OQ),
                                        _mm256_cmp_ps(w, _mm256_fmadd_ps(t, wScale, wFloor), _CMP_GE_OQ));
    // fastCoord's lower bound without its exception for |w'| of at least 1, which checked makes.
    if (_mm256_movemask_ps(_mm256_and_ps(inputs, numeratorsKept(h))) != 0xFF) [[unlikely]]
      return checked(out, outStride, v, vStride);
    quotients(out, outStride, h);
    return true;
  }
  // fastCoord element by element: each coordinate's partial sums against its bound from |w'|.
  [[gnu::noinline]] bool checked(MXVECTOR3* out, uint32_t outStride, const MXVECTOR3* v, uint32_t vStride) const {
    const Lanes8<3> p = loadLanes<3>(v, vStride);
    __m256 h[4], zw[4], yzw[4];
    products(p, h, zw, yzw);
    const __m256 w = magnitude8(h[3]);
    __m256 fast = _mm256_or_ps(numeratorsKept(h), _mm256_cmp_ps(w, _mm256_set1_ps(1.0f), _CMP_GE_OQ));
    for (int c = 0; c < 4; ++c) {
      const __m256 largest = _mm256_max_ps(_mm256_max_ps(magnitude8(zw[c]), magnitude8(yzw[c])), magnitude8(h[c]));
      const __m256 bound = _mm256_min_ps(_mm256_fmadd_ps(w, _mm256_set1_ps(packed::kCoordScale.f[c]), _mm256_set1_ps(packed::kCoordOffset.f[c])),
                                         _mm256_set1_ps(packed::kPointHigh.f[c]));
      fast = _mm256_and_ps(fast, _mm256_cmp_ps(largest, bound, _CMP_LT_OQ));
    }
    if (_mm256_movemask_ps(fast) != 0xFF) return false;
    quotients(out, outStride, h);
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
