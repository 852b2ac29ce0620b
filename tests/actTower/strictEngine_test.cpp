// What only the strict engine can show: a tracker that answers anything at all.
#include <gtest/gtest.h>

#include <vector>

#include "actTower.h"
#include "kivGlobalMem.h"
#include "kivQModule.h"
#include "strictEngine.h"
#include "towerEngine.h"

namespace {

// The tracker's answers are not examined: whether it says 0, E_FAIL or anything else,
// every block given back reaches the platform, and nothing is kept from the heap.
TEST(AnyTracker, EveryReleaseReachesTheHeap) {
  StrictEngine& engine = StrictEngine::Get();
  towerEngine::Offer(3, 2);
  const struct {
    StrictEngine::Answers answers;
    const char* name;
  } cases[] = {{StrictEngine::Answers::Zero, "0"},
               {StrictEngine::Answers::Failure, "E_FAIL"},
               {StrictEngine::Answers::Random, "random values"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("the tracker answers ") + c.name);
    engine.trackerAnswers = c.answers;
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
    kivDelete(module);  // the parameter, its array and the module
    EXPECT_EQ(kivGlobalMem_LiveBlocks(), before);

    // A thousand towers created and deleted.
    kivActorClass* towerClass = CreateObjClass();
    ASSERT_NE(towerClass, nullptr);
    ASSERT_GE(towerClass->Create(), 0);
    for (int i = 0; i < 1000; ++i) kivDelete(towerClass->CreateObj());
    kivDelete(towerClass);
    EXPECT_EQ(kivGlobalMem_LiveBlocks(), before);
  }
  engine.trackerAnswers = StrictEngine::Answers::Zero;
  EXPECT_EQ(engine.unknownFrees, 0u);
}

}  // namespace
