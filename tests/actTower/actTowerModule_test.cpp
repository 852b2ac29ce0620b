// The built module, loaded with dlopen as an engine loads it, against the reference engine
// libraries and the shipped models. Like an engine, the test knows the towers only as
// actors: their type information is the module's.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "ConsoleCapture.h"
#include "FailingNew.h"
#include "TempDir.h"
#include "actActor.h"
#include "actActorLib.h"
#include "kivSdkInfo.h"
#include "rxKernel.h"
#include "rxMemLeak.h"
#include "rxModel.h"
#include "rxsh.h"

namespace {

class TowerModule : public testing::Test {
 protected:
  void SetUp() override {
    liveBefore_ = LiveBlocks();
    handle_ = dlopen(ACTTOWER_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    kivActorLib_SetModelDir(ACTTOWER_MODELS);
  }
  void TearDown() override {
    if (handle_) dlclose(handle_);
    EXPECT_EQ(LiveBlocks(), liveBefore_) << "blocks leaked";
  }
  static unsigned long long LiveBlocks() {
    kivMemLeakStats stats;
    kivMemLeak_GetStats(&stats);
    return stats.live;
  }
  template <typename F>
  F Symbol(const char* name) {
    return reinterpret_cast<F>(dlsym(handle_, name));
  }
  void* handle_ = nullptr;
  unsigned long long liveBefore_ = 0;
};

TEST_F(TowerModule, ExportsEntryPointsAndRegistersLodRangeAtLoad) {
  ASSERT_NE(Symbol<kivActorClass* (*)()>("CreateObjClass"), nullptr);
  ASSERT_NE(Symbol<BOOL (*)(HINSTANCE, DWORD, void*)>("DllMain"), nullptr);
  const auto info = Symbol<kivGetSdkInfoFn>("GetSdkInfo");
  ASSERT_NE(info, nullptr);
  const kivSdkInfo want = kivSdkInfo_Current();
  EXPECT_EQ(std::memcmp(info(), &want, sizeof want), 0);
  kivVariable* range = kivConsole_FindVar("LOD_range");
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(range->type, PARAM_FLOAT);
}

TEST_F(TowerModule, DrivesTowersThroughAFrameWithTheShippedModels) {
  ASSERT_TRUE(kivConsole_SetVar("LOD_range", "40"));
  ConsoleCapture console;
  auto create = Symbol<kivActorClass* (*)()>("CreateObjClass");
  kivActorClass* cls = create();
  ASSERT_NE(cls, nullptr);
  cls->Setup("acttower", "", "tower", nullptr);
  ASSERT_EQ(cls->Create(), S_OK);
  EXPECT_EQ(cls->Identify("ActTower"), 1);

  auto* tower = static_cast<kivActor*>(cls->CreateObj());
  ASSERT_NE(tower, nullptr);
  EXPECT_NE(console.Normal().find("Creating object: 'acttower'"), std::string::npos);
  const MXVECTOR3 position{10, 0, 5}, angles{90, 0, 0}, rotor{45, 0, 0};
  tower->SetPosition(&position);
  tower->SetJoint(0, &angles);
  tower->SetJoint(1, &rotor);

  // All three levels of both models are loaded, each level with its own counts.
  DWORD levelCounts[3][2] = {};
  for (int level = 0; level < 3; ++level) {
    tower->GetModelInfo(&levelCounts[level][0], &levelCounts[level][1], level);
    EXPECT_GT(levelCounts[level][0], 0u) << "level " << level;
  }
  EXPECT_GT(levelCounts[0][1], levelCounts[2][1]);

  for (auto [distance, level] : {std::pair{10.0f, 0}, {50.0f, 1}, {500.0f, 2}}) {
    kivQModel_ClearDraws();
    tower->SelectLOD(distance);
    tower->Update();
    tower->RenderActor();
    DWORD current[2] = {};
    tower->GetModelInfo(&current[0], &current[1], -1);
    EXPECT_EQ(current[0], levelCounts[level][0]) << "level " << level;
    EXPECT_EQ(current[1], levelCounts[level][1]) << "level " << level;
    EXPECT_EQ(kivQShader_GetDepth(), 0);
    // The tower model and its rotor at the tag.
    ASSERT_EQ(kivQModel_GetDrawCount(), 2u) << "level " << level;
    const kivQModelDraw* draws = kivQModel_GetDraws();
    EXPECT_NE(draws[0].model, draws[1].model);
    EXPECT_EQ(std::memcmp(draws[0].world, tower->GetLocalMatrix(), sizeof(MXMATRIX)), 0);

    MXVECTOR3 lo, hi;
    tower->GetBox(lo, hi);
    EXPECT_LT(lo.x, 10.0f);
    EXPECT_GT(hi.x, 10.0f);
    EXPECT_LT(lo.z, 5.0f);
    EXPECT_GT(hi.z, 5.0f);
    DWORD vertices = 0, triangles = 0;
    tower->GetModelInfo(&vertices, &triangles, -1);
    EXPECT_GT(vertices, 0u);
    EXPECT_GT(triangles, 0u);
  }

  // Drawn onto a full matrix stack: the tower's push is refused, and the pop that matches
  // it must leave the matrix beneath in place.
  const float callers[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 7, 8, 9, 1};
  for (int i = 0; i < kivQShader_MaxDepth; ++i) ASSERT_EQ(kivQShader_PushMatrix(const_cast<float*>(callers)), S_OK);
  tower->RenderActor();
  EXPECT_EQ(kivQShader_GetDepth(), kivQShader_MaxDepth);
  EXPECT_EQ(std::memcmp(kivQShader_GetTopMatrix(), callers, sizeof callers), 0);
  while (kivQShader_GetDepth() > 0) ASSERT_EQ(kivQShader_PopMatrix(), S_OK);

  // State carried over to a new tower.
  std::vector<unsigned char> block(tower->GetDataSize());
  unsigned char* cursor = block.data();
  tower->SaveData(&cursor);
  auto* copy = static_cast<kivActor*>(cls->CreateObj());
  ASSERT_NE(copy, nullptr);
  cursor = block.data();
  copy->LoadData(&cursor);
  // Both drawn at one level: the same places for the tower and for its rotor.
  kivQModel_ClearDraws();
  for (kivActor* actor : {tower, copy}) {
    actor->SelectLOD(500.0f);
    actor->Update();
    actor->RenderActor();
  }
  ASSERT_EQ(kivQModel_GetDrawCount(), 4u);
  const kivQModelDraw* draws = kivQModel_GetDraws();
  EXPECT_EQ(std::memcmp(draws[0].world, draws[2].world, sizeof draws[0].world), 0);
  EXPECT_EQ(std::memcmp(draws[1].world, draws[3].world, sizeof draws[1].world), 0);
  EXPECT_EQ(std::memcmp(copy->GetLocalMatrix(), tower->GetLocalMatrix(), sizeof(MXMATRIX)), 0);

  TempDir saves;
  kivActorLib_SetSaveDir(saves.Path().c_str());
  tower->Save();
  EXPECT_EQ(saves.Entries().size(), 6u);

  kivDelete(copy);
  kivDelete(tower);
  EXPECT_EQ(cls->GetRefCount(), 0);
  kivDelete(cls);
}

void Quiet(void*, int, const char*) {}

// Makes and draws a tower of `cls` with each operator new request failing in turn; between
// the runs the class is held `classRefs` times.
void SweepTowerMaking(kivActorClass* cls, int classRefs) {
  kivActor* tower = nullptr;
  const int runs = SweepNewFailures(
      [&] {
        tower = static_cast<kivActor*>(cls->CreateObj());
        if (tower != nullptr) {
          tower->SelectLOD(10.0f);
          tower->Update();
          tower->RenderActor();
        }
      },
      [&] {
        EXPECT_EQ(kivQShader_GetDepth(), 0);
        kivDelete(tower);
        tower = nullptr;
        kivQModel_ClearDraws();
        EXPECT_EQ(cls->GetRefCount(), classRefs);
      });
  EXPECT_GT(runs, 1);
}

// The reference engine's libraries allocate through operator new: with each of those
// requests failing in turn, a tower is made and drawn, or not made at all, and nothing
// throws into the engine or leaks.
TEST_F(TowerModule, TowersWithoutMemoryAreMadeWholeOrNotAtAll) {
  kivConsole_SetSink(&Quiet, nullptr);
  kivActorClass* cls = Symbol<kivActorClass* (*)()>("CreateObjClass")();
  ASSERT_NE(cls, nullptr);
  cls->Setup("acttower", "", "tower", nullptr);
  ASSERT_EQ(cls->Create(), S_OK);
  kivObj* keeper = cls->CreateObj();  // the class-wide models stay loaded
  ASSERT_NE(keeper, nullptr);
  SweepTowerMaking(cls, 1);
  kivDelete(keeper);
  // The first tower of the class, which loads the class-wide models (and whose deletion
  // gives them back), is swept by the test below.
  kivDelete(cls);
  kivConsole_SetSink(nullptr, nullptr);
}

// One level of each model, the smallest shipped, keeps the sweep within the time of the
// sanitizer and emulator presets; each load of every level is swept in tests/rxModel.
TEST_F(TowerModule, FirstTowerWithoutMemoryLoadsTheClassModelsWholeOrNotAtAll) {
  kivConsole_SetSink(&Quiet, nullptr);
  TempDir models;
  for (const char* name : {"tower", "tower_rotor"})
    std::filesystem::copy_file(std::string(ACTTOWER_MODELS) + "/" + name + "_2.gltf",
                               models.File(std::string(name) + ".gltf"));
  kivActorLib_SetModelDir(models.Path().c_str());
  kivActorClass* cls = Symbol<kivActorClass* (*)()>("CreateObjClass")();
  ASSERT_NE(cls, nullptr);
  cls->Setup("acttower", "", "tower", nullptr);
  ASSERT_EQ(cls->Create(), S_OK);
  SweepTowerMaking(cls, 0);
  EXPECT_EQ(kivQModel_GetSharedFileCount(), 0u) << "the class-wide models went back";
  kivDelete(cls);
  kivConsole_SetSink(nullptr, nullptr);
}

}  // namespace
