// Where the fast paths of the accelerated routines hold. Inside these ranges a routine's
// single-precision arithmetic neither overflows nor underflows and decides every threshold
// of the operation table as the x87 routine does; outside them (including infinities and
// NaNs) the accelerated routine hands the call to the x87 routine, so that extremes,
// non-finite inputs and exact boundaries give the same results in every set.
//
// The tests are on bit patterns: for a float that is not negative the pattern orders as
// the value does, NaN above infinity, and testing bits needs no floating-point unit (the
// 3DNow routines must not touch one).
#pragma once

#include <cstdint>
#include <cstring>

namespace mx::range {

// On 32-bit x86 read into an integer register: the compiler may otherwise turn a copy of
// the bits into a float load and store, which on the x87 unit quiets a signalling NaN (SSE
// moves, as on x86-64, keep every bit).
inline uint32_t bitsOf(const float* f) {
  uint32_t u;
  std::memcpy(&u, f, sizeof u);
#if defined(__i386__)
  __asm__("" : "+r"(u));
#endif
  return u;
}
inline uint32_t magnitudeBits(const float* f) { return bitsOf(f) & 0x7FFFFFFFu; }

// Angles up to 8192 rad: the nearest multiple k of pi/2 stays below 2^13, so k times the
// first two parts of the three-part pi/2 (8 and 11 significant bits) is exact and the
// reduced angle is good to about 1e-11.
constexpr uint32_t kAngleLimit = 0x46000000u;  // 8192
inline bool fastAngle(const float* a) { return magnitudeBits(a) <= kAngleLimit; }
// Interpolation weights up to 4 in magnitude (extrapolation included): the error of an arc
// in single precision grows with the weight that multiplies it, to about 1e-6 at 4. Nonzero
// ones from 2^-60: a smaller weight times the arc or a key could lie below the normal range,
// which a flush makes 0 before the division by the arc's sine scales it up.
constexpr uint32_t kSlerpWeightLimit = 0x40800000u;  // 4
constexpr uint32_t kSlerpWeightLow = 0x21800000u;    // 2^-60
inline bool fastSlerpWeight(const float* t) {
  const uint32_t m = magnitudeBits(t);
  return m == 0 || (m >= kSlerpWeightLow && m <= kSlerpWeightLimit);
}

// Squared lengths from 2^-100 to 2^100: no square underflows far enough to change the sum
// and none overflows.
constexpr uint32_t kSquaredLow = 0x0D800000u;   // 2^-100
constexpr uint32_t kSquaredHigh = 0x71800000u;  // 2^100
inline bool fastSquared(uint32_t sqBits) { return sqBits >= kSquaredLow && sqBits <= kSquaredHigh; }

// Around 1, where the x87 routines copy a nearly unit input: a single-precision sum of
// squares may differ from the x87 one in its last bits, so a margin around each band is
// left to the x87 routine too. Within 2^-20 of 1 for the 2^-23 rule of the 4-vector and
// quaternion, within 2e-5 for the 1e-5 rule of the 3-vector.
struct Band {
  uint32_t low, high;
};
constexpr Band kNearOne4 = {0x3F7FFFF0u, 0x3F800008u};
constexpr Band kNearOne3 = {0x3F7FFEB0u, 0x3F8000A8u};
constexpr Band kNoBand = {0xFFFFFFFFu, 0u};  // empty: the operation has no such rule
inline bool outside(uint32_t bits, Band b) { return bits < b.low || bits > b.high; }

// Spline parameters s whose powers single precision holds: 0, or 2^-62 to 2^42 in magnitude.
// Below, s^2 (and half of it, a Catmull-Rom weight) lies below the normal range, where it is
// flushed under the caller's flush modes or keeps only some of its bits, and the weights that
// scale the vectors by it would lose what the x87 routine's double-precision weights keep (a
// tangent of 2^100 at s = 2^-70 gives -2^-40); above, s^3 overflows.
constexpr uint32_t kSplineLow = 0x20800000u;   // 2^-62
constexpr uint32_t kSplineHigh = 0x54800000u;  // 2^42
inline bool fastSplineParameter(const float* s) {
  const uint32_t m = magnitudeBits(s);
  return m == 0 || (m >= kSplineLow && m <= kSplineHigh);
}

// The quaternion inverse's zero rule is at 2^-63; its fast path starts at 2^-57.
constexpr uint32_t kInverseSquaredLow = 0x23000000u;  // 2^-57

// Cross products (the normal of a plane through three points) whose largest component
// lies in [2^-60, 2^60]: its squared length is in the fast range of the normalisation.
constexpr uint32_t kCrossLow = 0x21800000u;   // 2^-60
constexpr uint32_t kCrossHigh = 0x5D800000u;  // 2^60
inline bool fastCross(const float c[3]) {
  const uint32_t x = magnitudeBits(c), y = magnitudeBits(c + 1), z = magnitudeBits(c + 2);
  if (x > kCrossHigh || y > kCrossHigh || z > kCrossHigh) return false;
  return x >= kCrossLow || y >= kCrossLow || z >= kCrossLow;
}

// Determinants from 2^-100 to 2^100, away from the null rule at 2^-128; the inverse must
// also come out finite, or the x87 routine computes it in double precision.
constexpr uint32_t kDeterminantLow = 0x0D800000u;   // 2^-100
constexpr uint32_t kDeterminantHigh = 0x71800000u;  // 2^100
inline bool fastDeterminant(const float* det) {
  const uint32_t m = magnitudeBits(det);
  return m >= kDeterminantLow && m <= kDeterminantHigh;
}
// A determinant summed in single precision is within 2^-20 of the sum of its 24 products'
// magnitudes (eight roundings at most on each product's way, 2^-23 each under the directed
// rounding modes; a flush below the normal range loses far less beside a determinant of at
// least 2^-100), and that sum is at most the product of the matrix's absolute column sums.
// A determinant smaller than 2^-17 of that product may be nothing but rounding error (two
// equal rows leave one), where the x87 routine's double-precision sums may find 0: the
// x87 routine decides. Larger, the x87 set's determinant has the same sign and is not below
// a sixth of it, so both give an inverse.
constexpr float kDeterminantError = 0x1p-17f;

inline bool allFinite(const float* f, int n) {
  for (int i = 0; i < n; ++i)
    if (magnitudeBits(f + i) >= 0x7F800000u) return false;
  return true;
}

// Products of up to four entries (determinant, inverse, 4-D cross product): with every
// entry zero or between 2^-31 and 2^31 in magnitude, no product of four leaves the normal
// range and no sum of them overflows, where single precision would give inf, NaN or 0 for
// a result the x87 routine's double-precision sums hold (diag(1e30, 1e30, 1e-30, 1e-30)).
constexpr uint32_t kEntryLow = 0x30000000u;   // 2^-31
constexpr uint32_t kEntryHigh = 0x4F000000u;  // 2^31
inline bool fastEntries(const float* f, int n) {
  bool fast = true;
  for (int i = 0; i < n; ++i) {
    const uint32_t m = magnitudeBits(f + i);
    fast &= m == 0 || (m >= kEntryLow && m <= kEntryHigh);
  }
  return fast;
}

// The edges of a plane through three points (the second and third point less the first) up
// to 2^63 in magnitude: no product of two of their components reaches 2^126. Beyond, an
// overflow is the largest float under the directed rounding modes and on the 3DNow unit,
// and the cross product's difference of two such products cancels to 0 (an edge that
// overflowed is the largest float too); the x87 routine forms the normal.
constexpr uint32_t kEdgeHigh = 0x5F000000u;  // 2^63
// Edge components from 2^-50 up (or 0, where the points agree): every product of two is 0 or
// at least 2^-100, so what a difference of two loses below the normal range, to a flush or
// short of bits, is within its rounding, which the normalisation scales as it scales the
// difference.
constexpr uint32_t kEdgeLow = 0x26800000u;  // 2^-50
inline bool fastEdges(const float* e, int n) {
  bool fast = true;
  for (int i = 0; i < n; ++i) fast &= magnitudeBits(e + i) <= kEdgeHigh;
  return fast;
}

// The quaternion of a rotation matrix: entries of the 3x3 part up to 2^60 in magnitude keep
// the sums of diagonal entries and their square root in single precision's range.
constexpr uint32_t kRotationEntryHigh = 0x5D800000u;  // 2^60
inline bool fastRotation(const float (&m)[4][4]) {
  bool fast = true;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) fast &= magnitudeBits(&m[r][c]) <= kRotationEntryHigh;
  return fast;
}

