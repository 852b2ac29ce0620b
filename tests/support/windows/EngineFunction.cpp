/*
 * Looks up a named function exported by an engine library that this process has already loaded,
 * finding the library by its name plus ".dll".
 */
#include "EngineFunction.h"

#include <windows.h>

#include <string>

namespace testsupport {

void* EngineFunction(const char* library, const char* name) {
  // GetModuleHandleA does not load anything, so a library that is not already loaded gives
  // nullptr, as does a missing export.
  const HMODULE module = GetModuleHandleA((std::string(library) + ".dll").c_str());
  return module != nullptr ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
}

}  // namespace testsupport
