// towerview under address-space limits where the software driver would crash making the
// window's GL context or compiling its first shaders: it refuses with the reason instead.
#include <gtest/gtest.h>

#include <filesystem>

#include "ChildProcess.h"
#include "TempDir.h"
#include "XServer.h"

namespace {

TEST(TowerviewMemory, NoRoomForAContextIsRefusedNotACrash) {
  viewtest::XServer x(640, 480);
  ASSERT_FALSE(x.display().empty()) << x.error();
  TempDir dir;
  for (unsigned long long mb : {250ull, 300ull, 400ull, 500ull, 700ull}) {
    SCOPED_TRACE(testing::Message() << "address limit " << mb << " MB");
    testsupport::ChildOptions limited;
    limited.setEnv = {x.DisplayEnv()};
    limited.unsetEnv = {"WAYLAND_DISPLAY"};
    limited.addressLimit = mb * 1000000;
    const auto r = testsupport::RunChild(
        {TOWERVIEW_PROGRAM, "--towers", "2", "--frames", "2", "--out", dir.File("out")}, limited);
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(r.exitCode, 1) << r.Describe();
    EXPECT_NE(r.err.find("towerview: not enough memory for a rendering context"), std::string::npos) << r.Describe();
    EXPECT_FALSE(std::filesystem::exists(dir.File("out/acttower.settings"))) << "a failed run wrote its settings";
  }
}

}  // namespace
