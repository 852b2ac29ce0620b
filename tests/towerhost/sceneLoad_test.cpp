// Loading a scene from save blocks with the built tower plug-in: all or nothing, and
// never a tower with a value that is not a finite number.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sstream>

#include "FailingNew.h"
#include "TempDir.h"
#include "TowerClassSuite.h"
#include "actActor.h"
#include "actActorLib.h"
#include "console.h"
#include "kivGlobalMem.h"
#include "outputFolder.h"
#include "plugin.h"
#include "rxKernel.h"
#include "rxMemLeak.h"
#include "saveFile.h"
#include "scene.h"

namespace towerhost {
namespace {

class SceneLoad : public TowerClassSuite {
 protected:
  void SetUp() override {
    kivActorLib_SetModelDir(TOWER_MODELS);
    std::string error;
    for (int i = 0; i < 3; ++i) ASSERT_GE(scene_.SpawnInRow(&error), 0) << error;
    for (int i = 0; i < 5; ++i) scene_.Step();
    before_ = SavedBlocks(scene_);
  }

  // What a refused load must leave: the same towers, saving the same state.
  void ExpectUnchanged(const std::vector<kivActor*>& actors) {
    ASSERT_EQ(scene_.Towers().size(), actors.size());
    for (size_t i = 0; i < actors.size(); ++i) EXPECT_EQ(scene_.Towers()[i].actor, actors[i]) << i;
    EXPECT_EQ(SavedBlocks(scene_), before_);
  }
  std::vector<kivActor*> Actors() const {
    std::vector<kivActor*> actors;
    for (const Tower& t : scene_.Towers()) actors.push_back(t.actor);
    return actors;
  }

