#include "mxCpuid.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace mx {

#if defined(__i386__) || defined(__x86_64__)

namespace {

// A processor has CPUID when the ID bit of EFLAGS can be toggled; every x86-64 one has it.
bool hasCpuid() {
#if defined(__x86_64__)
  return true;
#else
  uint32_t before, after;
  __asm__ volatile(
      "pushfl\n\tpopl %0\n\tmovl %0, %1\n\txorl $0x200000, %1\n\tpushl %1\n\tpopfl\n\t"
      "pushfl\n\tpopl %1\n\tpushl %0\n\tpopfl"
      : "=&r"(before), "=&r"(after));
  return ((before ^ after) & 0x200000) != 0;
#endif
}

}  // namespace

bool processorCpuid(uint32_t leaf, uint32_t regs[4]) {
  if (!hasCpuid()) return false;
  // Subleaf 0: leaf 7 answers per subleaf, the others ignore it.
  __cpuid_count(leaf, 0, regs[0], regs[1], regs[2], regs[3]);
  return true;
}

// XGETBV faults unless the system has enabled it, which CPUID leaf 1 reports (ECX bit 27).
bool processorSavedStates(uint64_t* mask) {
  uint32_t r[4];
  if (!processorCpuid(0, r) || r[0] == 0 || !processorCpuid(1, r) || !((r[2] >> 27) & 1)) return false;
  uint32_t low, high;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  *mask = (static_cast<uint64_t>(high) << 32) | low;
  return true;
}

#else

bool processorCpuid(uint32_t, uint32_t*) { return false; }
bool processorSavedStates(uint64_t*) { return false; }

#endif

}  // namespace mx
