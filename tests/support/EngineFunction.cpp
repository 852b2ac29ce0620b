/*
 * Looks up the definition of `name` that follows this program's own, through RTLD_NEXT.
 */
#include "EngineFunction.h"

#include <dlfcn.h>

namespace testsupport {

void* EngineFunction(const char* /*library*/, const char* name) { return dlsym(RTLD_NEXT, name); }

}  // namespace testsupport
