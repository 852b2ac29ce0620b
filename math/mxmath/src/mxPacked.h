// Small packed single-precision routines shared by the SSE and SSE2 sets. Each set's file
// includes this header and is compiled with its own instruction set, so every set gets its
// own copy (internal linkage) built from its own instructions only.
#pragma once

#include <xmmintrin.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <cstdint>

#include "mxDebug.h"
#include "mxRange.h"
#include "mxTableCalls.h"
#include "mxmath.h"

namespace mx::packed {

// A constant in all four lanes, kept in memory so that it serves as the memory operand of
// the instruction that uses it. The values are defined in mxPackedConstants.cpp, out of the
// compiler's sight: a visible constant with four equal lanes is rebuilt by GCC from a
// 4-byte scalar with a shuffle, two instructions where a memory operand costs none.
struct alignas(16) Const4 {
  float f[4];
  operator __m128() const { return _mm_load_ps(f); }
};

// Hidden, so that the code addresses them directly rather than through the global offset table.
#pragma GCC visibility push(hidden)
extern const Const4 kHalf, kOne, kThree, kSignBit, kMagnitude;
// Sine and cosine: the fast range (mxRange.h), reduction by pi/2 in three parts, and the
// polynomials on [-pi/4, pi/4].
extern const Const4 kFastAngleLimit, kTwoOverPi, kHalfPi1, kHalfPi2, kHalfPi3;
extern const Const4 kSin7, kSin5, kSin3, kCos8, kCos6, kCos4;
// Quadrant arithmetic in floats, for processors without SSE2.
extern const Const4 kRoundMagic, kQuarter, kFour, kTwo;
// The bounds of fastQuotient: (0, 0, 0, 2^-64) and (2^127, 2^127, 2^127, 2^64), just below.
extern const Const4 kQuotientLow, kQuotientHigh;
// The bound of fastPoint: (0, 0, 0, 2^20) |h| + (2^126, 2^126, 2^126, -2^-44), at most
// (2^126, 2^126, 2^126, 2^64); and its lower bound (2^-100, 2^-100, 2^-100, 1).
extern const Const4 kPointScale, kPointOffset, kPointHigh, kPointLow;
// The AVX2 coordinate transform's bound: (2^126, 2^126, 2^126, 2^20) |w'| + (0, 0, 0, -2^-44),
// at most kPointHigh.
extern const Const4 kCoordScale, kCoordOffset;
// 2^-20: a sum of products smaller than this part of its terms' magnitudes has cancelled.
extern const Const4 kCancellation;
// The largest float: what an overflow gives under the rounding modes toward zero or away from
// the result's sign, where round-to-nearest gives infinity.
extern const Const4 kFloatMax;
// 32 units below the largest float: a quotient through the refined reciprocal, good to a few
// units, that reaches it may be one whose true value overflows.
extern const Const4 kQuotientNearMax;
// 2^63 and 2^-50 in every lane: range::kEdgeHigh and range::kEdgeLow.
extern const Const4 kEdgeHigh, kEdgeLow;
// 2^63 in every lane: range::kProductHigh.
extern const Const4 kProductHigh;
#if defined(MXMATH_MODEL_ESTIMATES)
extern const Const4 kMinNormal, kInfinity, kEstimateKeep, kEstimateNext;
#endif
#pragma GCC visibility pop

namespace {

inline bool aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15u) == 0; }

inline __m128 signMask(bool x, bool y, bool z, bool w) {
  return _mm_setr_ps(x ? -0.0f : 0.0f, y ? -0.0f : 0.0f, z ? -0.0f : 0.0f, w ? -0.0f : 0.0f);
}

// All bits set in the chosen lanes.
inline __m128 laneMask(bool x, bool y, bool z, bool w) {
  const float on = std::bit_cast<float>(0xFFFFFFFFu);
  return _mm_setr_ps(x ? on : 0.0f, y ? on : 0.0f, z ? on : 0.0f, w ? on : 0.0f);
}

