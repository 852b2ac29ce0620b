// The extended 3DNow instructions, for the extension set only (its file alone is assembled
// with them allowed).
#pragma once

#include "mxPairOps.h"

// Every NEON unit has these: its layer defines them.
#if !defined(__aarch64__)

namespace mx::pair {

// [a1, a0]
MX3D_INLINE R swap(R a) {
  __asm__ volatile("pswapd %1, %0" : "=y"(a.v) : "y"(a.v));
  return a;
}
// [a0 - a1, b0 - b1]
MX3D_ARITHMETIC(hsub, "pfnacc")
// [a0 - a1, b0 + b1]
MX3D_ARITHMETIC(hsubAdd, "pfpnacc")
// [p0 q1 - p1 q0, r0 s1 - r1 s0]: two 2x2 determinants of rows (p, q) and (r, s).
MX3D_INLINE R det2x2(R p, R q, R r, R s) { return hsub(p * swap(q), r * swap(s)); }

}  // namespace mx::pair

#endif
