// Sleeping until another thread changes a word: the one wait of the library, for a first
// call that finds another thread filling the table (mxSelector.cpp); and what keeps the
// selecting thread's own interruptions (signals, cancellation, fork) from leaving that wait
// without an end. One source per platform: mxWait.cpp (Linux futex), windows/mxWait.cpp
// (WaitOnAddress; Windows has none of those interruptions).
#pragma once

#include <atomic>
#include <cstdint>

namespace mx {

// Sleeps while `word` holds `value`. May return early (a signal, a spurious wake; on Windows
// at least every tenth of a second): the caller looks at the word again.
void sleepWhile(const std::atomic<uint32_t>& word, uint32_t value);

// The calling thread's id, never 0.
uint32_t currentThread();

// Whether the thread with this id has ended. A Windows thread can end anywhere, with no
// cleanup of its own: TerminateThread, or ExitProcess, which ends every other thread before
// the DLLs' detach runs. A Linux thread ends only by returning or exiting, never inside the
// selection: there it is always false.
bool threadEnded(uint32_t thread);

// Wakes every thread asleep on `word`, after the caller has changed it.
void wakeAll(std::atomic<uint32_t>& word);

// Runs `work` with the calling thread's signals held back until it returns, and returns what
// it returns: a handler that interrupted it on this thread could not wait for it to end.
bool withSignalsHeld(bool (*work)());

// Runs `work` with the calling thread's cancellation held off: a cancellation point inside
// it (a write of the host's sink) acts once it has returned, not half-way.
void withoutCancellation(void (*work)());

// Has `handler` run in the child of every fork, on the one thread the child has.
void afterForkInChild(void (*handler)());

}  // namespace mx
