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

// Puts the x87 set into every slot, turns the state from filling to filled and wakes the
// threads asleep on it: the whole of what a waiting first call waits for, in one place, so
// that nothing of the caller's (a handler of a signal held back meanwhile) runs between the
// fill and the wake. The stores are the same whoever makes them, so callers that finish the
// fill of a filler that is gone, together, agree; the state turns once.
void finishFill() {
  installX87Set();
  uint32_t state = kFilling;
  if (g_selection.compare_exchange_strong(state, kFilled, std::memory_order_release)) wakeAll(g_selection);
}

// Turns the state from not selected to filling and finishes the fill, or returns false when
// another thread has done the first: only the thread that turns the state goes on, so the
// selection and its message happen once. It runs with this thread's signals held back, so
// that no handler's first call on this thread finds the table half filled by the very fill
// it interrupted, and no handler that leaves (siglongjmp, pthread_exit) leaves it unfinished.
bool claimAndFill() {
  uint32_t state = kNotSelected;
  if (!g_selection.compare_exchange_strong(state, kFilling, std::memory_order_acquire)) return false;
  g_filler.store(fillerMark(), std::memory_order_relaxed);
  finishFill();
  return true;
}

// The fill of a filler that is gone, finished by a caller that waited for it. No set goes over
// the x87 one: the selection was that filler's. Always true, for withSignalsHeld.
bool finishFillOfGoneFiller() {
  finishFill();
  return true;
}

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

// The selection, or the wait for another thread's fill.
void selectOrWait() {
  if (withSignalsHeld(claimAndFill)) {
    selectOverX87();
    return;
  }
  // Another thread selects. Its x87 set computes what every set computes and is in place
  // after a few stores that take no lock and call nothing: sleep until then, and only
  // until then. The rest of the selection reads the system's settings and hands its
  // message to the debugger and to the host's sink, any of which could wait for a lock
  // this caller holds (the loader's, in a DllMain; one of the host's own).
  // A filler that will never finish (ended on Windows, left in the parent by a child on
  // Linux) would leave it waiting for good. The state is looked at after that is seen: a
  // thread that ended after its whole selection left it filled, and the set it installed
  // must stay.
  while (g_selection.load(std::memory_order_acquire) == kFilling) {
    const uintptr_t filler = g_filler.load(std::memory_order_relaxed);
    if (filler != 0 && fillerGone(filler) && g_selection.load(std::memory_order_acquire) == kFilling)
      withSignalsHeld(finishFillOfGoneFiller);
    else
      sleepWhile(g_selection, kFilling);
  }
}

}  // namespace

// Cancellation is held off for the whole selection: a thread cancelled in its fill would
// leave every other first call waiting, and one cancelled in the settings or the message
// would leave the x87 set for good; it acts at the thread's first cancellation point after.
void selectRoutines() { withoutCancellation(selectOrWait); }

}  // namespace mx
