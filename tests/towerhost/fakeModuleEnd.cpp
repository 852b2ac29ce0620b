#include "fakeModuleEnd.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

void FakeEnd(const std::string& how) {
  if (how == "exit") std::exit(0);
  if (how == "quick-exit") std::quick_exit(0);
  if (how == "pthread-exit") pthread_exit(nullptr);
  if (how == "cancel") pthread_cancel(pthread_self());
  // Acted on at once, wherever the thread is.
  if (how == "cancel-async") {
    pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
    pthread_cancel(pthread_self());
  }
  if (how == "abort") std::abort();
  // Through an address of the first page, which is never mapped: a fault, and no null pointer
  // an undefined-behaviour checker would stop at first.
  if (how == "fault") {
    static volatile std::uintptr_t unmapped = 64;  // read at run time: no compiler sees the address
    *reinterpret_cast<volatile int*>(unmapped) = 1;
  }
  if (how == "trap") __builtin_trap();
  if (how == "hang") {
    // Said, so that a test knows when to ask the process to end.
    static const char said[] = "fake plug-in: hanging\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, said, sizeof said - 1);
    for (;;) ::pause();
  }
}
