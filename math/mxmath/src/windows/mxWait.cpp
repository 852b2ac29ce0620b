// The Windows wait: WaitOnAddress on the word (Windows 8 and later). The system compares the
// word with the value as it puts the thread to sleep, so a change made in between is never
// missed.
#include "../mxWait.h"

#include <windows.h>

namespace mx {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the address waited on is the atomic word itself");

// The waiter wakes now and then to see whether the thread it waits for has been ended.
constexpr DWORD kRecheckMs = 100;

void sleepWhile(const std::atomic<uint32_t>& word, uint32_t value) {
  WaitOnAddress(const_cast<std::atomic<uint32_t>*>(&word), &value, sizeof value, kRecheckMs);
}

// The library never closes the handle (the selection is made once a process; only a new
// selection, which the tests make, releases it): while it is open the thread's id and its
// object stay its own, ended or not.
uintptr_t fillerMark() {
  HANDLE self = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, SYNCHRONIZE, FALSE, 0))
    return 0;
  return reinterpret_cast<uintptr_t>(self);
}

void releaseFillerMark(uintptr_t mark) {
  if (mark) CloseHandle(reinterpret_cast<HANDLE>(mark));
}

bool fillerGone(uintptr_t mark) { return WaitForSingleObject(reinterpret_cast<HANDLE>(mark), 0) == WAIT_OBJECT_0; }

void wakeAll(std::atomic<uint32_t>& word) { WakeByAddressAll(&word); }

// A thread here is interrupted only in an alertable wait, which the selection never makes,
// and there is no fork.
bool withSignalsHeld(bool (*work)()) { return work(); }
void withoutCancellation(void (*work)()) { work(); }

}  // namespace mx