  Scene scene_{towerClass_, 3, 10};
  std::vector<std::vector<uint8_t>> before_;
};

TEST_F(SceneLoad, ReplacesEveryTowerWhenAllCanBeCreated) {
  auto blocks = before_;
  blocks.push_back(blocks.front());
  std::string error;
  const auto old = Actors();
  ASSERT_TRUE(scene_.ReplaceFromBlocks(blocks, &error)) << error;
  EXPECT_EQ(SavedBlocks(scene_), blocks);
  for (const Tower& t : scene_.Towers())
    for (kivActor* a : old) EXPECT_NE(t.actor, a);
}

// The towers of a load are created while the old ones still stand; when any creation
// fails, the new ones go and the old ones stay. Each tracked allocation of the load fails
// in turn, until a load no longer reaches the failing one: a creation that fails for it is
// memory that ran out, and named so.
TEST_F(SceneLoad, FailedCreationLeavesEveryOldTower) {
  const auto old = Actors();
  auto blocks = before_;
  blocks.insert(blocks.end(), before_.begin(), before_.end());
  int failures = 0;
  for (unsigned long nth = 1;; ++nth) {
    kivMemLeakStats start{};
    kivMemLeak_GetStats(&start);
    kivGlobalMem_FailNth(nth, false);
    std::string error;
    const bool loaded = scene_.ReplaceFromBlocks(blocks, &error);
    kivGlobalMem_NoFaults();
    if (loaded) {
      EXPECT_EQ(SavedBlocks(scene_), blocks);
      break;
    }
    ++failures;
    EXPECT_TRUE(error.find("not enough memory for 6 new towers beside the 3 there") != std::string::npos ||
                error.find("its joint table could not be allocated") != std::string::npos)
        << error;
    ExpectUnchanged(old);
    kivMemLeakStats end{};
    kivMemLeak_GetStats(&end);
    EXPECT_EQ(end.live, start.live) << "allocation " << nth << ": the new towers were not all deleted";
  }
  EXPECT_GT(failures, 0);
}

// Memory that stays out once it runs out: the handler's own message cannot be built either,
// and still every new tower goes, every old one stays and the load fails with a reason.
TEST_F(SceneLoad, MemoryRunningOutForGoodLeavesEveryOldTower) {
  // Fails at its last tower, building its message: a position that is not a number (the
  // rotor matrix before it is the plug-in's own, which the host does not judge).
  auto refused = before_;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::memcpy(refused.back().data() + sizeof(MXMATRIX), &nan, sizeof nan);
  for (const auto& blocks : {before_, refused}) {
    for (unsigned long nth = 1;; ++nth) {
      SCOPED_TRACE(testing::Message() << "operator new fails from call " << nth << " on");
      const auto old = Actors();
      kivMemLeakStats start{};
      kivMemLeak_GetStats(&start);
      std::string error;
      bool loaded = false, escaped = false;
      failingNew::FailNth(nth, true);
      try {
        loaded = scene_.ReplaceFromBlocks(blocks, &error);
      } catch (const std::bad_alloc&) {
        escaped = true;
      }
      failingNew::NoFaults();
      EXPECT_FALSE(escaped);
      if (loaded) {
        EXPECT_EQ(SavedBlocks(scene_), before_);
        break;
      }
      EXPECT_FALSE(error.empty());
      ExpectUnchanged(old);
      kivMemLeakStats end{};
      kivMemLeak_GetStats(&end);
      EXPECT_EQ(end.live, start.live) << "the new towers were not all deleted";
      if (HasFailure()) return;
      if (error.find("not a finite number") != std::string::npos) break;
    }
  }
}

// Two or more towers with a scale other than 1 share one probe tower for the scale check.
TEST_F(SceneLoad, SeveralScaledTowersLoad) {
  constexpr size_t kScale = sizeof(MXMATRIX) + 40;
  auto blocks = before_;
  const float scale = 2.0f;
  for (auto& block : blocks) std::memcpy(block.data() + kScale, &scale, sizeof scale);
  std::string error;
  ASSERT_TRUE(scene_.ReplaceFromBlocks(blocks, &error)) << error;
  EXPECT_EQ(SavedBlocks(scene_), blocks);
}

// Filling a scene grows its tower list geometrically, not by one place per tower, which
// made filling a large scene quadratic.
TEST_F(SceneLoad, SpawningMovesTheTowerListRarely) {
  std::string error;
  int moves = 0;
  const Tower* place = scene_.Towers().data();
  for (int i = 0; i < 2000; ++i) {
    ASSERT_GE(scene_.SpawnInRow(&error), 0) << error;
    if (scene_.Towers().data() != place) ++moves;
    place = scene_.Towers().data();
  }
  EXPECT_LT(moves, 20);
}

TEST_F(SceneLoad, ModelsGoneSinceTheSaveLeaveEveryOldTower) {
  const auto old = Actors();
  TempDir empty;
  kivActorLib_SetModelDir(empty.Path().string().c_str());
  std::string error;
  EXPECT_FALSE(scene_.ReplaceFromBlocks(before_, &error));
  EXPECT_NE(error.find("tower 0 of 3: the tower class could not create a tower"), std::string::npos) << error;
  ExpectUnchanged(old);
}

// Values that are not finite numbers, at each place a tower's state holds floats: the
// actor's position, angles and scale. The rotor matrix is the tower's own to rebuild: the
// next frame's Update replaces whatever the file held, and the tower is judged as that frame
// draws it, so a file that loads never fails the step after it.
TEST_F(SceneLoad, NonFiniteValuesAreRefusedNamingTheTower) {
  constexpr size_t kActor = sizeof(MXMATRIX);
  const struct {
    size_t offset;
    const char* what;  // null: the load takes it
  } places[] = {{0, nullptr},           {60, nullptr},            {kActor + 0, "position"},
                {kActor + 8, "position"}, {kActor + 12, "tower angle"}, {kActor + 32, "rotor angle"},
                {kActor + 40, "scale"}};
  const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()};
  for (const auto& place : places) {
    for (float value : values) {
      auto blocks = before_;
      std::memcpy(blocks[2].data() + place.offset, &value, sizeof value);
      std::string error;
      if (place.what == nullptr) {
        EXPECT_TRUE(scene_.ReplaceFromBlocks(blocks, &error)) << error;
        EXPECT_NO_THROW(scene_.Step()) << "the loaded towers draw";
        ASSERT_TRUE(scene_.ReplaceFromBlocks(before_, &error)) << error;
        continue;
      }
      const auto now = Actors();
      EXPECT_FALSE(scene_.ReplaceFromBlocks(blocks, &error)) << place.what;
      EXPECT_EQ(error, std::string("tower 2 has a ") + place.what + " that is not a finite number");
      ExpectUnchanged(now);
    }
  }
  // The largest finite values load.
  auto blocks = before_;
  const float huge = std::numeric_limits<float>::max();
  std::memcpy(blocks[0].data() + kActor, &huge, sizeof huge);
  std::string error;
  EXPECT_TRUE(scene_.ReplaceFromBlocks(blocks, &error)) << error;
}

// A tower far out and scaled up: each value is finite, and so is its own matrix, but its
// model drawn at its place with its scale is not. Judged as the next frame draws it, such a
// file is refused by name at the load, and never fails a step after it.
TEST_F(SceneLoad, TowersAreJudgedAtTheirPlaceWithTheirScale) {
  constexpr size_t kActor = sizeof(MXMATRIX);
  const struct {
    float x, scale;
    bool loads;
  } cases[] = {{3e38f, 1e37f, false}, {3e38f, 1.0f, true}, {0.0f, 1e37f, true}, {-3.4e38f, 1e37f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "x " << c.x << ", scale " << c.scale);
    auto blocks = before_;
    std::memcpy(blocks[1].data() + kActor, &c.x, sizeof c.x);
    std::memcpy(blocks[1].data() + kActor + 40, &c.scale, sizeof c.scale);
    const auto now = Actors();
    std::string error;
    const bool loaded = scene_.ReplaceFromBlocks(blocks, &error);
    EXPECT_EQ(loaded, c.loads) << error;
    if (!loaded) {
      EXPECT_EQ(error, "tower 1, as the file holds it, makes the plug-in draw its model beyond the range of a float");
      ExpectUnchanged(now);
      continue;
    }
    EXPECT_NO_THROW(scene_.Step(2));
    ASSERT_TRUE(scene_.ReplaceFromBlocks(before_, &error)) << error;
  }
}

// The row's next place is past the farthest tower there is now: after removals, spawns
// elsewhere and loads alike.
TEST_F(SceneLoad, RowSpawnGoesPastTheFarthestTowerThere) {
  std::string error;
  auto x = [&](int id) {
    for (const Tower& t : scene_.Towers())
      if (t.id == id) return t.position.x;
    return -1.0f;
  };
  const float spacing = scene_.Towers()[1].position.x - scene_.Towers()[0].position.x;
  ASSERT_GT(spacing, 0.0f);
  const int last = scene_.Towers().back().id;
  const int next = scene_.SpawnInRow(&error);
  EXPECT_EQ(x(next), x(last) + spacing);
  ASSERT_TRUE(scene_.Remove(next));
  ASSERT_TRUE(scene_.Remove(last));
  const int again = scene_.SpawnInRow(&error);
  EXPECT_EQ(x(again), x(scene_.Towers()[1].id) + spacing) << "the removed towers' places are free again";
  const int far = scene_.Spawn({1000.0f, 0.0f, 0.0f}, &error);
  ASSERT_GE(far, 0) << error;
  EXPECT_EQ(x(scene_.SpawnInRow(&error)), 1000.0f + spacing);
  ASSERT_TRUE(scene_.ReplaceFromBlocks(before_, &error)) << error;
  const int loaded = scene_.SpawnInRow(&error);
  float farthest = 0.0f;
  for (const Tower& t : scene_.Towers())
    if (t.id != loaded) farthest = std::max(farthest, t.position.x);
  EXPECT_EQ(x(loaded), farthest + spacing);
}

TEST_F(SceneLoad, TheSceneHoldsAtMostTheTowerLimit) {
  std::string error;
  // Counted before any block is looked at: empty blocks keep a million of them cheap.
  const std::vector<std::vector<uint8_t>> tooMany(kMaxTowers + 1);
  const auto old = Actors();
  EXPECT_FALSE(scene_.ReplaceFromBlocks(tooMany, &error));
  EXPECT_NE(error.find("more than a scene holds (1000000)"), std::string::npos) << error;
  ExpectUnchanged(old);
}

// A tower far out still gets a whole row whose numbers are its own, not a cut-off text.
TEST_F(SceneLoad, TableShowsHugeCoordinatesWhole) {
  std::string error;
  const int id = scene_.Spawn({3e38f, 0.0f, -3e38f}, &error);
  ASSERT_GE(id, 0) << error;
  scene_.Step();
  std::istringstream table(scene_.Table());
  std::string line, row;
  while (std::getline(table, line))
    if (line.rfind(std::to_string(id) + " ", line.find_first_not_of(' ')) == line.find_first_not_of(' ')) row = line;
  ASSERT_FALSE(row.empty()) << scene_.Table();
  EXPECT_NE(row.find("(3.00e+38"), std::string::npos) << row;
  EXPECT_NE(row.find("-3.00e+38)"), std::string::npos) << row;
  EXPECT_EQ(row.substr(row.find_last_not_of(' ')), "2") << "the draws column is cut off: " << row;
}

TEST_F(SceneLoad, SaveAndLoadNameTheFileAndTheCause) {
  TempDir dir;
  const std::string path = dir.File("s.sav");
  std::string error;
  ASSERT_TRUE(SaveScene(scene_, path, nullptr, &error)) << error;
  EXPECT_FALSE(SaveScene(scene_, dir.File(kLockFileName), nullptr, &error));
  EXPECT_EQ(error, "'" + dir.File(kLockFileName) + "' is the lock file of an output folder, not a save file");
  // Nor through a link to it, which the save would follow and replace (where the system lets
  // a program make one: not MinGW's runtime on Windows).
  WriteFile(dir.File(kLockFileName), "4242\n");
  std::error_code noLinks;
  std::filesystem::create_symlink(dir.File(kLockFileName), dir.File("link.sav"), noLinks);
  if (!noLinks) {
    EXPECT_FALSE(SaveScene(scene_, dir.File("link.sav"), nullptr, &error));
    EXPECT_EQ(error, "'" + dir.File("link.sav") + "' is the lock file of an output folder, not a save file");
  }
  EXPECT_EQ(ReadFile(dir.File(kLockFileName)), "4242\n");
  const auto old = Actors();
  TempDir empty;
  kivActorLib_SetModelDir(empty.Path().string().c_str());
  EXPECT_FALSE(LoadScene(scene_, path, &error));
  EXPECT_EQ(error.rfind("cannot load '" + path + "': tower 0 of 3: the tower class could not create a tower", 0), 0u)
      << error;
  ExpectUnchanged(old);
}

}  // namespace
}  // namespace towerhost
