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

namespace {

// Turns the state from not selected to filling and puts the x87 set into every slot, or
// returns false when another thread has done the first: only the thread that turns the state
// goes on, so the selection and its message happen once. It runs with this thread's signals
// held back, so that no handler's first call on this thread finds the table half filled by
// the very fill it interrupted.
bool claimAndFill() {
  uint32_t state = kNotSelected;
  if (!g_selection.compare_exchange_strong(state, kFilling, std::memory_order_acquire)) return false;
  g_filler.store(currentThread(), std::memory_order_relaxed);
  installX87Set();
  g_selection.store(kFilled, std::memory_order_release);
  return true;
}

// The fill of a thread that was ended inside it, done by a caller that waited for it. The
// stores are the ones the ended thread would have made, so callers doing it together agree;
// no set goes over the x87 one, as nobody is left to select it.
void fillForEndedThread() {
  installX87Set();
  uint32_t state = kFilling;
  if (g_selection.compare_exchange_strong(state, kFilled, std::memory_order_release)) wakeAll(g_selection);
}

// A child forked in the fill has no thread that will end it: it selects again, itself.
void forgetUnfinishedFill() {
  uint32_t state = kFilling;
  if (g_selection.compare_exchange_strong(state, kNotSelected, std::memory_order_relaxed))
    g_filler.store(0, std::memory_order_relaxed);
}
[[maybe_unused]] const bool g_forkHandled = (afterForkInChild(forgetUnfinishedFill), true);

// Reads the settings, gives the message and installs the set this processor takes.
void selectOverX87() {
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

}  // namespace

void selectRoutines() {
  if (!withSignalsHeld(claimAndFill)) {
    // Another thread selects. Its x87 set computes what every set computes and is in place
    // after a few stores that take no lock and call nothing: sleep until then, and only
    // until then. The rest of the selection reads the system's settings and hands its
    // message to the debugger and to the host's sink, any of which could wait for a lock
    // this caller holds (the loader's, in a DllMain; one of the host's own).
    // A selecting thread ended inside its fill (Windows) would leave it waiting for good. The
    // state is looked at after the end is seen: a thread that ended after its whole selection
    // left it filled, and the set it installed must stay.
    while (g_selection.load(std::memory_order_acquire) == kFilling) {
      sleepWhile(g_selection, kFilling);
      const uint32_t filler = g_filler.load(std::memory_order_relaxed);
      if (filler != 0 && threadEnded(filler) && g_selection.load(std::memory_order_acquire) == kFilling)
        fillForEndedThread();
    }
    return;
  }
  wakeAll(g_selection);
  // A cancellation point in the settings or the message must not leave the x87 set for good.
  withoutCancellation(selectOverX87);
}

}  // namespace mx
