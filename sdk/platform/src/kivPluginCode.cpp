// A short table of lock-free words, so that a signal handler can read it while the host's
// thread changes it.
#include "kivPluginCode.h"

#include <atomic>

namespace {

struct Code {
  std::atomic<void*> handle{nullptr};
  std::atomic<std::uintptr_t> begin{0}, end{0};
};

Code noted[8];

}  // namespace

void kivPluginCode_Note(void* handle, std::uintptr_t begin, std::uintptr_t end) {
  for (Code& code : noted) {
    void* none = nullptr;
    if (!code.handle.compare_exchange_strong(none, handle)) continue;
    code.begin = begin;
    code.end = end;
    return;
  }
}

void kivPluginCode_Forget(void* handle) {
  for (Code& code : noted)
    if (code.handle == handle) {
      code.end = 0;
      code.begin = 0;
      code.handle = nullptr;
    }
}

bool kivPluginCode_Holds(std::uintptr_t address) {
  for (const Code& code : noted)
    if (address >= code.begin && address < code.end) return true;
  return false;
}
