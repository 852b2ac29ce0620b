// towerview when memory runs short: below the room the software rasterizer needs for a
// context it refuses to make the window's, with the reason, rather than crash in the driver
// making it or compiling its first shaders.
#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
