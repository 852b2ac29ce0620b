// A host with an engine of its own: the strict engine's model, shader, tracker and actor
// library, defined in this program and exported from it, and no reference model, shader,
// tracker or actor library at all. The plug-in must load without bringing any of those in,
// bind its engine calls to this program's, and make, draw and delete a tower through them.
// Exits 0 when it does, 1 with the reasons otherwise.
#include <dlfcn.h>

#include <cstdio>
#include <initializer_list>

#include "actActor.h"
#include "kivGlobalMem.h"
#include "strictEngine.h"

namespace {

int g_failures = 0;

void Fail(const char* what) {
  std::fprintf(stderr, "foreignEngineHost: %s\n", what);
  ++g_failures;
}

}  // namespace

int main() {
  StrictEngine& engine = StrictEngine::Get();
  const unsigned long blocksBefore = kivGlobalMem_LiveBlocks();
  void* plugin = dlopen(ACTTOWER_MODULE, RTLD_NOW | RTLD_LOCAL);
  if (plugin == nullptr) {
    std::fprintf(stderr, "foreignEngineHost: cannot load the plug-in: %s\n", dlerror());
    return 1;
  }
  for (const char* library : {REFERENCE_ENGINE_LIBS}) {
    if (void* loaded = dlopen(library, RTLD_NOW | RTLD_NOLOAD)) {
      std::fprintf(stderr, "foreignEngineHost: loading the plug-in brought in %s\n", library);
      ++g_failures;
      dlclose(loaded);
    }
  }
  auto create = reinterpret_cast<kivActorClass* (*)()>(dlsym(plugin, "CreateObjClass"));
  kivActorClass* cls = create != nullptr ? create() : nullptr;
  if (cls == nullptr) {
    Fail("the plug-in made no class object");
  } else {
    cls->Setup("acttower", "", "tower", nullptr);
    if (cls->Create() < 0) Fail("the class object's Create failed");
    auto* tower = static_cast<kivActor*>(cls->CreateObj());
    if (tower == nullptr) {
      Fail("the class object made no tower");
    } else {
      if (engine.liveModels.empty()) Fail("the tower's models were not loaded through this program's model library");
      const MXVECTOR3 position{10, 0, 5};
      tower->SetPosition(&position);
      tower->Update();
      tower->RenderActor();
      if (engine.pushDepth != 0) Fail("the matrix stack does not end where it began");
      kivDelete(tower);
    }
    kivDelete(cls);
  }
  if (!engine.liveModels.empty()) Fail("models are left loaded");
  if (!engine.faults.empty()) std::fprintf(stderr, "foreignEngineHost: the engine saw:\n%s", engine.faults.c_str());
  if (!engine.faults.empty()) ++g_failures;
  if (engine.allocs == 0) Fail("the plug-in tracked no block with this program's tracker");
  if (!engine.liveBlocks.empty()) Fail("tracked blocks are left");
  dlclose(plugin);
  if (kivGlobalMem_LiveBlocks() != blocksBefore) Fail("blocks of the platform's memory are left");
  return g_failures == 0 ? 0 : 1;
}
