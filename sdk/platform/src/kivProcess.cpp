#include "kivProcess.h"

#include <dlfcn.h>
#include <unistd.h>
#include <unwind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kivFile.h"

namespace {

void (*handler)(const char* how) = nullptr;

void OnExit(int status, void*) {
  char how[32];
  std::snprintf(how, sizeof how, "exit %d", status);
  handler(how);
}

void OnQuickExit() { handler("quick_exit"); }

}  // namespace

std::string kivProcess_ProgramPath() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

extern "C" int kivProcess_Utf8CommandLine(int*, char***) {
  kivFile_SetUtf8Names(1);
  return 1;
}

extern "C" int kivProcess_OnExit(void (*ended)(const char* how)) {
  handler = ended;
  return on_exit(OnExit, nullptr) == 0 && std::at_quick_exit(OnQuickExit) == 0 ? 1 : 0;
}

extern "C" int kivProcess_TerminatedByUnwinding(void) {
  int found = 0;
  _Unwind_Backtrace(
      [](_Unwind_Context* context, void* result) {
        Dl_info info{};
        const _Unwind_Ptr at = _Unwind_GetIP(context);
        if (at != 0 && dladdr(reinterpret_cast<void*>(at - 1), &info) != 0 && info.dli_sname != nullptr &&
            std::strcmp(info.dli_sname, "__gxx_personality_v0") == 0) {
          *static_cast<int*>(result) = 1;
          return _URC_END_OF_STACK;
        }
        return _URC_NO_REASON;
      },
      &found);
  return found;
}
