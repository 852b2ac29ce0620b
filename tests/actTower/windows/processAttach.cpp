// The plug-in's code linked into a test program: nothing loads it, so this stands in for
// Windows' loader and runs its library entry with process attach before the tests start.
#include "actTower.h"

namespace {

const BOOL attached = DllMain(nullptr, 1, nullptr);

}  // namespace
