// A suite of tests over the built tower plug-in: the module loaded, one class object set up
// and made with the committed models, the engine's console kept quiet.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "actActor.h"
#include "actActorLib.h"
#include "plugin.h"
#include "rxKernel.h"
#include "scene.h"

namespace towerhost {

// The scene's data blocks, which the towers of the built plug-in always give.
inline std::vector<std::vector<uint8_t>> SavedBlocks(const Scene& scene) {
  std::vector<std::vector<uint8_t>> blocks;
  std::string error;
  EXPECT_TRUE(scene.SaveBlocks(&blocks, &error)) << error;
  return blocks;
}

class TowerClassSuite : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    kivConsole_SetSink(&Quiet, nullptr);
    std::string error;
    ASSERT_TRUE(plugin_.Open(TOWER_PLUGIN, &error)) << error;
    towerClass_ = plugin_.CreateObjClass();
    ASSERT_NE(towerClass_, nullptr);
    // Named as towerhost names it: save files record the name as their kind.
    towerClass_->Setup("acttower", "", "actTower tower actor", nullptr);
    kivActorLib_SetModelDir(TOWER_MODELS);
    ASSERT_GE(towerClass_->Create(), 0);
  }
  static void TearDownTestSuite() {
    kivDelete(towerClass_);
    plugin_.Close();
  }

  static inline PluginModule plugin_;
  static inline kivActorClass* towerClass_ = nullptr;

 private:
  static void Quiet(void*, int, const char*) {}
};

}  // namespace towerhost
