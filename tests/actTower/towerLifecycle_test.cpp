// The tower's whole life against whichever engine double the program is linked with: the
// recording engine (actTower_tests) and the strict one (actTowerStrict_tests). Only what
// every engine the interface allows must give is checked here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ConsoleCapture.h"
#include "EngineDoubleTest.h"
#include "TempDir.h"
#include "actTower.h"
#include "towerEngine.h"

namespace {

class Lifecycle : public EngineDoubleTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kivConsole_SetVar("LOD_range", "40"));
    towerEngine::Offer(3, 3);
    EngineDoubleTest::SetUp();
  }

  static kivActTowerClass* NewClass() { return EngineDoubleTest::NewClass<kivActTowerClass>(); }
};

// The model library need not clear the slots it destroys; a class whose references come
// and go must load and destroy each model exactly once all the same.
TEST_F(Lifecycle, ClassWideSetsComeAndGoWithEveryFirstAndLastReference) {
  kivActTowerClass* towerClass = NewClass();
  ASSERT_NE(towerClass, nullptr);
  ConsoleCapture console;
  for (int round = 0; round < 3; ++round) {
    towerClass->AddRef();
    EXPECT_EQ(towerEngine::LiveModels(), modelsBefore_ + 6) << "round " << round;
    towerClass->AddRef();
    towerClass->Release();
    EXPECT_EQ(towerEngine::LiveModels(), modelsBefore_ + 6) << "round " << round;
    towerClass->Release();
    EXPECT_EQ(towerEngine::LiveModels(), modelsBefore_) << "round " << round;
  }
  // An unbalanced release: the count comes back through 0 to 1, which loads once.
  towerClass->Release();
  towerClass->AddRef();
  EXPECT_EQ(towerEngine::LiveModels(), modelsBefore_);
  towerClass->AddRef();
  EXPECT_EQ(towerEngine::LiveModels(), modelsBefore_ + 6);
  towerClass->Release();
  kivDelete(towerClass);
}

TEST_F(Lifecycle, TowersAreCreatedDrawnSavedAndDeleted) {
  TempDir dir;
  kivActTowerClass* towerClass = NewClass();
  ASSERT_NE(towerClass, nullptr);
  ConsoleCapture console;
  int32_t towersWanted = 3;
  towerClass->AddParam(KIV_NEW kivParam("towers", PARAM_INT, &towersWanted));
  towerClass->Setup("acttower", dir.File("acttower.settings").c_str(), "tower", nullptr);
  EXPECT_EQ(towerClass->Identify("ActTower"), 1);

  std::vector<kivActTower*> towers;
  for (int i = 0; i < 3; ++i) {
    kivObj* obj = towerClass->CreateObj();
    ASSERT_NE(obj, nullptr) << i;
    towers.push_back(static_cast<kivActTower*>(obj));
  }
  EXPECT_EQ(towerEngine::LiveModels(), modelsBefore_ + 6 * 4) << "the class-wide sets and three towers' own";

  for (size_t i = 0; i < towers.size(); ++i) {
    kivActTower* t = towers[i];
    const MXVECTOR3 position{10.0f * static_cast<float>(i), 0, 0}, turn{30, 0, 0}, spin{0, 90, 0};
    t->SetPosition(&position);
    t->SetJoint(0, &turn);
    t->SetJoint(1, &spin);
    for (float distance : {0.0f, 50.0f, 1000.0f}) {
      t->SelectLOD(distance);
      t->Update();
      t->RenderActor();
      MXVECTOR3 lo, hi;
      t->GetBox(lo, hi);
      DWORD first = 0, second = 0;
      t->GetModelInfo(&first, &second, -1);
      EXPECT_GT(first, 0u);
    }
    EXPECT_EQ(t->CurrentLOD(), 2);
  }

  // The state of one tower carried into another.
  std::vector<unsigned char> block(towers[0]->GetDataSize());
  ASSERT_GE(block.size(), sizeof(MXMATRIX));
  unsigned char* cursor = block.data();
  towers[0]->SaveData(&cursor);
  EXPECT_EQ(cursor, block.data() + block.size());
  cursor = block.data();
  towers[2]->LoadData(&cursor);
  EXPECT_EQ(cursor, block.data() + block.size());
  EXPECT_EQ(std::memcmp(&towers[2]->rotorMatrix, &towers[0]->rotorMatrix, sizeof(MXMATRIX)), 0);

  towers[1]->Save();
  EXPECT_EQ(towerClass->Save(nullptr), 1);
  EXPECT_NE(ReadTextFile(dir.File("acttower.settings")).find("\ntowers = 3"), std::string::npos);
  EXPECT_NE(towerClass->Backup(), 0);

  kivDelete(towers[1]);
  kivDelete(towers[0]);
  kivDelete(towers[2]);
  EXPECT_EQ(towerClass->GetRefCount(), 0);
  EXPECT_EQ(towerEngine::LiveModels(), modelsBefore_);
  kivDelete(towerClass);
}

// Levels that fail to load part-way are destroyed once, whoever holds them, however often
// it is tried.
TEST_F(Lifecycle, PartlyLoadedSetsAreDestroyedOnceEachTime) {
  for (const char* failing : {"tower", "tower_2", "tower_rotor_1"}) {
    SCOPED_TRACE(failing);
    towerEngine::Offer(3, 3);
    towerEngine::FailLoad(failing);
    kivActTowerClass* towerClass = NewClass();
    ASSERT_NE(towerClass, nullptr);
    ConsoleCapture console;
    for (int attempt = 0; attempt < 3; ++attempt) EXPECT_EQ(towerClass->CreateObj(), nullptr) << attempt;
    EXPECT_NE(console.Urgent().find("kivActTowerClass::LoadLODs() FAILED"), std::string::npos);
    EXPECT_EQ(towerClass->GetRefCount(), 0);
    EXPECT_EQ(towerEngine::LiveModels(), modelsBefore_);
    kivDelete(towerClass);
  }
}

// The tower never asks for its joint count: one whose joint-angle table could not be
// taken stands unturned, as the actor library provides for.
TEST_F(Lifecycle, TowerWithoutItsJointTableIsCreatedDrawnAndDeleted) {
  kivActTowerClass* towerClass = NewClass();
  ASSERT_NE(towerClass, nullptr);
  ConsoleCapture console;
  kivGlobalMem_FailNth(2, 0);  // the tower's block, then its joint-angle table
  kivObj* obj = towerClass->CreateObj();
  EXPECT_EQ(kivGlobalMem_InjectedFailures(), 1u);
  kivGlobalMem_NoFaults();
  ASSERT_NE(obj, nullptr);
  auto* t = static_cast<kivActTower*>(obj);
  const MXVECTOR3 position{1, 2, 3}, turn{45, 0, 0};
  t->SetPosition(&position);
  t->SetJoint(0, &turn);
  t->Update();
  t->RenderActor();
  MXVECTOR3 lo, hi;
  t->GetBox(lo, hi);
  EXPECT_FLOAT_EQ(t->GetLocalMatrix()->m[0][0], 1.0f) << "unturned";
  EXPECT_FLOAT_EQ(t->GetLocalMatrix()->m[3][2], 3.0f);
  std::vector<unsigned char> block(t->GetDataSize());
  unsigned char* cursor = block.data();
  t->SaveData(&cursor);
  cursor = block.data();
  t->LoadData(&cursor);
  EXPECT_EQ(cursor, block.data() + block.size());
  kivDelete(t);
  kivDelete(towerClass);
}

}  // namespace
