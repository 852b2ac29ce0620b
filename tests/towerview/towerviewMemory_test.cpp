// towerview when memory runs short: below the room the software rasterizer needs for a
// context it refuses to make one, with the reason, rather than crash in the driver.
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
  for (unsigned long long mb : {400, 500, 600}) {
    SCOPED_TRACE(testing::Message() << "address limit " << mb << " MB");
    testsupport::ChildOptions options;
    options.setEnv = {x.DisplayEnv()};
    options.addressLimit = mb << 20;
    options.timeout = std::chrono::seconds(90);
    const auto result =
        testsupport::RunChild({TOWERVIEW_PROGRAM, "--frames", "3", "--no-vsync", "--out", dir.File("out")}, options);
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitCode, 1) << result.Describe();
    EXPECT_NE(result.err.find("not enough memory for a rendering context"), std::string::npos) << result.Describe();
    EXPECT_NE(result.out.find("kivMemLeak: no leaks"), std::string::npos) << result.Describe();
  }
}

}  // namespace
