// towerview when memory runs short: below the room the software rasterizer needs for a
// context it refuses to make the window's, with the reason, rather than crash in the driver
// making it or compiling its first shaders.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"
#include "XServer.h"

namespace {

TEST(TowerviewMemory, WindowWithoutRoomForItsContextIsRefused) {
  viewtest::XServer x(1400, 900);
  ASSERT_FALSE(x.display().empty()) << x.error();
  TempDir dir;
  // From below the driver's own need (about 630 MB) to just under the room asked for.
  for (unsigned long long mb : {250, 300, 400, 500, 600, 700, 1000}) {
    SCOPED_TRACE(testing::Message() << "address limit " << mb << " MiB");
    testsupport::ChildOptions options;
    options.setEnv = {x.DisplayEnv()};
    options.unsetEnv = {"WAYLAND_DISPLAY"};
    options.addressLimit = mb << 20;
    options.timeout = std::chrono::seconds(90);
    const auto result = testsupport::RunChild(
        {TOWERVIEW_PROGRAM, "--towers", "2", "--frames", "3", "--no-vsync", "--out", dir.File("out")}, options);
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitCode, 1) << result.Describe();
    EXPECT_NE(result.err.find("towerview: cannot create a GL context for the window: not enough memory for a "
                              "rendering context"),
              std::string::npos)
        << result.Describe();
    EXPECT_NE(result.out.find("kivMemLeak: no leaks"), std::string::npos) << result.Describe();
    EXPECT_FALSE(std::filesystem::exists(dir.File("out/acttower.settings"))) << "a failed run wrote its settings";
  }
}

// Memory that runs short once the window is open, however it does: a plug-in that takes more
// at every Update, or one whose frame draws without end, which the draw list bounds before
// memory runs out. Each stops the run with its message, said once, status 1: never a crash in
// the graphics driver, whose shaders and instanced draws would otherwise meet the shortage.
TEST(TowerviewMemory, MemoryThatRunsShortAfterTheWindowOpenedStopsTheRun) {
  viewtest::XServer x(1280, 720);
  ASSERT_FALSE(x.display().empty()) << x.error();
  TempDir dir;
  const struct {
    const char* fault;
    std::string said;
  } cases[] = {
      {"eat-update", "towerview: out of memory: the run stopped"},
      {"draw-flood", std::string("towerview: the plug-in '") + FAKE_ACTOR_MODULE +
                         "' failed: an actor's RenderActor drew past the 4194304 draws a frame's draw list holds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    testsupport::ChildOptions options;
    options.setEnv = {x.DisplayEnv(), std::string("FAKE_ACTOR=") + c.fault};
    options.unsetEnv = {"WAYLAND_DISPLAY"};
    options.addressLimit = 1150ull << 20;
    options.timeout = std::chrono::seconds(200);
    const auto result = testsupport::RunChild({TOWERVIEW_PROGRAM, "--plugin", FAKE_ACTOR_MODULE, "--models",
                                               TOWER_MODELS, "--towers", "2", "--frames", "100000", "--no-vsync",
                                               "--out", dir.File("out")},
                                              options);
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitCode, 1) << result.Describe();
    const size_t at = result.err.find(c.said);
    EXPECT_NE(at, std::string::npos) << result.Describe();
    EXPECT_EQ(at, result.err.rfind(c.said)) << "said more than once\n" << result.Describe();
    for (const std::string list : {"rxModel: the draw list cannot hold", "rxModel: the draw list holds"})
      EXPECT_EQ(result.err.find(list), result.err.rfind(list)) << "said more than once\n" << result.Describe();
  }
}

}  // namespace