// Divisions by an estimated reciprocal (point transforms, line and plane): a divisor between
// 2^-64 and 2^64 in magnitude has a normal reciprocal whose estimate the processors give
// (beyond 2^126 they give 0, below the normal range infinity), and numerators below 2^127
// have not overflowed. Outside, and for 0, the x87 routine divides in double precision.
constexpr uint32_t kDivisorLow = 0x1F800000u;   // 2^-64
constexpr uint32_t kDivisorHigh = 0x5F800000u;  // 2^64
constexpr uint32_t kNumeratorHigh = 0x7F000000u;  // 2^127
inline bool fastDivisor(const float* d) {
  const uint32_t m = magnitudeBits(d);
  return m >= kDivisorLow && m <= kDivisorHigh;
}
// Below the largest float in magnitude: an overflow gives infinity under round-to-nearest but
// the largest float under the directed rounding modes and on the 3DNow unit.
constexpr uint32_t kFloatMax = 0x7F7FFFFFu;
// Terms of a point transform below 2^126: no sum of four reaches the largest float, where a
// partial sum that overflowed (the largest float under the directed rounding modes and on the
// 3DNow unit) could be cancelled by a later term to a finite wrong value.
constexpr uint32_t kTermHigh = 0x7E800000u;  // 2^126
inline bool allBelow(const float* f, int n, uint32_t bound) {
  bool below = true;
  for (int i = 0; i < n; ++i) below &= magnitudeBits(f + i) < bound;
  return below;
}
inline bool belowFloatMax(const float* f, int n) { return allBelow(f, n, kFloatMax); }
// Two floats whose difference could lie below the normal range (where the 3DNow unit flushes
// it to 0): both below 2^-102 in magnitude, since from 2^-102 up a float's unit is at least
// 2^-125, and a difference from a float under half its size is at least half of it.
constexpr uint32_t kDifferenceLow = 0x0C800000u;  // 2^-102
inline bool differenceMayFlush(const float* a, const float* b, int n) {
  bool may = false;
  for (int i = 0; i < n; ++i) {
    const uint32_t x = magnitudeBits(a + i), y = magnitudeBits(b + i);
    may |= (x | y) != 0 && x < kDifferenceLow && y < kDifferenceLow;
  }
  return may;
}
// Products and transforms: factors below 2^63 in magnitude keep every product of two below
// 2^126 and every sum of four below the largest float, in every rounding mode and on the 3DNow
// unit, which saturates. Beyond, an overflowed product is infinity or the largest float, and a
// later sum of it gives NaN, the wrong sign or a finite wrong value where the exact sum is a
// finite value or an overflow of another sign: the x87 routine's exact sums decide.
constexpr uint32_t kProductHigh = 0x5F000000u;  // 2^63
inline bool productRange(const float* f, int n) { return allBelow(f, n, kProductHigh); }
// 32 units below the largest float: a value through a refined reciprocal estimate, good to a
// few units, that reaches it may be one whose true value overflows (or one the unit saturated).
constexpr uint32_t kNearFloatMax = 0x7F7FFFDFu;
inline bool belowNearFloatMax(const float* f, int n) { return allBelow(f, n, kNearFloatMax); }
// A quotient at or below the smallest normal float has lost bits or been flushed to 0 (which
// the 3DNow unit does to every denormal), unless its numerator is 0.
constexpr uint32_t kMinNormal = 0x00800000u;
// A sum of products that a quotient then scales up: below 2^-100 its terms that lay below the
// normal range (each under 2^-126, lost to a flush or short of bits) may be more than its
// rounding error.
constexpr uint32_t kNumeratorLow = 0x0D800000u;  // 2^-100
inline bool fullQuotient(const float* quotient, const float* numerator) {
  return magnitudeBits(quotient) > kMinNormal || magnitudeBits(numerator) == 0;
}

