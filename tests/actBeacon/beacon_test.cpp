// The beacon class object and beacons against the recording engine: the layout the engine
// relies on, the module parameters, the level rule, drawing, the box and the data block.
#include "actBeacon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "AllocFailureSweep.h"
#include "ConsoleCapture.h"
#include "LayoutProbe.h"
#include "TempDir.h"
#include "actActorLib.h"
#include "recordingEngine.h"

namespace {

// Each test starts from a reset recording engine and notes the live blocks and models, so TearDown
// can require everything taken to be given back; the class and the beacons are deleted there, so
// tests need not clean up.
class BeaconTest : public testing::Test {
 protected:
  void SetUp() override {
    RecordingEngine::Get().Reset();
    liveBefore_ = LiveBlocks();
    modelsBefore_ = RecordingEngine::Get().liveModels;
    // Model files are looked up in the fixture's temporary directory, which Class fills.
    kivActorLib_SetModelDir(models_.Path().string().c_str());
  }

  void TearDown() override {
    for (kivActBeacon* b : beacons_) kivDelete(b);
    // A test that deletes the class itself sets class_ to null before this runs.
    kivDelete(class_);
    EXPECT_EQ(RecordingEngine::Get().liveModels, modelsBefore_) << "models leaked";
    EXPECT_EQ(LiveBlocks(), liveBefore_) << "blocks leaked";
  }

  // Writes beacon.gltf, beacon_1.gltf and so on, one "{}" file per level, then sets up and creates
  // the class. Create's result is kept in created_ rather than asserted, so tests of a failing
  // Create can check it; the call log is cleared so later checks see only the test's own calls.
  kivActBeaconClass* Class(int levels = 2) {
    for (int i = 0; i < levels; ++i) WriteFile(models_.File(i ? "beacon_" + std::to_string(i) + ".gltf" : "beacon.gltf"), "{}");
    class_ = static_cast<kivActBeaconClass*>(CreateObjClass());
    class_->Setup("actbeacon", models_.File("actbeacon.settings").c_str(), "beacon", nullptr);
    created_ = class_->Create();
    RecordingEngine::Get().calls.clear();
    return class_;
  }

  // The beacon is recorded for TearDown even when CreateObj fails, so a null entry can be pushed.
  kivActBeacon* Beacon() {
    kivObj* obj = class_->CreateObj();
    EXPECT_NE(obj, nullptr);
    beacons_.push_back(static_cast<kivActBeacon*>(obj));
    return beacons_.back();
  }

