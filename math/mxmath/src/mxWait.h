// Sleeping until another thread changes a word: the one wait of the library, for a first
// call that finds another thread filling the table (mxSelector.cpp); and what keeps the
// selecting thread's own interruptions (signals, cancellation) out of its fill, and tells a
// waiter when the filling thread will never finish. One source per platform: mxWait.cpp
// (Linux futex), windows/mxWait.cpp (WaitOnAddress; Windows has none of those interruptions).
#pragma once

#include <atomic>
#include <cstdint>

namespace mx {

// Sleeps while `word` holds `value`. May return early (a signal, a spurious wake; on Windows
// at least every tenth of a second): the caller looks at the word again.
void sleepWhile(const std::atomic<uint32_t>& word, uint32_t value);

// Wakes every thread asleep on `word`, after the caller has changed it.
void wakeAll(std::atomic<uint32_t>& word);

// What the thread that claims the fill records of itself, for fillerGone: something no
// other thread can have while the fill matters. Linux: the process id (a child copies the
// fill but not the thread doing it). Windows: a handle of the thread, which the process
// keeps open, so that its id is not given to a new thread (a bare id is, after a few hundred
// thread creations). 0 when it cannot be made: that filler is never taken over.
uintptr_t fillerMark();

// Lets a mark go once no selection can need it: only when the state is set back to not
// selected, which the library never does (the tests start each selection from the load state).
void releaseFillerMark(uintptr_t mark);

// Whether the filler that recorded `mark` will never finish the fill. Linux: it is in another
// process (this one is a child made during the fill, by fork, _Fork or a bare clone); a
// thread of this process cannot leave its fill, which runs with signals held and
// cancellation off. Windows: it has ended (TerminateThread, or ExitProcess, which ends every
// other thread before the DLLs' detach runs, where a first call may come).
bool fillerGone(uintptr_t mark);

// Runs `work` with the calling thread's signals held back until it returns, and returns what
// it returns: a handler that interrupted it on this thread could not wait for it to end, nor
// could one that leaves it (siglongjmp, pthread_exit) finish it.
bool withSignalsHeld(bool (*work)());

// Runs `work` with the calling thread's cancellation held off, deferred or asynchronous: a
// cancellation inside it (a write of the host's sink, or any instruction) acts once it has
// returned, not half-way.
void withoutCancellation(void (*work)());

}  // namespace mx
