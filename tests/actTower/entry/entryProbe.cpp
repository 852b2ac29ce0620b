// Loads the tower module into a process that has a DllMain of its own: this program's
// (built with its symbols exported, FOREIGN_ENTRY_IN_HOST) or that of a module loaded
// before it with RTLD_GLOBAL (FOREIGN_ENTRY_MODULE). The module's load and unload must run
// its own entry, which registers LOD_range, and never the other one. Exits 0 when they do,
// 1 with the reason otherwise.
#include <dlfcn.h>

#include <cstdio>

#include "kivTypes.h"
#include "rxKernel.h"

namespace {
int g_hostEntryCalls = 0;
}

#ifdef FOREIGN_ENTRY_IN_HOST
extern "C" BOOL DllMain(HINSTANCE, DWORD, void*) {
  ++g_hostEntryCalls;
  return TRUE;
}
#endif

int main() {
  int (*foreignCalls)() = [] { return g_hostEntryCalls; };
#ifdef FOREIGN_ENTRY_MODULE
  void* foreign = dlopen(FOREIGN_ENTRY_MODULE, RTLD_NOW | RTLD_GLOBAL);
  if (foreign == nullptr) {
    std::fprintf(stderr, "entryProbe: cannot load the foreign module: %s\n", dlerror());
    return 1;
  }
  foreignCalls = reinterpret_cast<int (*)()>(dlsym(foreign, "ForeignEntryCalls"));
  if (foreignCalls == nullptr) {
    std::fprintf(stderr, "entryProbe: the foreign module has no ForeignEntryCalls\n");
    return 1;
  }
#endif
  void* plugin = dlopen(ACTTOWER_MODULE, RTLD_NOW | RTLD_LOCAL);
  if (plugin == nullptr) {
    std::fprintf(stderr, "entryProbe: cannot load the plug-in: %s\n", dlerror());
    return 1;
  }
  int failures = 0;
  if (kivConsole_FindVar("LOD_range") == nullptr) {
    std::fprintf(stderr, "entryProbe: loading the plug-in did not register LOD_range\n");
    ++failures;
  }
  dlclose(plugin);
  if (foreignCalls() != 0) {
    std::fprintf(stderr, "entryProbe: the plug-in's load or unload ran the other DllMain %d time(s)\n",
                 foreignCalls());
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}
