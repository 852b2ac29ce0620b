#include "kivProcess.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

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

extern "C" int kivProcess_OnExit(void (*ended)(const char* how)) {
  handler = ended;
  return on_exit(OnExit, nullptr) == 0 && std::at_quick_exit(OnQuickExit) == 0 ? 1 : 0;
}
