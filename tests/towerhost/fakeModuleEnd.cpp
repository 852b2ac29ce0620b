#include "fakeModuleEnd.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

// Through an address of the first page, which is never mapped: a fault, and no null pointer
// an undefined-behaviour checker would stop at first.
void Fault() {
  static volatile std::uintptr_t unmapped = 64;  // read at run time: no compiler sees the address
  *reinterpret_cast<volatile int*>(unmapped) = 1;
}

// The ways below keep objects on the stack, each in a frame of its own, never FakeEnd's. An
// asynchronous cancellation abandons FakeEnd's frame without the address checker's hook, so
// the guard bytes of an object there stay marked; the hook then runs as the caller's cleanup
// resumes the unwinding, puts the buffer of its own sigaltstack call on those bytes, and
// reports that call as an overflow, ending the process before the host could name the end.
[[gnu::noinline]] void BlockStops() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, signal);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}

[[gnu::noinline]] void IgnoreStops() {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::signal(signal, SIG_IGN);
}

[[gnu::noinline]] void OnThread(void (*what)()) { std::thread(what).join(); }

std::atomic<bool> faultNow{false};

}  // namespace

void FakeLaterFault() {
  std::thread([] {
    while (!faultNow) ::usleep(1000);
    Fault();
  }).detach();
}

void FakeLaterFaultNow() {
  faultNow = true;
  for (;;) ::pause();
}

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
  if (how == "fault") Fault();
  if (how == "thread-fault") OnThread(Fault);
  if (how == "thread-abort") OnThread(std::abort);
  if (how == "raise-usr1") ::raise(SIGUSR1);
  if (how == "raise-pipe") ::raise(SIGPIPE);
  if (how == "alarm") {
    ::alarm(1);
    for (;;) {
    }
  }
  if (how == "block-stops") BlockStops();
  if (how == "ignore-stops") IgnoreStops();
  if (how == "default-segv") ::signal(SIGSEGV, SIG_DFL);
  if (how == "default-pipe") ::signal(SIGPIPE, SIG_DFL);
  if (how == "trap") __builtin_trap();
  if (how == "hang") {
    // Said, so that a test knows when to ask the process to end.
    static const char said[] = "fake plug-in: hanging\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, said, sizeof said - 1);
    for (;;) ::pause();
  }
}
