// The four-lane constants of the SSE and SSE2 sets (see mxPacked.h for why they live here).
#include "mxPacked.h"

namespace mx::packed {

namespace {
// Every lane gets the same value, so one constant serves all four lanes of a packed operation.
constexpr Const4 splat4(float v) { return {{v, v, v, v}}; }
// std::bit_cast gives a float with exactly these bits at compile time, so a constant can share its
// threshold with the integer bit tests of mx::range.
constexpr float fromBits(uint32_t u) { return std::bit_cast<float>(u); }
}  // namespace

const Const4 kHalf = splat4(0.5f), kOne = splat4(1.0f), kThree = splat4(3.0f), kSignBit = splat4(-0.0f);
// Every bit but the sign is set, so an AND with it gives each lane's magnitude, as
// range::magnitudeBits does on integers.
const Const4 kMagnitude = splat4(fromBits(0x7FFFFFFFu));

// Same bound as range::kAngleLimit (0x46000000), where the fast angle path ends.
const Const4 kFastAngleLimit = splat4(8192.0f);
const Const4 kTwoOverPi = splat4(0.636619772f);
// The three parts together make pi/2, as range's three-part pi/2 describes.
const Const4 kHalfPi1 = splat4(1.5703125f);
const Const4 kHalfPi2 = splat4(4.837512969970703125e-4f);
const Const4 kHalfPi3 = splat4(7.549789954891882e-8f);
const Const4 kSin7 = splat4(-1.9515295891e-4f);
const Const4 kSin5 = splat4(8.3321608736e-3f);
const Const4 kSin3 = splat4(-1.6666654611e-1f);
const Const4 kCos8 = splat4(2.443315711809948e-5f);
const Const4 kCos6 = splat4(-1.388731625493765e-3f);
const Const4 kCos4 = splat4(4.166664568298827e-2f);

const Const4 kRoundMagic = splat4(12582912.0f);
const Const4 kQuarter = splat4(0.25f);
const Const4 kFour = splat4(4.0f);
const Const4 kTwo = splat4(2.0f);

// Only the fourth lane holds a range bound (the divisor's); the first three hold 0.
const Const4 kQuotientLow = {{0.0f, 0.0f, 0.0f, fromBits(range::kDivisorLow)}};
const Const4 kQuotientHigh = {{fromBits(0x7EFFFFFFu), fromBits(0x7EFFFFFFu), fromBits(0x7EFFFFFFu), fromBits(range::kDivisorHigh)}};
const Const4 kPointScale = {{0.0f, 0.0f, 0.0f, 0x1p20f}};
const Const4 kPointOffset = {{fromBits(range::kTermHigh), fromBits(range::kTermHigh), fromBits(range::kTermHigh), -0x1p-44f}};
const Const4 kPointHigh = {{fromBits(range::kTermHigh), fromBits(range::kTermHigh), fromBits(range::kTermHigh),
                            fromBits(range::kDivisorHigh)}};
const Const4 kPointLow = {{0x1p-100f, 0x1p-100f, 0x1p-100f, 1.0f}};
const Const4 kCoordScale = {{0x1p126f, 0x1p126f, 0x1p126f, 0x1p20f}};
const Const4 kCoordOffset = {{0.0f, 0.0f, 0.0f, -0x1p-44f}};
const Const4 kCancellation = splat4(fromBits(0x35800000u));
// The largest finite float, the same pattern as range::kFloatMax.
const Const4 kFloatMax = splat4(fromBits(0x7F7FFFFFu));
const Const4 kQuotientNearMax = splat4(fromBits(range::kNearFloatMax));
const Const4 kEdgeHigh = splat4(fromBits(range::kEdgeHigh)), kEdgeLow = splat4(fromBits(range::kEdgeLow));
const Const4 kProductHigh = splat4(fromBits(range::kProductHigh));

#if defined(MXMATH_MODEL_ESTIMATES)
// Smallest normal float and infinity, matching range::kMinNormal and the bound in
// range::allFinite.
const Const4 kMinNormal = splat4(fromBits(0x00800000u)), kInfinity = splat4(fromBits(0x7F800000u));
const Const4 kEstimateKeep = splat4(fromBits(0xFFFFF000u)), kEstimateNext = splat4(fromBits(0x00000800u));
#endif

}  // namespace mx::packed
