// The fixture of the suites that run a plug-in's code against whichever engine double the
// program is linked with (towerEngine.h): after each test no model and no block is left, and
// the engine saw no misuse. A suite makes the engine offer its models first, then calls
// SetUp.
#pragma once

#include <gtest/gtest.h>

#include "AllocFailureSweep.h"
#include "actActor.h"
#include "towerEngine.h"

extern "C" kivActorClass* CreateObjClass(void);

class EngineDoubleTest : public testing::Test {
 protected:
  void SetUp() override {
    blocksBefore_ = LiveBlocks();
    modelsBefore_ = towerEngine::LiveModels();
  }

  void TearDown() override {
    EXPECT_EQ(towerEngine::LiveModels(), modelsBefore_) << "models leaked on the " << towerEngine::Name() << " engine";
    EXPECT_EQ(LiveBlocks(), blocksBefore_) << "blocks leaked";
    EXPECT_EQ(towerEngine::Faults(), "");
  }

  // The plug-in's class object (its CreateObjClass), created, as its own class.
  template <class ClassObject>
  static ClassObject* NewClass() {
    auto* classObject = static_cast<ClassObject*>(CreateObjClass());
    EXPECT_NE(classObject, nullptr);
    if (classObject != nullptr) {
      EXPECT_GE(classObject->Create(), 0);
    }
    return classObject;
  }

  unsigned long long blocksBefore_ = 0;
  int modelsBefore_ = 0;
};