  TempDir models_;
  kivActBeaconClass* class_ = nullptr;
  HRESULT created_ = 0;
  std::vector<kivActBeacon*> beacons_;
  unsigned long long liveBefore_ = 0;
  int modelsBefore_ = 0;
};

// --- Layout --------------------------------------------------------------------------------

// The engine calls the beacon through the actor bases' slots only and reads their records
// at fixed offsets: the beacon adds no virtual operation and puts its fields after them.
TEST(BeaconLayout, OverridesKeepTheBaseSlotsAndOwnFieldsFollowTheBase) {
  // kivSlotOf gives a member function's virtual-table slot: each override must sit in the slot of
  // the base declaration the engine calls.
  EXPECT_EQ(kivSlotOf(&kivActBeaconClass::CreateObj), kivSlotOf(&kivObjClass::CreateObj));
  EXPECT_EQ(kivSlotOf(&kivActBeaconClass::EnumParts), kivSlotOf(&kivActorClass::EnumParts));
  EXPECT_EQ(kivSlotOf(&kivActBeacon::SelectLOD), kivSlotOf(&kivActor::SelectLOD));
  EXPECT_EQ(kivSlotOf(&kivActBeacon::GetModelInfo), kivSlotOf(&kivActor::GetModelInfo));
  EXPECT_EQ(kivSlotOf(&kivActBeacon::RenderActor), kivSlotOf(&kivActor::RenderActor));
  EXPECT_EQ(kivSlotOf(&kivActBeacon::GetBox), kivSlotOf(&kivActor::GetBox));
  EXPECT_EQ(kivSlotOf(&kivActBeacon::Save), kivSlotOf(&kivActor::Save));
  EXPECT_EQ(kivSlotOf(&kivActBeacon::LoadData), kivSlotOf(&kivObj::LoadData));
  ExpectOwnDestructorSlot<kivActBeaconClass>("the beacon class");
  ExpectOwnDestructorSlot<kivActBeacon>("the beacon");
  // Each list must lie in the order given, starting at the base object's size.
  ExpectFieldsInOrder({FieldOf("switchDistance", &kivActBeaconClass::switchDistance),
                       FieldOf("blinkFrames", &kivActBeaconClass::blinkFrames),
                       FieldOf("lodCount", &kivActBeaconClass::lodCount)},
                      sizeof(kivActorClass));
  ExpectFieldsInOrder({FieldOf("lods", &kivActBeacon::lods), FieldOf("currentLOD", &kivActBeacon::currentLOD),
                       FieldOf("frames", &kivActBeacon::frames)},
                      sizeof(kivActor));
}

TEST(BeaconEntry, SdkDescriptionIsTheSdksAndEveryCallMakesANewClass) {
  const kivSdkInfo want = kivSdkInfo_Current();
  // The description must match the SDK's byte for byte, and DllMain returns TRUE for reasons 0 to
  // 3.
  EXPECT_EQ(std::memcmp(GetSdkInfo(), &want, sizeof want), 0);
  for (DWORD reason : {0u, 1u, 2u, 3u}) EXPECT_EQ(DllMain(nullptr, reason, nullptr), TRUE) << reason;
  kivActorClass* a = CreateObjClass();
  kivActorClass* b = CreateObjClass();
  EXPECT_NE(a, b);
  kivDelete(a);
  kivDelete(b);
}

// --- Class object --------------------------------------------------------------------------

TEST_F(BeaconTest, IdentifiesAsActorAndActbeaconOnly) {
  Class();
  // Matching ignores case, but the model name "beacon", an empty name, a plural and null are all
  // refused.
  for (const char* yes : {"actor", "ACTOR", "actbeacon", "ActBeacon"}) EXPECT_EQ(class_->Identify(yes), 1) << yes;
  for (const char* no : {"acttower", "beacon", "", "actbeacons"}) EXPECT_EQ(class_->Identify(no), 0) << no;
  EXPECT_EQ(class_->Identify(nullptr), 0);
  std::vector<std::string> parts;
  // The captureless lambda collects each part name through the user pointer; one part, Beacon, is
  // reported.
  class_->EnumParts([](int, const char* name, int, int, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(name); },
                    &parts);
  EXPECT_EQ(parts, (std::vector<std::string>{"Beacon"}));
}

// The module parameters are typed, point at the class's values, and are sorted and saved
// with the module's settings.
TEST_F(BeaconTest, ModuleParametersAreTypedSortedAndSaved) {
  Class();
  ASSERT_EQ(created_, S_OK);
  kivParam* distance = class_->GetParam("switch_distance");
  kivParam* blink = class_->GetParam("BLINK_FRAMES");
  ASSERT_NE(distance, nullptr);
  ASSERT_NE(blink, nullptr);
  EXPECT_EQ(distance->type, PARAM_FLOAT);
  EXPECT_EQ(distance->value, &class_->switchDistance);
  EXPECT_EQ(blink->type, PARAM_INT);
  EXPECT_EQ(blink->value, &class_->blinkFrames);
  // Create sorts the parameters by name, and "blink_frames" sorts before "switch_distance", so
  // index 0 is the blink entry.
  EXPECT_EQ(class_->GetParam(0), blink) << "sorted by name by Create";
  class_->switchDistance = 75.5f;
  EXPECT_EQ(class_->Save(nullptr), 1);
  const std::string saved = ReadTextFile(models_.File("actbeacon.settings"));
  // Save writes the parameters in name order: the default 30 for blink_frames, then 75.5 written
  // as 75.50000.
  EXPECT_NE(saved.find("\nblink_frames = 30\nswitch_distance = 75.50000"), std::string::npos) << saved;
}

TEST_F(BeaconTest, CreateCountsLevelsAndFailsWithoutTheFirst) {
  const struct {
    int files, counted;
    HRESULT created;
  } cases[] = {{0, 0, E_FAIL}, {1, 1, S_OK}, {2, 2, S_OK}, {3, 2, S_OK}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files);
    Class(c.files);
    EXPECT_EQ(created_, c.created);
    EXPECT_EQ(class_->lodCount, c.counted);
    // Deleted and reset in each pass, so the next Class call starts fresh and TearDown meets null.
    kivDelete(class_);
    class_ = nullptr;
  }
}