// Loads and stores that touch exactly the bytes of the type, at any alignment.
inline __m128 load2(const void* p) {
  return _mm_loadl_pi(_mm_setzero_ps(), static_cast<const __m64*>(p));
}
inline __m128 load3(const void* p) {
  const float* f = static_cast<const float*>(p);
  return _mm_movelh_ps(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(f)), _mm_load_ss(f + 2));
}
inline __m128 load4(const void* p) { return _mm_loadu_ps(static_cast<const float*>(p)); }
inline void store2(void* p, __m128 v) { _mm_storel_pi(static_cast<__m64*>(p), v); }
inline void store3(void* p, __m128 v) {
  float* f = static_cast<float*>(p);
  _mm_storel_pi(reinterpret_cast<__m64*>(f), v);
  _mm_store_ss(f + 2, _mm_movehl_ps(v, v));
}
inline void store4(void* p, __m128 v) { _mm_storeu_ps(static_cast<float*>(p), v); }

template <int N>
inline __m128 loadN(const void* p) {
  if constexpr (N == 2) return load2(p);
  else if constexpr (N == 3) return load3(p);
  else return load4(p);
}
template <int N>
inline void storeN(void* p, __m128 v) {
  if constexpr (N == 2) store2(p, v);
  else if constexpr (N == 3) store3(p, v);
  else store4(p, v);
}

template <int I>
inline __m128 splat(__m128 v) {
#if defined(__SSE2__)
  // pshufd copies while it shuffles, which saves a register move.
  return _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(v), _MM_SHUFFLE(I, I, I, I)));
#else
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(I, I, I, I));
#endif
}

inline __m128 add(__m128 a, __m128 b) { return _mm_add_ps(a, b); }
inline __m128 sub(__m128 a, __m128 b) { return _mm_sub_ps(a, b); }
inline __m128 mul(__m128 a, __m128 b) { return _mm_mul_ps(a, b); }

// The processor's estimates. A test build (MXMATH_MODEL_ESTIMATES) replaces them with a
// model of what the processors' manuals promise, since the user-mode emulator computes them
// exactly: the exact value cut to 12 significant bits with the next bit set (a relative
// error of at most 2^-12); a zero or denormal source gives infinity of its sign, and a
// reciprocal below the normal range a zero of its sign.
#if defined(MXMATH_MODEL_ESTIMATES)
inline __m128 modelEstimate(__m128 exact, __m128 source) {
  const __m128 sign = kSignBit, minNormal = kMinNormal;
  const __m128 cut = _mm_or_ps(_mm_and_ps(exact, kEstimateKeep), kEstimateNext);
  const __m128 tinyResult = _mm_cmplt_ps(_mm_andnot_ps(sign, exact), minNormal);
  const __m128 r = _mm_or_ps(_mm_andnot_ps(tinyResult, cut), _mm_and_ps(tinyResult, _mm_and_ps(exact, sign)));
  const __m128 tinySource = _mm_cmplt_ps(_mm_andnot_ps(sign, source), minNormal);
  return _mm_or_ps(_mm_andnot_ps(tinySource, r), _mm_and_ps(tinySource, _mm_or_ps(_mm_and_ps(source, sign), kInfinity)));
}
inline __m128 estimateReciprocal(__m128 x) { return modelEstimate(_mm_div_ps(kOne, x), x); }
inline __m128 estimateReciprocalSqrt(__m128 x) { return modelEstimate(_mm_div_ps(kOne, _mm_sqrt_ps(x)), x); }
#else
inline __m128 estimateReciprocal(__m128 x) { return _mm_rcp_ps(x); }
inline __m128 estimateReciprocalSqrt(__m128 x) { return _mm_rsqrt_ps(x); }
#endif

// The processor's reciprocal estimate refined by one Newton-Raphson step:
// r1 = 2*r0 - x*r0^2, evaluated as r0*(2 - x*r0) so that no r0^2 underflows (for |x| above
// 2^63 it would, and r1 would come out as 2*r0).
inline __m128 reciprocal(__m128 x) {
  const __m128 r0 = estimateReciprocal(x);
  return _mm_mul_ps(r0, _mm_sub_ps(kTwo, _mm_mul_ps(x, r0)));
}

// The reciprocal square root estimate refined once: r1 = 0.5*r0*(3 - x*r0^2).
inline __m128 reciprocalSqrt(__m128 x) {
  const __m128 r0 = estimateReciprocalSqrt(x);
  return _mm_mul_ps(_mm_mul_ps(kHalf, r0), _mm_sub_ps(kThree, _mm_mul_ps(x, _mm_mul_ps(r0, r0))));
}

// As an and with a constant, which the instruction can read from memory.
inline __m128 magnitude(__m128 v) { return _mm_and_ps(v, kMagnitude); }

