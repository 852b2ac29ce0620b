// The AVX2 set's determinant, inverse and composed transforms: the SSE2 set's forms with
// fused multiply-adds, and the compositions in registers, with the same range guards as the
// other sets. (A quaternion product of fused multiply-adds measured no faster than the SSE
// one, which the set keeps.)
#include <immintrin.h>

#include "../mxCompose.h"
#include "../mxRange.h"
#include "../mxX87.h"
#include "mxAVX2.h"
#include "mxAVX2Kernels.h"

namespace mx::avx2 {

namespace {

template <int Imm>
inline __m128 pick(__m128 a) {
  return _mm_permute_ps(a, Imm);
}

inline __m128 signs(bool x, bool y, bool z, bool w) {
  return _mm_setr_ps(x ? -0.0f : 0.0f, y ? -0.0f : 0.0f, z ? -0.0f : 0.0f, w ? -0.0f : 0.0f);
}

// The adjugate (transposed cofactors), row by row, from the 2x2 determinants of the upper
// and lower row pairs, as the SSE2 set forms it. Those determinants are differences of two
// rounded products, not fused: a fused one keeps the rounding error of a product where two
// rows are equal, or proportional by a power of two, and the other sets' are exactly 0.
// Inlined into each routine, which thereby holds its own fused multiply-adds.
inline __attribute__((always_inline)) Rows adjugate(const Rows& a) {
  const __m128 lo01 = _mm_sub_ps(_mm_mul_ps(pick<_MM_SHUFFLE(1, 0, 0, 0)>(a.r0), pick<_MM_SHUFFLE(2, 3, 2, 1)>(a.r1)),
                                 _mm_mul_ps(pick<_MM_SHUFFLE(1, 0, 0, 0)>(a.r1), pick<_MM_SHUFFLE(2, 3, 2, 1)>(a.r0)));
  const __m128 lo23 = _mm_sub_ps(_mm_mul_ps(pick<_MM_SHUFFLE(1, 0, 0, 0)>(a.r2), pick<_MM_SHUFFLE(2, 3, 2, 1)>(a.r3)),
                                 _mm_mul_ps(pick<_MM_SHUFFLE(1, 0, 0, 0)>(a.r3), pick<_MM_SHUFFLE(2, 3, 2, 1)>(a.r2)));
  const __m128 hi = _mm_sub_ps(_mm_mul_ps(_mm_shuffle_ps(a.r0, a.r2, _MM_SHUFFLE(2, 1, 2, 1)), _mm_shuffle_ps(a.r1, a.r3, _MM_SHUFFLE(3, 3, 3, 3))),
                               _mm_mul_ps(_mm_shuffle_ps(a.r1, a.r3, _MM_SHUFFLE(2, 1, 2, 1)),
                                          _mm_shuffle_ps(a.r0, a.r2, _MM_SHUFFLE(3, 3, 3, 3))));  // s4 s5 c4 c5
  const __m128 p5 = pick<_MM_SHUFFLE(1, 1, 3, 3)>(hi);                                           // c5 c5 s5 s5
  const __m128 p4 = pick<_MM_SHUFFLE(0, 0, 2, 2)>(hi);                                           // c4 c4 s4 s4
  const __m128 p3 = _mm_shuffle_ps(lo23, lo01, _MM_SHUFFLE(3, 3, 3, 3));                         // c3 c3 s3 s3
  const __m128 p2 = _mm_shuffle_ps(lo23, lo01, _MM_SHUFFLE(2, 2, 2, 2));
  const __m128 p1 = _mm_shuffle_ps(lo23, lo01, _MM_SHUFFLE(1, 1, 1, 1));
  const __m128 p0 = _mm_shuffle_ps(lo23, lo01, _MM_SHUFFLE(0, 0, 0, 0));
  const __m128 t10 = _mm_unpacklo_ps(a.r1, a.r0), t10h = _mm_unpackhi_ps(a.r1, a.r0);
  const __m128 t32 = _mm_unpacklo_ps(a.r3, a.r2), t32h = _mm_unpackhi_ps(a.r3, a.r2);
  const __m128 x0 = _mm_movelh_ps(t10, t32);    // a10 a00 a30 a20
  const __m128 x1 = _mm_movehl_ps(t32, t10);    // a11 a01 a31 a21
  const __m128 x2 = _mm_movelh_ps(t10h, t32h);  // a12 a02 a32 a22
  const __m128 x3 = _mm_movehl_ps(t32h, t10h);  // a13 a03 a33 a23
  const __m128 even = signs(false, true, false, true), odd = signs(true, false, true, false);
  return {
      _mm_xor_ps(_mm_fmadd_ps(x3, p3, _mm_fnmadd_ps(x2, p4, _mm_mul_ps(x1, p5))), even),
      _mm_xor_ps(_mm_fmadd_ps(x3, p1, _mm_fnmadd_ps(x2, p2, _mm_mul_ps(x0, p5))), odd),
      _mm_xor_ps(_mm_fmadd_ps(x3, p0, _mm_fnmadd_ps(x1, p2, _mm_mul_ps(x0, p4))), even),
      _mm_xor_ps(_mm_fmadd_ps(x2, p0, _mm_fnmadd_ps(x1, p1, _mm_mul_ps(x0, p3))), odd),
  };
}

// Row 0 of the adjugate times column 0 of the matrix, in every lane.
inline __m128 determinantOf(const Rows& a, const Rows& adj) {
  const __m128 col0 = _mm_movelh_ps(_mm_unpacklo_ps(a.r0, a.r1), _mm_unpacklo_ps(a.r2, a.r3));
  const __m128 p = _mm_mul_ps(adj.r0, col0);
  const __m128 s = _mm_add_ps(p, pick<_MM_SHUFFLE(2, 3, 0, 1)>(p));
  return _mm_add_ps(s, pick<_MM_SHUFFLE(1, 0, 3, 2)>(s));
}

// Whether the determinant (lane 0) lies clear of its rounding error (range::kDeterminantError).
inline bool clearOfRoundingError(__m128 det, const Rows& a) {
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 s = _mm_add_ps(_mm_add_ps(_mm_and_ps(a.r0, magnitude), _mm_and_ps(a.r1, magnitude)),
                              _mm_add_ps(_mm_and_ps(a.r2, magnitude), _mm_and_ps(a.r3, magnitude)));
  // s0 s2 and s1 s3, the factor first: column sums up to 2^33 keep every step finite.
  const __m128 p = _mm_mul_ps(s, _mm_movehl_ps(s, s));
  const __m128 bound = _mm_mul_ss(_mm_mul_ss(p, _mm_set_ss(range::kDeterminantError)), pick<_MM_SHUFFLE(1, 1, 1, 1)>(p));
  return _mm_comigt_ss(_mm_and_ps(det, magnitude), bound);
}

// True when some element has reached infinity or is NaN.
inline bool anyNonFinite(const Pair& p) {
  const __m256i magnitude = _mm256_set1_epi32(0x7FFFFFFF);
  const __m256i most = _mm256_max_epi32(_mm256_and_si256(_mm256_castps_si256(p.r01), magnitude),
                                        _mm256_and_si256(_mm256_castps_si256(p.r23), magnitude));
  return !_mm256_testz_si256(_mm256_cmpgt_epi32(most, _mm256_set1_epi32(0x7F7FFFFF)), _mm256_set1_epi32(-1));
}

// The primitives of the composed transforms (mxCompose.h), in registers: each step computes
// what the set's routine of the same slot computes.
struct ComposeSteps {
  using Matrix = Pair;
  static void translation(Pair* out, const MXVECTOR3* t, bool inverse) {
    __m128 row3 = _mm_setr_ps(0, 0, 0, 1);
    if (t) {
      // Multiplied by -1 as the x87 set's translation is (a NaN keeps its sign).
      const __m128 v = _mm_setr_ps(t->x, t->y, t->z, 0);
      row3 = _mm_blend_ps(inverse ? _mm_mul_ps(v, _mm_set1_ps(-1.0f)) : v, row3, 8);
    }
    *out = pairOf(_mm_setr_ps(1, 0, 0, 0), _mm_setr_ps(0, 1, 0, 0), _mm_setr_ps(0, 0, 1, 0), row3);
  }
  static void rotation(Pair* out, const MXQUATERNION* q) {
    if (!range::fastQuaternion(&q->x)) [[unlikely]] {
      MXMATRIX m;
      x87::MXMatrixRotationQuaternion(&m, q);
      *out = loadPair(&m);
      return;
    }
    *out = rotationOf(_mm_loadu_ps(&q->x));
  }
  static void scaling(Pair* out, float x, float y, float z) { *out = scalingOf(x, y, z); }
  static void transposed(Pair* out, const Pair& m) { *out = avx2::transposed(m); }
  static void multiply(Pair* out, const Pair& a, const Pair& b) { *out = product(a, doubled(b)); }
  static void multiplyOut(MXMATRIX* out, const Pair& a, const Pair& b) { storePair(out, product(a, doubled(b))); }
};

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
  const float d = _mm_cvtss_f32(det);
  // Near the null rule, where single precision overflows, and within its rounding error of
  // 0 (where the x87 routine may find the matrix singular), the x87 routine decides.
  if (!range::fastDeterminant(&d) || !clearOfRoundingError(det, a)) [[unlikely]]
    return x87::MXMatrixInverse(out, pDet, m);
  const __m128 k = _mm_div_ps(_mm_set1_ps(1.0f), det);
  const __m256 k2 = _mm256_insertf128_ps(_mm256_castps128_ps256(k), k, 1);
  const Pair rows = pairOf(adj.r0, adj.r1, adj.r2, adj.r3);
  const Pair inverse = {_mm256_mul_ps(rows.r01, k2), _mm256_mul_ps(rows.r23, k2)};
  if (anyNonFinite(inverse)) [[unlikely]]
    return x87::MXMatrixInverse(out, pDet, m);
  if (pDet) *pDet = d;
  storePair(out, inverse);
  return out;
}

MXMATRIX* MXMatrixTransformation(MXMATRIX* out, const MXVECTOR3* scalingCenter, const MXQUATERNION* scalingRotation,
                                 const MXVECTOR3* scaling, const MXVECTOR3* rotationCenter,
                                 const MXQUATERNION* rotation, const MXVECTOR3* translation) {
  return compose::guardedTransformation<ComposeSteps>(out, scalingCenter, scalingRotation, scaling, rotationCenter, rotation,
                                               translation);
}

MXMATRIX* MXMatrixAffineTransformation(MXMATRIX* out, float scaling, const MXVECTOR3* rotationCenter,
                                       const MXQUATERNION* rotation, const MXVECTOR3* translation) {
  return compose::guardedAffineTransformation<ComposeSteps>(out, scaling, rotationCenter, rotation, translation);
}

}  // namespace mx::avx2