// A level that fails to load is reported and the beacon is not made; the levels loaded
// before it go with it.
TEST_F(BeaconTest, LoadFailureReportsTheFileAndMakesNoBeacon) {
  Class();
  // A failing "beacon" fails before anything has loaded; a failing "beacon_1" fails after level 0
  // loaded, which must go too, as the model count shows.
  for (const char* failing : {"beacon", "beacon_1"}) {
    SCOPED_TRACE(failing);
    RecordingEngine::Get().failingLoads = {failing};
    ConsoleCapture console;
    EXPECT_EQ(class_->CreateObj(), nullptr);
    // The urgent console channel must name the file that failed.
    EXPECT_NE(console.Urgent().find(failing), std::string::npos) << console.Urgent();
    EXPECT_EQ(RecordingEngine::Get().liveModels, modelsBefore_);
    EXPECT_EQ(class_->GetRefCount(), 0);
  }
}

TEST_F(BeaconTest, CreateObjUnderAllocationFailures) {
  Class();
  ConsoleCapture console;
  // run.nth tells which request was failed; only the first one, the beacon's own block, makes
  // CreateObj return null.
  SweepAllocFailures([&](const SweepRun& run) {
    kivObj* obj = class_->CreateObj();
    // Only the beacon's own block is needed: one whose joint-angle table could not be
    // taken stands as well.
    EXPECT_EQ(obj == nullptr, run.nth == 1);
    kivDelete(obj);
    EXPECT_EQ(class_->GetRefCount(), 0);
    // Made or not, each run must end with no class reference and no extra model.
    EXPECT_EQ(RecordingEngine::Get().liveModels, modelsBefore_);
  });
}

// --- Levels of detail ----------------------------------------------------------------------

// Level 1 from the class's switch distance on, whatever LOD_range says.
TEST_F(BeaconTest, LevelSwitchesAtTheSwitchDistance) {
  Class();
  kivActBeacon* b = Beacon();
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const struct {
    float switchAt, distance;
    int level;
  } cases[] = {{120, 0, 0},     {120, 119.99f, 0}, {120, 120, 1}, {120, 1e30f, 1}, {120, inf, 1},
               {120, -5, 0},    {120, -inf, 0},    {120, nan, 0}, {10, 10, 1},     {0, 0, 1},
               {0, -1, 0},      {nan, 1000, 0},    {inf, 1e38f, 0},
               // A negative switch distance: negative distances still give level 0.
               {-10, -5, 0},    {-10, -20, 0},     {-10, -inf, 0}, {-10, 0, 1},    {-10, 5, 1}};
  for (const auto& c : cases) {
    class_->switchDistance = c.switchAt;
    // Each case starts at the other level, so a SelectLOD that changed nothing would fail the
    // check.
    b->SelectLODIndirect(1 - c.level);
    b->SelectLOD(c.distance);
    EXPECT_EQ(b->CurrentLOD(), c.level) << "switch " << c.switchAt << ", distance " << c.distance;
  }
  // SelectLODIndirect clamps to the two levels: -7 gives 0, and 2 or 1 << 30 give 1.
  for (const auto& [asked, level] : std::vector<std::pair<int, int>>{{-7, 0}, {0, 0}, {1, 1}, {2, 1}, {1 << 30, 1}}) {
    b->SelectLODIndirect(asked);
    EXPECT_EQ(b->CurrentLOD(), level) << asked;
  }
}

