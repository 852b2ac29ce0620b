// The one compilation of the glTF loader's implementation, built with this project's
// compiler and sanitizers (its own warnings are switched off in CMakeLists.txt).
#include "rxModelJson.h"

// The loader's implementation names its JSON type nlohmann::json from inside this file's
// unnamed namespace; there the name is the tree type of rxModelJson.h, whose teardown
// cannot run out of memory.
namespace {
namespace nlohmann {
using json = rxmodel::Json;
}
}  // namespace

#define TINYGLTF_IMPLEMENTATION
#include "rxModelTinyGltf.h"