// Quaternion components 0 or from the smallest normal float up to 2^62 in magnitude: twice a
// product of two, and sums of two such, stay below 2^127, and each component's double is
// exact. One below the normal range is 0 to the 3DNow unit, and its double flushed under the
// caller's flush modes, where its product with a large component is not (2 x 1e-39 x 1e12).
constexpr uint32_t kQuaternionHigh = 0x5E800000u;  // 2^62
inline bool fastQuaternion(const float* q) {
  bool fast = true;
  for (int i = 0; i < 4; ++i) {
    const uint32_t m = magnitudeBits(q + i);
    fast &= m == 0 || (m >= kMinNormal && m <= kQuaternionHigh);
  }
  return fast;
}
inline bool fastNumerators(const float* f, int n) {
  bool fast = true;
  for (int i = 0; i < n; ++i) fast &= magnitudeBits(f + i) < kNumeratorHigh;
  return fast;
}

// The inputs of a composed transform (centres, quaternions, scalings): every component 0 or
// at least 2^-12 in magnitude. A term of the composition is a product of at most eight of them
// (a centre, a scaling and the pairs of components of three rotations), so every product on
// the way is 0 or at least 2^-96 and what a step loses below the normal range (under 2^-126,
// to the caller's flush modes or short of bits) stays within the rounding of the terms it is
// summed with, however later steps scale it. Smaller components: the x87 set composes, each
// step rounded once as its routines round it (on the 32-bit x87 unit, which no flush mode
// reaches, a rotation's entry of 2^-129 scaled by 2^100 is 2^-29).
constexpr uint32_t kComposedLow = 0x39800000u;  // 2^-12
inline bool composedInputs(const float* f, int n) {
  bool full = true;
  for (int i = 0; i < n; ++i) {
    const uint32_t m = magnitudeBits(f + i);
    full &= m == 0 || m >= kComposedLow;
  }
  return full;
}