TEST_F(BeaconTest, ModelInfoOfEachLevelAndTheCurrentOne) {
  Class();
  kivActBeacon* b = Beacon();
  // Both start at 9, so a call that left them untouched would be caught.
  DWORD first = 9, second = 9;
  // The recording engine gives the level-0 model 1000 and 100 and the level-1 model 2000; -1 asks
  // for the current level.
  b->GetModelInfo(&first, &second, 0);
  EXPECT_EQ(first, 1000u);
  EXPECT_EQ(second, 100u);
  b->GetModelInfo(&first, &second, 1);
  EXPECT_EQ(first, 2000u);
  b->SelectLODIndirect(1);
  b->GetModelInfo(&first, &second, -1);
  EXPECT_EQ(first, 2000u);
  // Levels outside 0 and 1 write zero counts rather than leaving the outputs as they were.
  for (int level : {2, -2, 1 << 30}) {
    first = second = 9;
    b->GetModelInfo(&first, &second, level);
    EXPECT_EQ(first, 0u) << level;
    EXPECT_EQ(second, 0u) << level;
  }
}

// A beacon with one level draws it at every level.
TEST_F(BeaconTest, MissingFarLevelDrawsTheNearOne) {
  // Only beacon.gltf exists, so level 1 has no model and the level-0 model is drawn in its place.
  Class(1);
  kivActBeacon* b = Beacon();
  b->SelectLODIndirect(1);
  b->Update();
  RecordingEngine::Get().calls.clear();
  b->RenderActor();
  ASSERT_EQ(RecordingEngine::Get().Calls("Render").size(), 1u);
  EXPECT_EQ(RecordingEngine::Get().Calls("Render")[0].model, "beacon");
}

// --- Drawing and the box -------------------------------------------------------------------

// The beacon stands upright: its angles turn nothing, its position and scale do.
TEST_F(BeaconTest, DrawsUprightAtItsPlaceAndScale) {
  Class();
  kivActBeacon* b = Beacon();
  // The joint angles (30, 40, 50) are set, yet the pushed matrix holds no rotation.
  const MXVECTOR3 position{5, 1, -2}, turn{30, 40, 50};
  b->SetPosition(&position);
  b->SetJoint(0, &turn);
  b->SetSkin(2);
  b->SetSize(3.0f);
  b->SelectLODIndirect(1);
  b->Update();
  RecordingEngine::Get().calls.clear();
  b->RenderActor();
  const auto& engine = RecordingEngine::Get();
  EXPECT_EQ(engine.Sequence(), (std::vector<std::string>{"PushMatrix", "Render", "PopMatrix"}));
  ASSERT_EQ(engine.calls.size(), 3u);
  const MXMATRIX& pushed = engine.calls[0].matrix;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      // Scale 3 on the diagonal of the upper 3x3, translation (5, 1, -2) in row 3, and 1 at
      // [3][3].
      const float want = r == 3 ? (c == 0 ? 5.0f : c == 1 ? 1.0f : c == 2 ? -2.0f : 1.0f) : (r == c ? 3.0f : 0.0f);
      EXPECT_FLOAT_EQ(pushed.m[r][c], want) << r << "," << c;
    }
  EXPECT_EQ(engine.calls[1].model, "beacon_1");
  // The render call carries skin 2 as its number, drawing the level-1 model beacon_1.
  EXPECT_EQ(engine.calls[1].number, 2);
  // The push and the pop balance, so the depth is back at 0.
  EXPECT_EQ(engine.pushDepth, 0);

  // The box covers the scaled model where it is drawn: (1,2,3)-(4,5,6) three times, moved.
  MXVECTOR3 lo, hi;
  b->GetBox(lo, hi);
  // x runs from 3*1+5 = 8 to 3*4+5 = 17, y from 3*2+1 = 7 to 3*5+1 = 16, and z from 3*3-2 = 7 to
  // 3*6-2 = 16.
  EXPECT_FLOAT_EQ(lo.x, 8);
  EXPECT_FLOAT_EQ(lo.y, 7);
  EXPECT_FLOAT_EQ(lo.z, 7);
  EXPECT_FLOAT_EQ(hi.x, 17);
  EXPECT_FLOAT_EQ(hi.y, 16);
  EXPECT_FLOAT_EQ(hi.z, 16);
}

