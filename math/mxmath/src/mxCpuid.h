// The processor's own answers, the same whatever the operating system: CPUID and the
// register states the system saves (XGETBV). Every platform layer hands these on.
#pragma once

#include <cstdint>

namespace mx {

// Runs CPUID (subleaf 0); false when the processor has none.
bool processorCpuid(uint32_t leaf, uint32_t regs[4]);
// XCR0, read by XGETBV; false when the system has not enabled XGETBV.
bool processorSavedStates(uint64_t* mask);

}  // namespace mx