// True when lanes 0 to 2 may be divided by lane 3 through the refined estimate: numerators
// below 2^127 and a divisor between 2^-64 and 2^64 in magnitude (mxRange.h); false for NaN.
inline bool fastQuotient(__m128 h) {
  const __m128 a = magnitude(h);
  return _mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(a, kQuotientLow), _mm_cmple_ps(a, kQuotientHigh))) == 0xF;
}

// Whether the point (x', y', z', w') of a point transform may be divided by its w' in single
// precision, given in each lane the largest magnitude among the terms summed into it (or,
// for a chain of fused multiply-adds, among its partial sums, whose roundings are all the
// error it has):
// - terms and numerators below 2^126, so that no sum of four reached the largest float (an
//   overflow under the directed rounding modes, which a later sum could cancel to a finite
//   wrong value);
// - |w'| below 2^64 and not below 2^-64, where the reciprocal estimate holds, nor below 2^-20
//   of its largest term, where single precision keeps little but rounding error of it and
//   the x87 routine's double-precision sum keeps the value.
// - where |w'| is below 1, which scales the numerators up, numerators of at least 2^-100:
//   a product or partial sum below the normal range is lost under the caller's flush modes,
//   or keeps only some of its bits, less than 2^-123 of a numerator in all, which beside
//   2^-100 is within the numerator's rounding; smaller numerators (0 among them, which the
//   loss of every term gives) are the x87 routine's.
// One comparison for the upper bounds: the larger of the largest term and the numerator
// below (2^126, 2^126, 2^126, min(2^64, 2^20 |w'| - 2^-44)), whose last lane holds both
// bounds of w': it is negative for |w'| below about 2^-64. One for the lower bounds: |h| at
// least (2^-100, 2^-100, 2^-100, 1), which holds where its mask is 7 or above 7. False for
// NaN and infinities.
inline bool fastPoint(__m128 h, __m128 largest) {
  const __m128 a = magnitude(h);
#if defined(__FMA__)
  const __m128 scaled = _mm_fmadd_ps(a, kPointScale, kPointOffset);
#else
  const __m128 scaled = _mm_add_ps(_mm_mul_ps(a, kPointScale), kPointOffset);
#endif
  const __m128 bound = _mm_min_ps(scaled, kPointHigh);
  const int below = _mm_movemask_ps(_mm_cmplt_ps(_mm_max_ps(largest, a), bound));
  const int above = _mm_movemask_ps(_mm_cmpge_ps(a, kPointLow));
  return (below << 4 | above) >= 0xF7;
}

// Whether every lane of every operand lies below 2^63 in magnitude (range::productRange), so
// that no product of two of them nor sum of four such products overflows. A NaN lane may
// count either way: the products' NaNs are the x87 routine's too.
template <typename... More>
inline bool productRange(__m128 first, More... more) {
  __m128 m = magnitude(first);
  ((m = _mm_max_ps(m, magnitude(more))), ...);
  return _mm_movemask_ps(_mm_cmplt_ps(m, kProductHigh)) == 0xF;
}

// Whether any lane of any operand has reached the largest float in magnitude: an overflowed
// product under every rounding mode (infinity, or the largest float that a later sum can
// cancel to a finite wrong value). A NaN lane does not count; the callers' range tests
// catch NaN in the sums it reaches.
template <typename... More>
inline bool reachFloatMax(__m128 first, More... more) {
  __m128 m = _mm_andnot_ps(kSignBit, first);
  ((m = _mm_max_ps(m, _mm_andnot_ps(kSignBit, more))), ...);
  return _mm_movemask_ps(_mm_cmpge_ps(m, kFloatMax)) != 0;
}

// Whether any lane of any value through the refined reciprocal (a quotient, and what is
// formed from it) is within its error of the largest float, where only a division can tell a
// finite result from an overflow. A NaN lane does not count, as above.
template <typename... More>
inline bool nearFloatMax(__m128 first, More... more) {
  __m128 m = _mm_andnot_ps(kSignBit, first);
  ((m = _mm_max_ps(m, _mm_andnot_ps(kSignBit, more))), ...);
  return _mm_movemask_ps(_mm_cmpge_ps(m, kQuotientNearMax)) != 0;
}

