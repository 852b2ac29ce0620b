// What only the strict engine can show: a tracker that answers 0 to everything.
#include <gtest/gtest.h>

#include "kivGlobalMem.h"
#include "kivQModule.h"
#include "strictEngine.h"

namespace {

// Status 0 is success: a tracker that follows the convention, and records nothing the
// release helper could ask about, must not keep a single block from the heap.
TEST(ConventionalTracker, EveryReleaseReachesTheHeap) {
  StrictEngine& engine = StrictEngine::Get();
  const unsigned long before = kivGlobalMem_LiveBlocks();
  void* blocks[5];
  for (void*& block : blocks) {
    block = kivMem_Alloc(24, __FILE__, __LINE__);
    ASSERT_NE(block, nullptr);
  }
  for (void* block : blocks) kivMem_Free(block);
  EXPECT_EQ(kivGlobalMem_LiveBlocks(), before);

  int32_t value = 1;
  kivModuleClass* module = KIV_NEW kivModuleClass();
  ASSERT_NE(module, nullptr);
  module->AddParam(KIV_NEW kivParam("value", PARAM_INT, &value));
  delete module;  // the parameter, its array and the module
  EXPECT_EQ(kivGlobalMem_LiveBlocks(), before);
  EXPECT_EQ(engine.unknownFrees, 0u);
}

}  // namespace
