// Windows' C runtime has no quick_exit, and a POSIX thread's end is tested on Linux only
// (docs/windows.md): exit(), abort(), an access violation, an illegal instruction and a call
// that never returns; any other end asked for fails loudly.
#include "fakeModuleEnd.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

volatile LONG faultNow = 0;

DWORD WINAPI FaultLater(void*) {
  while (faultNow == 0) Sleep(1);
  *static_cast<volatile int*>(nullptr) = 1;
  return 0;
}

}  // namespace

void FakeLaterFault() { CreateThread(nullptr, 0, FaultLater, nullptr, 0, nullptr); }

void FakeLaterFaultNow() {
  InterlockedExchange(&faultNow, 1);
  for (;;) Sleep(INFINITE);
}

void FakeEnd(const std::string& how) {
  if (how == "exit") std::exit(0);
  if (how == "fault") *static_cast<volatile int*>(nullptr) = 1;
  if (how == "trap") __builtin_trap();
  if (how == "hang") {
    std::fputs("fake plug-in: hanging\n", stderr);
    std::fflush(stderr);
    for (;;) Sleep(INFINITE);
  }
  std::abort();
}
