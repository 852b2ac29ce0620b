// towerhost --png run as a program: pictures written, and the scene going on without them
// when no GL context can be had.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "ChildProcess.h"
#include "Unprivileged.h"
#include "towerImage.h"

namespace fs = std::filesystem;

namespace {

class TowerhostPictures : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) /
           ("towerhost-png-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs towerhost with `env` added to its environment; returns the exit status and
  // fills *output with standard output and error.
  int Run(std::vector<std::string> args, std::string* output, const std::vector<std::string>& env = {},
          testsupport::ChildOptions options = {}) {
    args.insert(args.begin(), {TOWERHOST_PROGRAM, "--out", (dir_ / "out").string()});
    options.setEnv = env;
    options.mergeOutput = true;
    const testsupport::ChildResult child = testsupport::RunChild(args, options);
    *output = child.error + child.out;
    return child.Status();
  }
  std::string Pictures() const { return (dir_ / "pictures").string(); }

  fs::path dir_;
};

TEST_F(TowerhostPictures, WritesTheChosenFramesAndSaysWhere) {
  std::string output;
  ASSERT_EQ(Run({"--towers", "2", "--frames", "20", "--png", Pictures(), "--png-every", "6", "--size", "160x90"}, &output), 0)
      << output;
  EXPECT_THAT(output, testing::HasSubstr("pictures: 4 frames written to " + Pictures()));
  EXPECT_THAT(output, testing::HasSubstr("contact sheet " + Pictures() + "/contact_sheet.png\n"));
  EXPECT_THAT(output, testing::Not(testing::HasSubstr("left out"))) << "every entry of the tower has a mesh";
  for (const char* name : {"frame_00000.png", "frame_00006.png", "frame_00012.png", "frame_00018.png"}) {
    towerrender::Image image;
    std::string error;
    ASSERT_TRUE(towerrender::ReadPng(Pictures() + "/" + name, &image, &error)) << error;
    EXPECT_EQ(image.width, 160);
    EXPECT_EQ(image.height, 90);
  }
  EXPECT_FALSE(fs::exists(Pictures() + "/frame_00003.png"));
  EXPECT_TRUE(fs::exists(Pictures() + "/contact_sheet.png"));
}

// The sheet holds the first 16 frames; a run that writes more says so.
TEST_F(TowerhostPictures, SheetOfALongerRunSaysWhichFramesItHolds) {
  std::string output;
  ASSERT_EQ(Run({"--towers", "1", "--frames", "17", "--png", Pictures(), "--png-every", "1", "--size", "32x18"}, &output), 0)
      << output;
  EXPECT_THAT(output, testing::HasSubstr("pictures: 17 frames written to " + Pictures()));
  EXPECT_THAT(output, testing::HasSubstr("/contact_sheet.png (the first 16 frames)\n"));
}

TEST_F(TowerhostPictures, WithoutAGlContextTheSceneRunsOnAndTheRunFails) {
  std::string output;
  const int status = Run({"--towers", "2", "--frames", "10", "--png", Pictures()}, &output,
                         {"__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent/egl_vendor.json"});
  EXPECT_EQ(status, 1) << output;
  EXPECT_THAT(output, testing::HasSubstr("--png: no pictures, the scene runs without them"));
  EXPECT_THAT(output, testing::HasSubstr("surfaceless"));
  EXPECT_THAT(output, testing::HasSubstr("saved 2 towers")) << "the scene ran to its end";
  EXPECT_FALSE(fs::exists(Pictures() + "/frame_00000.png"));
}

// Under a limit on the user's processes that leaves no room for the software rasterizer's
// threads, which it would wait for for ever, it draws without threads of its own, and says so.
TEST_F(TowerhostPictures, UnderAThreadLimitThePicturesAreDrawnWithoutThreads) {
  ASSERT_TRUE(unprivileged::HandOver(dir_));
  for (const unsigned long long limit : {1ull, 2ull}) {
    SCOPED_TRACE("ulimit -u " + std::to_string(limit));
    fs::remove_all(Pictures());
    testsupport::ChildOptions limited;
    limited.processLimit = limit;
    limited.unsetEnv = {"LP_NUM_THREADS"};
    limited.timeout = std::chrono::seconds(60);
    // The address checker's leak check at exit starts a thread of its own, which the limit
    // refuses; the run's own leak report is still made.
    const char* inherited = std::getenv("ASAN_OPTIONS");
    const std::string asan = std::string("ASAN_OPTIONS=") + (inherited ? inherited : "") + ":detect_leaks=0";
    std::string output;
    EXPECT_EQ(Run({"--towers", "2", "--frames", "2", "--png", Pictures(), "--png-every", "1", "--size", "32x18"},
                  &output, {asan}, limited),
              0)
        << output;
    // How many start depends on the user's other processes: none is left for all of them.
    EXPECT_THAT(output, testing::HasSubstr("towerhost: warning: only "));
    EXPECT_THAT(output, testing::HasSubstr(" threads could be started (Resource temporarily unavailable; the limit on "
                                           "the user's processes, ulimit -u?)"));
    EXPECT_THAT(output, testing::HasSubstr("it draws without threads of its own (LP_NUM_THREADS=0)\n"));
    EXPECT_TRUE(fs::exists(Pictures() + "/frame_00001.png")) << output;
    EXPECT_THAT(output, testing::HasSubstr("kivMemLeak: no leaks"));
  }
}

// Another kind of actor is drawn: the beacon's red stands out from the sky and the ground,
// which hold no such colour.
TEST_F(TowerhostPictures, AnotherKindOfActorShowsInThePictures) {
  std::string output;
  ASSERT_EQ(Run({"--plugin", BEACON_PLUGIN, "--towers", "3", "--frames", "20", "--png", Pictures(), "--png-every", "5",
                 "--size", "320x180"},
                &output),
            0)
      << output;
  for (const char* name : {"frame_00005.png", "frame_00010.png"}) {
    towerrender::Image image;
    std::string error;
    ASSERT_TRUE(towerrender::ReadPng(Pictures() + "/" + name, &image, &error)) << error;
    int red = 0;
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x) {
        const towerrender::Rgba c = image.at(x, y);
        if (c.r > 90 && c.r > c.g + 60 && c.r > c.b + 60) ++red;
      }
    EXPECT_GT(red, 20) << name << ": no beacon drawn";
  }
}

TEST_F(TowerhostPictures, RefusesMalformedPictureOptions) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  for (const Case& c : {Case{{"--png"}, "--png needs a value"}, Case{{"--png-every", "0"}, "--png-every needs"},
                        Case{{"--size", "640by360"}, "--size: a size is WIDTHxHEIGHT"},
                        Case{{"--size", "8x8"}, "--size: a size is WIDTHxHEIGHT"}}) {
    std::string output;
    EXPECT_EQ(Run(c.args, &output), 2) << c.message;
    EXPECT_THAT(output, testing::HasSubstr(c.message)) << c.message;
  }
}

}  // namespace
