// The routine selector: once per process, on the first call of any operation.
#include "mxSelector.h"

#include "mxDebug.h"
#include "mxPlatform.h"
#include "mxSets.h"
#include "mxTable.h"
#include "mxWait.h"

namespace mx {

namespace {

bool cpuidSSE(uint32_t edxBit) {
  uint32_t r[4];
  if (!platform().cpuid(0, r) || r[0] == 0) return false;
  if (!platform().cpuid(1, r)) return false;
  return (r[3] >> edxBit) & 1;
}

bool cpuid3DNow() {
  uint32_t r[4];
  if (!platform().cpuid(0x80000000u, r) || r[0] < 0x80000001u) return false;
  if (!platform().cpuid(0x80000001u, r)) return false;
  return (r[3] >> 31) & 1;
}

// The build from which the 98 family saves the SSE state.
constexpr uint32_t kFirstSSEBuild = 1373;

}  // namespace

// AVX (leaf 1 ECX bit 28), FMA (bit 12), AVX2 (leaf 7 EBX bit 5), and an operating system
// that saves the SSE and AVX register states (XCR0 bits 1 and 2): a processor can have the
// instructions while its system would lose the upper halves of the registers.
bool avx2Usable() {
  uint32_t r[4];
  if (!platform().cpuid(0, r) || r[0] < 7) return false;
  if (!platform().cpuid(1, r) || !((r[2] >> 28) & 1) || !((r[2] >> 12) & 1)) return false;
  if (!platform().cpuid(7, r) || !((r[1] >> 5) & 1)) return false;
  uint64_t states;
  return platform().savedStates(&states) && (states & 6) == 6;
}

bool featureUsable(uint32_t code) {
  OSVersion v{};
  if (!platform().osVersion(&v)) return false;
  if (v.platformId == kPlatformNT) {
    if (code == kFeatureSSE2) return cpuidSSE(26);
    return platform().featurePresent(code);
  }
  if (v.platformId == kPlatformWindows) {
    const bool tooOld = v.major < 4 || (v.major == 4 && (v.minor < 10 || (v.build & 0xFFFF) < kFirstSSEBuild));
    switch (code) {
      case kFeatureSSE:
        return !tooOld && cpuidSSE(25);
      case kFeatureSSE2:
        return !tooOld && cpuidSSE(26);
      case kFeature3DNow:
        return cpuid3DNow();
      default:
        return false;
    }
  }
  return false;
}

ProcessorBits3DNow gather3DNowBits() {
  ProcessorBits3DNow bits{};
  uint32_t r[4];
  if (!platform().cpuid(0, r) || r[0] == 0) return bits;
  if (platform().cpuid(1, r)) bits.mmx = (r[3] >> 23) & 1;
  if (platform().cpuid(0x80000000u, r) && r[0] > 0x80000000u && platform().cpuid(0x80000001u, r)) {
    bits.amd3DNow = (r[3] >> 31) & 1;
    bits.amd3DNowExt = (r[3] >> 30) & 1;
    bits.mmxExt = (r[3] >> 22) & 1;
  }
  return bits;
}

// AT_HWCAP bits 0 (FP) and 1 (ASIMD).
bool neonUsable() {
  uint64_t caps;
  return platform().hwcaps(&caps) && (caps & 3) == 3;
}

void selectRoutines() {
  // Only the thread that turns the state from not selected goes on, so the selection and its
  // message happen once.
  uint32_t state = kNotSelected;
  if (!g_selection.compare_exchange_strong(state, kFilling, std::memory_order_acquire)) {
    // Another thread selects. Its x87 set computes what every set computes and is in place
    // after a few stores that take no lock and call nothing: sleep until then, and only
    // until then. The rest of the selection reads the system's settings and hands its
    // message to the debugger and to the host's sink, any of which could wait for a lock
    // this caller holds (the loader's, in a DllMain; one of the host's own).
    while (state == kFilling) {
      sleepWhile(g_selection, kFilling);
      state = g_selection.load(std::memory_order_acquire);
    }
    return;
  }

  installX87Set();
  g_selection.store(kFilled, std::memory_order_release);
  wakeAll(g_selection);

  uint32_t disable = 0;
  uint32_t value;
  if (platform().readSetting("DisableCPUOpt", &value)) disable = value;
  if (platform().readSetting("DisableMXCPUOpt", &value)) disable = value;
  if (disable == 1) {
    debugMessage(kLevelInfo, "(INFO) CPU optimization disabled. Using %s", portableSet().uses);
    return;
  }

  // The first row usable here and not kept out by its setting; the last row always is.
  for (const RoutineSet& set : routineSets()) {
    if (set.cap && platform().readSetting(set.cap, &value) && value != 0) continue;
    if (!set.usable()) continue;
    debugMessage(kLevelInfo, "(INFO) Using %s", set.uses);
    set.install();
    return;
  }
}

}  // namespace mx
