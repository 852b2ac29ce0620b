// The model library's loading and saving under memory pressure: every operator new request
// they make failing in turn, with no model of the file held (so each load reads the file).
// No exception may leave them; each fails with E_FAIL or does its work whole.
#include <gtest/gtest.h>

#include <string>

#include "FailingNew.h"
#include "TempDir.h"
#include "rxKernel.h"
#include "rxModel.h"

namespace {

void Quiet(void*, int, const char*) {}

const std::string kTower = std::string(ACTTOWER_DATA_DIR) + "/tower.gltf";

// Disabled: the JSON library the model library reads and writes with allocates in code
// that may not throw, so a failed request there ends the process (std::terminate or a
// crash) instead of failing the call. Enable once the model library contains it.
TEST(ModelLibraryWithoutMemory, DISABLED_LoadModelFailsOrLoadsWhole) {
  kivConsole_SetSink(&Quiet, nullptr);
  void* model = nullptr;
  HRESULT loaded = S_OK;
  const int runs = SweepNewFailures([&] { loaded = kivQModel_LoadModel(kTower.c_str(), &model); },
                                    [&] {
                                      EXPECT_EQ(loaded >= 0, model != nullptr);
                                      kivQModel_DestroyModel(&model);
                                      EXPECT_EQ(kivQModel_GetSharedFileCount(), 0u);
                                    });
  EXPECT_GT(runs, 1);
  kivConsole_SetSink(nullptr, nullptr);
}

TEST(ModelLibraryWithoutMemory, DISABLED_SaveModelFailsOrSavesWhole) {
  kivConsole_SetSink(&Quiet, nullptr);
  TempDir dir;
  void* model = nullptr;
  ASSERT_GE(kivQModel_LoadModel(kTower.c_str(), &model), 0);
  const std::string target = dir.File("saved.gltf");
  HRESULT saved = S_OK;
  const int runs = SweepNewFailures([&] { saved = kivQModel_SaveModel(model, target.c_str()); },
                                    [&] {
                                      if (saved >= 0) {
                                        void* again = nullptr;
                                        EXPECT_GE(kivQModel_LoadModel(target.c_str(), &again), 0);
                                        kivQModel_DestroyModel(&again);
                                      }
                                    });
  EXPECT_GT(runs, 1);
  kivQModel_DestroyModel(&model);
  kivConsole_SetSink(nullptr, nullptr);
}

}  // namespace
