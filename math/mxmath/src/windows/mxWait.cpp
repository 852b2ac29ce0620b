// The Windows wait: WaitOnAddress on the word (Windows 8 and later). The system compares the
// word with the value as it puts the thread to sleep, so a change made in between is never
// missed.
#include "../mxWait.h"

#include <windows.h>

namespace mx {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the address waited on is the atomic word itself");

void sleepWhile(const std::atomic<uint32_t>& word, uint32_t value) {
  WaitOnAddress(const_cast<std::atomic<uint32_t>*>(&word), &value, sizeof value, INFINITE);
}

void wakeAll(std::atomic<uint32_t>& word) { WakeByAddressAll(&word); }

}  // namespace mx