// Whether a difference a - b of two vectors lies below the normal range in some lane, where
// the caller's flush-to-zero mode made it 0: a weight or quotient that scales it would scale
// nothing, where the x87 routine's double-precision difference is kept. (Under
// denormals-are-zero, a and b below the normal range count as 0 and equal.)
inline bool differenceFlushed(__m128 difference, __m128 a, __m128 b) {
  return _mm_movemask_ps(_mm_and_ps(_mm_cmpeq_ps(difference, _mm_setzero_ps()), _mm_cmpneq_ps(a, b))) != 0;
}

// The sum of all four lanes, in every lane.
inline __m128 sum4(__m128 v) {
  const __m128 s = _mm_add_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_add_ps(s, _mm_shuffle_ps(s, s, _MM_SHUFFLE(1, 0, 3, 2)));
}

struct Rows {
  __m128 r0, r1, r2, r3;
};

// Unaligned loads and stores cost the same as aligned ones when the data is aligned, and
// testing the address would cost a branch on every call.
inline Rows loadRows(const MXMATRIX* m) {
  const float* f = &m->m[0][0];
  return {_mm_loadu_ps(f), _mm_loadu_ps(f + 4), _mm_loadu_ps(f + 8), _mm_loadu_ps(f + 12)};
}

inline void storeRows(MXMATRIX* m, const Rows& r) {
  float* f = &m->m[0][0];
  _mm_storeu_ps(f, r.r0);
  _mm_storeu_ps(f + 4, r.r1);
  _mm_storeu_ps(f + 8, r.r2);
  _mm_storeu_ps(f + 12, r.r3);
}

// The row vector v times the matrix.
inline __m128 rowTimes(__m128 v, const Rows& m) {
  __m128 r = _mm_mul_ps(splat<0>(v), m.r0);
  r = _mm_add_ps(r, _mm_mul_ps(splat<1>(v), m.r1));
  r = _mm_add_ps(r, _mm_mul_ps(splat<2>(v), m.r2));
  return _mm_add_ps(r, _mm_mul_ps(splat<3>(v), m.r3));
}

// The alignment warnings. A routine offers its warning after its work, as a tail call, so
// that an aligned call keeps everything in registers; the warning never changes the result.
template <typename T>
[[gnu::cold, gnu::noinline]] T* warnedMatrix(T* out, const char* operation) {
  debugMessage(kLevelAlignment, "Matrix should be 16-byte aligned for optimized %s", operation);
  return out;
}

template <typename T>
[[gnu::cold, gnu::noinline]] T* warnedMatrices(T* out, const char* operation) {
  debugMessage(kLevelAlignment, "Matrices should be 16-byte aligned for optimized %s", operation);
  return out;
}

// out, with the warning when the matrix is not on a 16-byte boundary.
template <typename T>
inline T* checkedMatrix(T* out, const MXMATRIX* m, const char* operation) {
  if (!aligned16(m)) [[unlikely]]
    return warnedMatrix(out, operation);
  return out;
}

// out, with the warning when any of the three matrices is not on a 16-byte boundary.
inline MXMATRIX* checkedMatrices(MXMATRIX* out, const MXMATRIX* m1, const MXMATRIX* m2, const char* operation) {
  const uintptr_t any = reinterpret_cast<uintptr_t>(out) | reinterpret_cast<uintptr_t>(m1) | reinterpret_cast<uintptr_t>(m2);
  if (any & 15u) [[unlikely]]
    return warnedMatrices(out, operation);
  return out;
}

// Lane 0 as a bit pattern.
inline uint32_t lane0Bits(__m128 v) {
  const float f = _mm_cvtss_f32(v);
  return range::bitsOf(&f);
}

// True when every lane is an angle that sinCos reduces exactly (not above 8192 in
// magnitude; false for infinities and NaNs). Routines hand other angles to the x87 routine.
inline bool fastAngles(__m128 x) {
  return _mm_movemask_ps(_mm_cmple_ps(_mm_andnot_ps(kSignBit, x), kFastAngleLimit)) == 0xF;
}

