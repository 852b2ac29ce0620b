// A module that exports a DllMain of its own, as another plug-in of the process may.
#include "kivTypes.h"

namespace {
int g_calls = 0;
}

extern "C" BOOL DllMain(HINSTANCE, DWORD, void*) {
  ++g_calls;
  return TRUE;
}

extern "C" int ForeignEntryCalls() { return g_calls; }
