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
// at every Update, a scene of a quarter of a million towers whose frame cannot be held. Each
// stops the run with the message, said once, status 1: never a crash in the graphics driver,
// whose shaders and instanced draws would otherwise meet the shortage first.
TEST(TowerviewMemory, MemoryThatRunsShortAfterTheWindowOpenedStopsTheRun) {
  viewtest::XServer x(1280, 720);
  ASSERT_FALSE(x.display().empty()) << x.error();
  TempDir dir;
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string fault;
    unsigned long long limit;
  } cases[] = {
      {"a plug-in taking memory at every Update",
       {"--plugin", FAKE_ACTOR_MODULE, "--models", TOWER_MODELS, "--towers", "4", "--frames", "100000"},
       "FAKE_ACTOR=eat-update",
       1300ull << 20},
      {"a quarter of a million towers", {"--towers", "250000", "--frames", "3"}, "", 1100000ull << 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ChildOptions options;
    options.setEnv = {x.DisplayEnv()};
    if (!c.fault.empty()) options.setEnv.push_back(c.fault);
    options.unsetEnv = {"WAYLAND_DISPLAY"};
    options.addressLimit = c.limit;
    options.timeout = std::chrono::seconds(280);
    std::vector<std::string> args = {TOWERVIEW_PROGRAM, "--no-vsync", "--out", dir.File("out")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = testsupport::RunChild(args, options);
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitCode, 1) << result.Describe();
    const std::string said = "towerview: out of memory: the run stopped";
    const size_t at = result.err.find(said);
    EXPECT_NE(at, std::string::npos) << result.Describe();
    EXPECT_EQ(at, result.err.rfind(said)) << "said more than once\n" << result.Describe();
    const std::string list = "rxModel: the draw list cannot hold another draw";
    EXPECT_EQ(result.err.find(list), result.err.rfind(list)) << "said more than once\n" << result.Describe();
  }
}

}  // namespace