// Compositions of three matrices (projection and unprojection, a times b times c): with E
// the largest biased exponent among a matrix's 16 entries, each entry is below 2^(E - 126),
// so every entry of a times b (four products) is below 2^(Ea + Eb - 250) and of the whole
// product below 2^(Ea + Eb + Ec - 374). Both at most 2^126, no product of two entries nor
// sum of four overflows, which under the directed rounding modes (and on the 3DNow unit, which
// saturates) would give the largest float and then finite sums of no meaning; beyond, the
// x87 routines compose in double precision. Infinities and NaNs fail the test too.
// With e the smallest biased exponent among the entries that are not 0, each of those is at
// least 2^(e - 127), and every product of an entry of a and one of b at least
// 2^(ea + eb - 254), of one of each at least 2^(ea + eb + ec - 381): both at least 2^-100, what
// a sum loses below the normal range (to the caller's flush modes, to the 3DNow unit, or short
// of bits) is within its rounding, where the inverse of the composition would scale it up
// (a singular projection whose entry of 2^-127 a flush made regular). A denormal entry fails.
struct Exponents {
  uint32_t largest, smallest;
};
inline Exponents exponentsOf(const float* f, int n) {
  uint32_t largest = 0, smallest = 0xFFFFFFFFu;
  for (int i = 0; i < n; ++i) {
    const uint32_t m = magnitudeBits(f + i);
    largest = m > largest ? m : largest;
    smallest = m != 0 && m < smallest ? m : smallest;
  }
  return {largest >> 23, smallest >> 23};
}
inline bool fastComposition(const float* a, const float* b, const float* c) {
  const Exponents ea = exponentsOf(a, 16), eb = exponentsOf(b, 16), ec = exponentsOf(c, 16);
  return ea.largest + eb.largest <= 376 && ea.largest + eb.largest + ec.largest <= 500 &&
         ea.smallest && eb.smallest && ec.smallest && ea.smallest + eb.smallest >= 154 &&
         ea.smallest + eb.smallest + ec.smallest >= 281;
}

// The exponential's arc |(x, y, z)| up to 16: its single-precision square root is good to an
// ulp, which the sine and cosine turn into an error of about 1e-6 at most.
constexpr uint32_t kArcSquaredHigh = 0x43800000u;  // 256

}  // namespace mx::range
