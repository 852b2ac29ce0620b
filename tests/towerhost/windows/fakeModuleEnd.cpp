// Windows' C runtime has no quick_exit, and a POSIX thread's end is tested on Linux only
// (docs/windows.md): exit(), abort() and an access violation; any other end asked for fails
// loudly.
#include "fakeModuleEnd.h"

#include <cstdlib>

void FakeEnd(const std::string& how) {
  if (how == "exit") std::exit(0);
  if (how == "fault") *static_cast<volatile int*>(nullptr) = 1;
  std::abort();
}
