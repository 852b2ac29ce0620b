// The Linux wait: a private futex on the word. The kernel compares the word with the value
// as it puts the thread to sleep, so a change made in between is never missed.
#include "mxWait.h"

#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace mx {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the futex is the atomic word itself");

void sleepWhile(const std::atomic<uint32_t>& word, uint32_t value) {
  syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void wakeAll(std::atomic<uint32_t>& word) { syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0); }

// getpid asks the kernel each time (glibc caches no process id), so a child made by a bare
// clone, which runs no library code of its own, sees its own.
uintptr_t fillerMark() { return static_cast<uintptr_t>(getpid()); }

void releaseFillerMark(uintptr_t) {}

bool fillerGone(uintptr_t mark) { return mark != static_cast<uintptr_t>(getpid()); }

bool withSignalsHeld(bool (*work)()) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const bool result = work();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return result;
}

void withoutCancellation(void (*work)()) {
  int old;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
  work();
  pthread_setcancelstate(old, nullptr);
}

}  // namespace mx
