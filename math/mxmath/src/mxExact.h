// Exact sums of products of two floats, for the x87 set's routines where its double-precision
// sums lose terms: a product of two floats is exact in double precision, but a sum of such
// products whose exponents differ by more than 53 keeps only the larger ones (2^100 + 2^-10 -
// 2^100 is 0), and a quotient by such a sum can come out infinite, of the wrong sign or far
// off. These routines keep every term (error-free sums, as expansions of doubles that do not
// overlap) and round once; each rounds to nearest at double precision inside, whatever the
// caller has set, and gives its result in the caller's rounding mode.
//
// The routines of the set compute in double precision first and come here only where a sum
// fell below 2^-20 of its terms' magnitudes (kCancelled), where its rounding error could reach
// a float's last bit, or where a result lies within its error of the largest float
// (nearFloatMax), where only the exact value tells a finite result from an overflow.
#pragma once

#include <cmath>
#include <cstddef>

#include "mxmath.h"

namespace mx::exact {

// A double-precision sum of four products of floats errs by at most 3 * 2^-52 of its terms'
// magnitudes (2^-52 a step in the directed rounding modes); from 2^-20 of them up that is
// below 2^-30 of the sum, and the sum rounds to the float the exact value rounds to, or next
// to it.
constexpr double kCancelled = 0x1p-20;
constexpr double kFloatMax = 0x1.fffffep127;

// True when a sum of magnitude terms (the sum of its terms' magnitudes) may have lost what
// decides its float: cancelled below kCancelled of them, 0 among them unless every term is.
// False for infinities and NaN, whose double-precision result stands.
inline bool cancelled(double sum, double terms) { return std::fabs(sum) < kCancelled * terms; }

// True when a value good to 2^-28 of itself may lie on the other side of the largest float
// from the exact one: finite or infinite is for the exact value to say.
inline bool nearFloatMax(double v) { return std::fabs(std::fabs(v) - kFloatMax) < 0x1p-26 * kFloatMax; }

// One sum of products of two floats, for `sum`: the products a[i] * b[i * bStride], n of them.
struct Products {
  const float* a;
  const float* b;
  size_t bStride;
  int n;
};

// The exact sum of the products rounded to float in the caller's rounding mode.
float sum(const Products& p);

// a[0] b[0] + a[1] b[stride] + a[2] b[2 stride] + a[3] b[3 stride] as a float: the sum in
// double precision, or the exact one where that may have lost what decides the float. Both
// arrays must stay as they are until it returns (the exact sum reads them again).
inline float dot4(const float* a, const float* b, size_t stride) {
  double t[4];
  for (int k = 0; k < 4; ++k) t[k] = static_cast<double>(a[k]) * b[k * stride];
  const double s = t[0] + t[1] + t[2] + t[3];
  if (cancelled(s, std::fabs(t[0]) + std::fabs(t[1]) + std::fabs(t[2]) + std::fabs(t[3])) || nearFloatMax(s))
      [[unlikely]]
    return sum({a, b, stride, 4});
  return static_cast<float>(s);
}

// The quotients of exact sums: numerators[i] / denominator for `count` numerators. Where the
// exact denominator is 0, each quotient is the numerator's float over a zero of the sign a
// sum that cancels exactly has in the caller's rounding mode. Where the exact denominator
// rounds to a float within 2^-23 of 1 and `nearOne` is set, the numerators are not divided
// (the coordinate transform's rule).
void quotients(float* out, const Products* numerators, int count, const Products& denominator, bool nearOne);

// The intersection of the line through a and b with the plane (a and b finite, the plane
// too): a + t (b - a) with t = -(n.a + d) / n.(b - a), computed as (a (n.b + d) - b (n.a + d))
// / n.(b - a) without rounding before the quotient. False where the exact denominator is 0
// (no intersection, or the whole line).
bool intersection(MXVECTOR3* out, const MXPLANE* plane, const MXVECTOR3* a, const MXVECTOR3* b);

}  // namespace mx::exact
