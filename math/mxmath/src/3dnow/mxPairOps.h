// The pair family's layer: two floats to a 64-bit register, one inline function per
// instruction (moves, lane arrangement, bit operations, sums, products, comparisons, the
// reciprocal and its square root). The routines of this folder are written once over it and
// compiled for each set of the family, with that set's layer and namespaces: the 3DNow set and
// its extension set on x86 (mx3DNowOps.h, mx3DNowExtOps.h), the NEON set on aarch64
// (../neon/mxNEONPairOps.h), whose 64-bit registers hold two floats as the MMX registers do.
#pragma once

#if defined(__aarch64__)
#include "../neon/mxNEONPairOps.h"
#else
#include "mx3DNowOps.h"
#endif
