// Windows' exit handlers are not told the status, and its C library has no quick_exit.
#include "kivProcess.h"

#include <windows.h>

#include <cstdlib>

#include "kivWinPath.h"

namespace {

void (*handler)(const char* how) = nullptr;

void OnExit() { handler("exit"); }

}  // namespace

std::string kivProcess_ProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::string();
    if (length < path.size()) {
      path.resize(length);
      return kivWin::Narrow(path);
    }
    path.resize(path.size() * 2);
  }
}

extern "C" int kivProcess_OnExit(void (*ended)(const char* how)) {
  handler = ended;
  return std::atexit(OnExit) == 0 ? 1 : 0;
}

// A thread of this system's pthreads ends without unwinding the C++ frames it leaves, so
// std::terminate never runs for one.
extern "C" int kivProcess_TerminatedByUnwinding(void) { return 0; }
