// A suite of tests over the built tower plug-in: the module loaded, one class object made
// with the committed models, the engine's console kept quiet.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "actActor.h"
#include "actActorLib.h"
#include "plugin.h"
#include "rxKernel.h"

namespace towerhost {

class TowerClassSuite : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    kivConsole_SetSink(&Quiet, nullptr);
    std::string error;
    ASSERT_TRUE(plugin_.Open(TOWER_PLUGIN, &error)) << error;
    towerClass_ = plugin_.CreateObjClass();
    ASSERT_NE(towerClass_, nullptr);
    kivActorLib_SetModelDir(TOWER_MODELS);
    ASSERT_GE(towerClass_->Create(), 0);
  }
  static void TearDownTestSuite() {
    delete towerClass_;
    plugin_.Close();
  }

  static inline PluginModule plugin_;
  static inline kivActorClass* towerClass_ = nullptr;

 private:
  static void Quiet(void*, int, const char*) {}
};

}  // namespace towerhost
