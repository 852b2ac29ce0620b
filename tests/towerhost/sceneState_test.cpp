// What a loaded scene keeps of the saved one: scales an actor takes, and rotors that turn
// as they did, whatever ids the loaded towers get.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "TowerClassSuite.h"
#include "scene.h"

namespace towerhost {
namespace {

using SceneState = TowerClassSuite;

// The scale within a tower's data block (after its rotor matrix and the actor's position
// and joint angles).
constexpr size_t kScaleOffset = sizeof(MXMATRIX) + 40;

TEST_F(SceneState, LoadRefusesScalesAnActorDoesNotTake) {
  Scene scene(towerClass_, 2, 10);
  std::string error;
  for (int i = 0; i < 2; ++i) ASSERT_GE(scene.SpawnInRow(&error), 0) << error;
  const auto saved = SavedBlocks(scene);
  for (float scale : {0.0f, -0.0f, -2.0f, std::numeric_limits<float>::max(), 1e38f}) {
    SCOPED_TRACE(scale);
    auto blocks = saved;
    std::memcpy(blocks[1].data() + kScaleOffset, &scale, sizeof scale);
    EXPECT_FALSE(scene.ReplaceFromBlocks(blocks, &error));
    EXPECT_NE(error.find("tower 1 has a scale of"), std::string::npos) << error;
    EXPECT_EQ(SavedBlocks(scene), saved) << "every tower stays";
  }
  auto blocks = saved;
  const float fine = 2.5f;
  std::memcpy(blocks[1].data() + kScaleOffset, &fine, sizeof fine);
  EXPECT_TRUE(scene.ReplaceFromBlocks(blocks, &error)) << error;
}

// Towers 1 to 4 saved after tower 0 was removed, loaded into a new scene where they get
// ids 0 to 3: each frame turns each rotor as far as in the saved scene.
TEST_F(SceneState, LoadedTowersStepAsTheSavedOnes) {
  Scene saved(towerClass_, 5, 10);
  std::string error;
  for (int i = 0; i < 5; ++i) ASSERT_GE(saved.SpawnInRow(&error), 0) << error;
  ASSERT_TRUE(saved.Remove(0));
  saved.Step(3);
  Scene loaded(towerClass_, 5, 10);
  ASSERT_TRUE(loaded.ReplaceFromBlocks(SavedBlocks(saved), &error)) << error;
  saved.Step(7);
  loaded.Step(7);
  ASSERT_EQ(loaded.Towers().size(), saved.Towers().size());
  for (size_t i = 0; i < saved.Towers().size(); ++i) {
    EXPECT_EQ(loaded.Towers()[i].rotorSpeed, saved.Towers()[i].rotorSpeed) << "tower " << i;
    EXPECT_EQ(loaded.Towers()[i].rotorAngle, saved.Towers()[i].rotorAngle) << "tower " << i;
  }
}

// What a viewer's panels change between frames is judged as a loaded tower is: a value that
// is not a finite number is refused and the tower stays; an accepted one moves the tower, its
// box with it at once; any finite speed at any finite time scale turns the rotor to a finite
// angle.
TEST_F(SceneState, ChangedValuesAreJudgedAsLoadedOnes) {
  Scene scene(towerClass_, 2, 10);
  std::string error;
  for (int i = 0; i < 2; ++i) ASSERT_GE(scene.SpawnInRow(&error), 0) << error;
  scene.Step();
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    MXVECTOR3 position;
    float yaw, speed;
  } refused[] = {{{inf, 0, 0}, 0, 6}, {{0, nan, 0}, 0, 6}, {{0, 0, 0}, -inf, 6}, {{0, 0, 0}, 0, nan}};
  const auto saved = SavedBlocks(scene);
  for (const auto& c : refused) {
    EXPECT_FALSE(scene.Change(1, c.position, c.yaw, c.speed, &error));
    EXPECT_EQ(error, "tower 1: a position, turn or rotor speed that is not a finite number");
    EXPECT_EQ(SavedBlocks(scene), saved);
    EXPECT_EQ(scene.Find(1)->position.x, 25.0f);
  }
  EXPECT_FALSE(scene.Change(7, {0, 0, 0}, 0, 6, &error));
  EXPECT_EQ(error, "no tower 7");

  ASSERT_TRUE(scene.Change(1, {5000, 0, -100}, 90, 3e38f, &error)) << error;
  MXVECTOR3 lo{}, hi{};
  scene.Find(1)->actor->GetBox(lo, hi);
  EXPECT_GT(lo.x, 4900.0f) << "the box is where the tower stands, before any frame";
  EXPECT_FALSE(scene.SetTimeScale(inf, &error));
  EXPECT_EQ(error, "a time scale of inf, which is not a finite number");
  ASSERT_TRUE(scene.SetTimeScale(4.0f, &error)) << error;
  EXPECT_NO_THROW(scene.Step(3));
  EXPECT_TRUE(std::isfinite(scene.Find(1)->rotorAngle));
  EXPECT_LT(std::fabs(scene.Find(1)->rotorAngle), 360.0f);
}

// Past 32768 towers (65536 draws, a power of two a fixed draw list would stop at) every
// tower is drawn, tower and rotor, and the frame's list holds every draw.
TEST_F(SceneState, EveryTowerOfALargeSceneIsDrawn) {
  constexpr size_t kTowers = 40000;
  Scene scene(towerClass_, static_cast<int>(kTowers), 10);
  size_t listed = 0;
  scene.SetObserver([&listed](const FrameView& view) { listed = view.drawCount; });
  std::string error;
  for (size_t i = 0; i < kTowers; ++i) ASSERT_GE(scene.SpawnInRow(&error), 0) << error;
  scene.Step();
  EXPECT_EQ(listed, 2 * kTowers);
  size_t drawn = 0, undrawn = 0;
  for (const Tower& t : scene.Towers()) {
    drawn += t.draws;
    if (t.draws != 2 || Scene::Level(t) < 0) ++undrawn;
  }
  EXPECT_EQ(drawn, 2 * kTowers);
  EXPECT_EQ(undrawn, 0u) << "towers drawn without both models or at no level";
}

}  // namespace
}  // namespace towerhost
