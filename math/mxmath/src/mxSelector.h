// The routine selector's processor and operating-system tests.
#pragma once

#include <cstdint>

namespace mx {

// Non-zero when the feature (code 6 SSE, 7 3DNow, 10 SSE2) may be used: the processor has
// it and the operating system saves its state.
bool featureUsable(uint32_t code);

// True when the processor has AVX, AVX2 and FMA and the operating system saves their
// register state.
bool avx2Usable();

// The processor bits the 3DNow installation looks at.
struct ProcessorBits3DNow {
  bool mmx;
  bool amd3DNow;
  bool amd3DNowExt;
  bool mmxExt;
};
ProcessorBits3DNow gather3DNowBits();

// True when the processor has AdvSIMD and its floating point (AT_HWCAP's ASIMD and FP bits),
// whose registers every aarch64 system saves.
bool neonUsable();

}  // namespace mx
