// Every allocation of the tower's whole life failing in turn, against whichever engine
// double the program is linked with (towerAllocSweep_recording_tests and
// towerAllocSweep_strict_tests): nothing may crash, leak, or touch a model twice.
#include <gtest/gtest.h>

#include <vector>

#include "AllocFailureSweep.h"
#include "ConsoleCapture.h"
#include "actTower.h"
#include "towerEngine.h"

namespace {

TEST(TowerAllocSweep, WholeLifeSurvivesEveryAllocationFailure) {
  towerEngine::Offer(3, 2);
  const int modelsBefore = towerEngine::LiveModels();
  ConsoleCapture console;
  int32_t value = 7;
  const int runs = SweepAllocFailures([&](const SweepRun&) {
    auto* towerClass = static_cast<kivActTowerClass*>(CreateObjClass());
    if (towerClass == nullptr) return;
    towerClass->AddParam(KIV_NEW kivParam("value", PARAM_INT, &value));
    towerClass->Setup("acttower", "", "tower", nullptr);
    EXPECT_GE(towerClass->Create(), 0);
    std::vector<kivObj*> towers;
    for (int i = 0; i < 3; ++i) {
      kivObj* obj = towerClass->CreateObj();
      if (obj == nullptr) continue;
      auto* t = static_cast<kivActTower*>(obj);
      const MXVECTOR3 turn{10, 20, 30};
      t->SetJoint(1, &turn);
      t->SelectLOD(45.0f);
      t->Update();
      t->RenderActor();
      towers.push_back(obj);
    }
    towerClass->AddRef();
    towerClass->Release();
    for (kivObj* obj : towers) kivDelete(obj);
    EXPECT_EQ(towerClass->GetRefCount(), 0);
    kivDelete(towerClass);
    EXPECT_EQ(towerEngine::LiveModels(), modelsBefore);
    EXPECT_EQ(towerEngine::Faults(), "");
  });
  EXPECT_GT(runs, 8);
}

}  // namespace
