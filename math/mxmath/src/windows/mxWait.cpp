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

uint32_t currentThread() { return GetCurrentThreadId(); }

bool threadEnded(uint32_t thread) {
  const HANDLE handle = OpenThread(SYNCHRONIZE, FALSE, thread);
  // No thread has this id any more; a refusal for another reason says nothing.
  if (!handle) return GetLastError() == ERROR_INVALID_PARAMETER;
  const bool ended = WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
  CloseHandle(handle);
  return ended;
}

void wakeAll(std::atomic<uint32_t>& word) { WakeByAddressAll(&word); }

// A thread here is interrupted only in an alertable wait, which the selection never makes,
// and there is no fork.
bool withSignalsHeld(bool (*work)()) { return work(); }
void withoutCancellation(void (*work)()) { work(); }
void afterForkInChild(void (*)()) {}

}  // namespace mx
