// The beacon's whole life against whichever engine double the program is linked with: the
// recording engine (actBeacon_tests) and the strict one (actBeaconStrict_tests), as the
// tower's lifecycle suite runs against both.
#include <gtest/gtest.h>

#include <vector>

#include "ConsoleCapture.h"
#include "EngineDoubleTest.h"
#include "actBeacon.h"

namespace {

// Primes whichever engine double is linked before the base class's SetUp runs: Offer(0, 0), then
// two beacon levels, so each test starts with the beacon files beacon and beacon_1 on offer.
class BeaconLifecycle : public EngineDoubleTest {
 protected:
  void SetUp() override {
    towerEngine::Offer(0, 0);
    towerEngine::OfferLevels("beacon", 2);
    EngineDoubleTest::SetUp();
  }

  // Lets the tests make the class through the base's template without naming the beacon class type
  // each time.
  static kivActBeaconClass* NewClass() { return EngineDoubleTest::NewClass<kivActBeaconClass>(); }
};

TEST_F(BeaconLifecycle, BeaconsAreCreatedDrawnCarriedOverAndDeleted) {
  kivActBeaconClass* beaconClass = NewClass();
  ASSERT_NE(beaconClass, nullptr);
  ConsoleCapture console;
  std::vector<kivActBeacon*> beacons;
  for (int i = 0; i < 3; ++i) {
    kivObj* obj = beaconClass->CreateObj();
    ASSERT_NE(obj, nullptr) << i;
    beacons.push_back(static_cast<kivActBeacon*>(obj));
  }
  // Each beacon loads both of its levels, so three beacons add 2 * 3 = 6 live models above the
  // count the base took before the test.
  EXPECT_EQ(towerEngine::LiveModels(), modelsBefore_ + 2 * 3);
  // Each CreateObj takes one reference on the class; deleting all three beacons below must bring
  // the count back to 0.
  EXPECT_EQ(beaconClass->GetRefCount(), 3);

  for (size_t i = 0; i < beacons.size(); ++i) {
    kivActBeacon* b = beacons[i];
    // The beacons stand at x = 0, 25 and 50.
    const MXVECTOR3 position{25.0f * static_cast<float>(i), 0, 0};
    b->SetPosition(&position);
    // Distance 0 gives level 0 and 200 gives level 1, so the last pass leaves each beacon at level
    // 1, which the check after the loop relies on.
    for (float distance : {0.0f, 200.0f}) {
      b->SelectLOD(distance);
      b->Update();
      b->RenderActor();
      MXVECTOR3 lo, hi;
      b->GetBox(lo, hi);
      EXPECT_LE(lo.x, hi.x);
      DWORD first = 0, second = 0;
      b->GetModelInfo(&first, &second, -1);
    }
    EXPECT_EQ(b->CurrentLOD(), 1);
    // Update ran once per distance, so the frame counter stands at 2.
    EXPECT_EQ(b->frames, 2u);
    b->Save();
  }

  std::vector<unsigned char> block(beacons[0]->GetDataSize());
  unsigned char* cursor = block.data();
  // Beacon 0's block is saved with 77 frames and loaded into beacon 2; the cursor must move
  // exactly GetDataSize bytes each way.
  beacons[0]->frames = 77;
  beacons[0]->SaveData(&cursor);
  EXPECT_EQ(cursor, block.data() + block.size());
  cursor = block.data();
  beacons[2]->LoadData(&cursor);
  EXPECT_EQ(cursor, block.data() + block.size());
  EXPECT_EQ(beacons[2]->frames, 77u);

  // Deleting every beacon gives back its class reference and its two models.
  for (kivActBeacon* b : beacons) kivDelete(b);
  EXPECT_EQ(beaconClass->GetRefCount(), 0);
  EXPECT_EQ(towerEngine::LiveModels(), modelsBefore_);
  kivDelete(beaconClass);
}

// Levels that fail to load part-way are destroyed once, however often it is tried.
TEST_F(BeaconLifecycle, PartlyLoadedLevelsAreDestroyedOnceEachTime) {
  // Failing the first level covers the case where nothing has loaded yet; failing the second
  // covers a level that must be given back.
  for (const char* failing : {"beacon", "beacon_1"}) {
    SCOPED_TRACE(failing);
    towerEngine::Offer(0, 0);
    towerEngine::OfferLevels("beacon", 2);
    towerEngine::FailLoad(failing);
    kivActBeaconClass* beaconClass = NewClass();
    ASSERT_NE(beaconClass, nullptr);
    ConsoleCapture console;
    // Three tries in a row: a failed creation must leave no reference and no model, so repeated
    // tries never pile anything up.
    for (int attempt = 0; attempt < 3; ++attempt) EXPECT_EQ(beaconClass->CreateObj(), nullptr) << attempt;
    EXPECT_EQ(beaconClass->GetRefCount(), 0);
    EXPECT_EQ(towerEngine::LiveModels(), modelsBefore_);
    kivDelete(beaconClass);
  }
}

// A beacon whose joint-angle table could not be taken still stands, draws and is saved.
TEST_F(BeaconLifecycle, BeaconWithoutItsJointTableIsCreatedDrawnAndDeleted) {
  kivActBeaconClass* beaconClass = NewClass();
  ASSERT_NE(beaconClass, nullptr);
  ConsoleCapture console;
  kivGlobalMem_FailNth(2, 0);  // the beacon's block, then its joint-angle table
  kivObj* obj = beaconClass->CreateObj();
  // Exactly one injected failure shows the second request was reached and refused; NoFaults then
  // lets every later allocation through.
  EXPECT_EQ(kivGlobalMem_InjectedFailures(), 1u);
  kivGlobalMem_NoFaults();
  ASSERT_NE(obj, nullptr);
  auto* b = static_cast<kivActBeacon*>(obj);
  const MXVECTOR3 position{1, 2, 3};
  b->SetPosition(&position);
  b->Update();
  b->RenderActor();
  // m[3][2] holds the translation's z, so the beacon still carries position z = 3 in its local
  // matrix.
  EXPECT_FLOAT_EQ(b->GetLocalMatrix()->m[3][2], 3.0f);
  std::vector<unsigned char> block(b->GetDataSize());
  unsigned char* cursor = block.data();
  b->SaveData(&cursor);
  cursor = block.data();
  b->LoadData(&cursor);
  EXPECT_EQ(cursor, block.data() + block.size());
  kivDelete(b);
  kivDelete(beaconClass);
}

}  // namespace