// The actor's scale as a save file may set it, past SetSize's checks (negative, zero).
struct ScaleOf : kivActBeacon {
  // Taking the pointer to member through the derived struct reaches the protected m_fScale, so the
  // test can write a scale on any beacon without casting it.
  static float& Of(kivActBeacon* b) { return b->*(&ScaleOf::m_fScale); }
};

// Whatever scale the actor holds (a save file gives any), the box is what RenderActor draws:
// each corner of the model's box through the pushed matrix lies within it, on its faces.
TEST_F(BeaconTest, BoxCoversTheDrawnModelAtEveryScale) {
  Class();
  kivActBeacon* b = Beacon();
  RecordingEngine::Get().boxMin = {-1, 0, -2};
  RecordingEngine::Get().boxMax = {1, 6, 2};
  const MXVECTOR3 position{10, -3, 4};
  b->SetPosition(&position);
  // At -2 the model's corners swap sides, so the box must still come out ordered; at 0 it shrinks
  // to the position.
  for (float scale : {1.0f, 2.0f, 0.25f, -2.0f, 0.0f}) {
    ScaleOf::Of(b) = scale;
    b->Update();
    RecordingEngine::Get().calls.clear();
    b->RenderActor();
    const MXMATRIX world = RecordingEngine::Get().Calls("PushMatrix").at(0).matrix;  // Calls gives a copy
    MXVECTOR3 lo, hi;
    b->GetBox(lo, hi);
    MXVECTOR3 drawnLo{1e9f, 1e9f, 1e9f}, drawnHi{-1e9f, -1e9f, -1e9f};
    for (int corner = 0; corner < 8; ++corner) {
      // The corner's bits pick an end per axis, matching boxMin and boxMax above: bit 0 picks x of
      // -1 or 1, bit 1 picks y of 0 or 6, and bit 2 picks z of -2 or 2.
      const float p[3] = {corner & 1 ? 1.0f : -1.0f, corner & 2 ? 6.0f : 0.0f, corner & 4 ? 2.0f : -2.0f};
      float q[3];
      for (int c = 0; c < 3; ++c)
        q[c] = p[0] * world.m[0][c] + p[1] * world.m[1][c] + p[2] * world.m[2][c] + world.m[3][c];
      drawnLo = {std::min(drawnLo.x, q[0]), std::min(drawnLo.y, q[1]), std::min(drawnLo.z, q[2])};
      drawnHi = {std::max(drawnHi.x, q[0]), std::max(drawnHi.y, q[1]), std::max(drawnHi.z, q[2])};
    }
    EXPECT_FLOAT_EQ(lo.x, drawnLo.x) << scale;
    EXPECT_FLOAT_EQ(lo.y, drawnLo.y) << scale;
    EXPECT_FLOAT_EQ(lo.z, drawnLo.z) << scale;
    EXPECT_FLOAT_EQ(hi.x, drawnHi.x) << scale;
    EXPECT_FLOAT_EQ(hi.y, drawnHi.y) << scale;
    EXPECT_FLOAT_EQ(hi.z, drawnHi.z) << scale;
  }
}

// A model library may give the box's corners maximum first.
TEST_F(BeaconTest, BoxIsOrderedWhicheverCornerComesFirst) {
  Class();
  kivActBeacon* b = Beacon();
  RecordingEngine::Get().boxMin = {4, 5, 6};
  RecordingEngine::Get().boxMax = {1, 2, 3};
  b->Update();
  MXVECTOR3 lo, hi;
  b->GetBox(lo, hi);
  // Each axis is ordered on its own: from 4 and 1, x runs from 1 to 4.
  EXPECT_EQ(lo.x, 1);
  EXPECT_EQ(lo.z, 3);
  EXPECT_EQ(hi.x, 4);
  EXPECT_EQ(hi.z, 6);
}