// Sine and cosine of four angles from polynomials on [-pi/4, pi/4] after reduction by
// multiples of pi/2 (three-part pi/2 so that the reduction stays exact). Valid where
// fastAngles holds. The polynomials are
// evaluated in powers of r^2 side by side rather than nested: a shorter chain lets more
// calls overlap in the processor, which is what a batch of calls waits on.
inline void sinCos(__m128 x, __m128* sinOut, __m128* cosOut) {
  const __m128 signBit = kSignBit;
  // k, the multiple of pi/2 nearest to the angle, must not depend on the rounding mode the
  // caller has set: rounded up or down, the reduced angle would reach pi/2, where the
  // polynomials are far off, and the quadrant would not match it.
  const __m128 t = _mm_mul_ps(x, kTwoOverPi);
#if defined(__SSE2__)
  // Truncating t + 0.5 (with t's sign): the nearest whole number in every mode.
  const __m128i ki = _mm_cvttps_epi32(_mm_add_ps(t, _mm_or_ps(_mm_and_ps(t, signBit), kHalf)));
  const __m128 k = _mm_cvtepi32_ps(ki);
  // Odd quadrants swap sine and cosine; quadrants 2 and 3 negate the sine, 1 and 2 the cosine.
  const __m128 swap = _mm_castsi128_ps(_mm_srai_epi32(_mm_slli_epi32(ki, 31), 31));
  const __m128 sinNeg = _mm_and_ps(_mm_castsi128_ps(_mm_slli_epi32(ki, 30)), signBit);
  const __m128 cosNeg = _mm_and_ps(_mm_castsi128_ps(_mm_slli_epi32(_mm_sub_epi32(ki, _mm_set1_epi32(-1)), 30)), signBit);
#else
  // Adding and taking away 1.5 * 2^23 gives a whole number k0 within 1 of t, rounded in the
  // caller's mode; a step of 1 where t - k0 (exact) is beyond one half makes it the nearest.
  const __m128 magic = kRoundMagic, one = kOne, half = kHalf;
  const __m128 k0 = _mm_sub_ps(_mm_add_ps(t, magic), magic);
  const __m128 dk = _mm_sub_ps(t, k0);
  const __m128 k = _mm_sub_ps(_mm_add_ps(k0, _mm_and_ps(_mm_cmpgt_ps(dk, half), one)),
                              _mm_and_ps(_mm_cmplt_ps(dk, _mm_xor_ps(half, signBit)), one));
  // k mod 4 as a float: floor(k/4) from a whole number near k/4 (k/4 is exact), one less
  // where it lies above k/4.
  const __m128 quarter = _mm_mul_ps(k, kQuarter);
  const __m128 f0 = _mm_sub_ps(_mm_add_ps(quarter, magic), magic);
  const __m128 k4 = _mm_sub_ps(f0, _mm_and_ps(_mm_cmplt_ps(quarter, f0), one));
  const __m128 q = _mm_sub_ps(k, _mm_mul_ps(k4, kFour));
  const __m128 two = kTwo, three = kThree;
  const __m128 swap = _mm_or_ps(_mm_cmpeq_ps(q, one), _mm_cmpeq_ps(q, three));
  const __m128 sinNeg = _mm_and_ps(_mm_cmpge_ps(q, two), signBit);
  const __m128 cosNeg = _mm_and_ps(_mm_or_ps(_mm_cmpeq_ps(q, one), _mm_cmpeq_ps(q, two)), signBit);
#endif
  __m128 r = _mm_sub_ps(x, _mm_mul_ps(k, kHalfPi1));
  r = _mm_sub_ps(r, _mm_mul_ps(k, kHalfPi2));
  r = _mm_sub_ps(r, _mm_mul_ps(k, kHalfPi3));
  const __m128 r2 = _mm_mul_ps(r, r), r3 = _mm_mul_ps(r2, r), r4 = _mm_mul_ps(r2, r2);
  const __m128 sinTail = _mm_add_ps(_mm_add_ps(kSin3, _mm_mul_ps(r2, kSin5)), _mm_mul_ps(r4, kSin7));
  const __m128 s = _mm_add_ps(r, _mm_mul_ps(r3, sinTail));
  const __m128 cosTail = _mm_add_ps(_mm_add_ps(kCos4, _mm_mul_ps(r2, kCos6)), _mm_mul_ps(r4, kCos8));
  const __m128 c = _mm_add_ps(_mm_sub_ps(kOne, _mm_mul_ps(kHalf, r2)), _mm_mul_ps(r4, cosTail));
  // The swap as an exchange of bits: s ^ d is c where swap is set, and c ^ d is s.
  const __m128 d = _mm_and_ps(_mm_xor_ps(s, c), swap);
  *sinOut = _mm_xor_ps(_mm_xor_ps(s, d), sinNeg);
  *cosOut = _mm_xor_ps(_mm_xor_ps(c, d), cosNeg);
}

}  // namespace
}  // namespace mx::packed
