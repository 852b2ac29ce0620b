// Sleeping until another thread changes a word: the one wait of the library, for a first
// call that finds another thread filling the table (mxSelector.cpp). One source per
// platform: mxWait.cpp (Linux futex), windows/mxWait.cpp (WaitOnAddress).
#pragma once

#include <atomic>
#include <cstdint>

namespace mx {

// Sleeps while `word` holds `value`. May return early (a signal, a spurious wake): the
// caller looks at the word again.
void sleepWhile(const std::atomic<uint32_t>& word, uint32_t value);

// Wakes every thread asleep on `word`, after the caller has changed it.
void wakeAll(std::atomic<uint32_t>& word);

}  // namespace mx