// --- The lamp and the data block -----------------------------------------------------------

TEST_F(BeaconTest, LampBlinksEveryBlinkFramesAndStaysOnWithoutAPeriod) {
  Class();
  kivActBeacon* b = Beacon();
  // Set on the class, so every beacon of the class shares the period.
  class_->blinkFrames = 3;
  std::string seen;
  for (int frame = 0; frame < 8; ++frame) {
    seen += b->Lit() ? '1' : '0';
    b->Update();
  }
  // With period 3 the lamp is lit on frames 0 to 2, dark on 3 to 5 and lit again on 6 and 7.
  EXPECT_EQ(seen, "11100011");
  // A period of 0 or below leaves the lamp lit.
  for (int32_t period : {0, -1}) {
    class_->blinkFrames = period;
    EXPECT_TRUE(b->Lit()) << period;
  }
  class_->blinkFrames = 1;
  // 0xFFFFFFFF plus one wraps to 0 in the 32-bit unsigned counter.
  b->frames = 0xFFFFFFFFu;
  b->Update();
  EXPECT_EQ(b->frames, 0u) << "the count wraps";
}

TEST_F(BeaconTest, DataBlockLayoutAndRoundTrip) {
  Class();
  kivActBeacon* a = Beacon();
  const MXVECTOR3 position{1.5f, -2, 3};
  a->SetPosition(&position);
  a->frames = 0x01020304u;
  // The block is four bytes of frame count followed by the actor base's block.
  ASSERT_EQ(a->GetDataSize(), 4u + kivActor_DataSize);

  // Four guard bytes of 0xEE past the block's end must be left untouched by SaveData.
  std::vector<unsigned char> block(a->GetDataSize() + 4, 0xEE);
  unsigned char* cursor = block.data();
  a->SaveData(&cursor);
  EXPECT_EQ(cursor, block.data() + a->GetDataSize());
  // 0x01020304 stored little-endian puts 04 at byte 0 and 01 at byte 3.
  EXPECT_EQ(block[0], 0x04) << "little-endian frame count first";
  EXPECT_EQ(block[3], 0x01);
  float savedX;
  std::memcpy(&savedX, block.data() + 4, 4);  // the actor base's block starts with the position
  EXPECT_EQ(savedX, 1.5f);
  EXPECT_EQ(block[block.size() - 1], 0xEE);

  kivActBeacon* b = Beacon();
  cursor = block.data();
  b->LoadData(&cursor);
  EXPECT_EQ(cursor, block.data() + b->GetDataSize());
  EXPECT_EQ(b->frames, 0x01020304u);
  MXVECTOR3 loaded;
  b->GetPosition(&loaded);
  EXPECT_EQ(loaded.x, 1.5f);

  unsigned char* none = nullptr;
  // Both a null cursor pointer and a pointer to a null cursor are tried: neither may write, move
  // the cursor or change frames.
  for (unsigned char** c : {static_cast<unsigned char**>(nullptr), &none}) {
    b->SaveData(c);
    b->LoadData(c);
  }
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(b->frames, 0x01020304u);
}

TEST_F(BeaconTest, SaveHandsItsLevelsToTheActorLibrary) {
  Class();
  kivActBeacon* b = Beacon();
  TempDir saves;
  kivActorLib_SetSaveDir(saves.Path().string().c_str());
  RecordingEngine::Get().calls.clear();
  b->Save();
  std::vector<std::string> saved;
  for (const auto& call : RecordingEngine::Get().Calls("SaveModel")) saved.push_back(call.model);
  // Save hands each level's model to the actor library, in level order.
  EXPECT_EQ(saved, (std::vector<std::string>{"beacon", "beacon_1"}));
}

}  // namespace
