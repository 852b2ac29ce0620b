// The host's chosen frames and contact sheet on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TempDir.h"
#include "towerPictures.h"

namespace {

namespace fs = std::filesystem;
using towerrender::FramePictures;
using towerrender::PictureOptions;

// The table pins both ends of the accepted range: 16 and 8192 pass, 15 and 8193 fail. It also
// rejects a missing side, a sign, capital X, a space, a number too big for int, and a third part.
TEST(PictureSize, AcceptsWidthByHeightWithinLimits) {
  struct Case {
    const char* text;
    bool ok;
    int w, h;
  };
  const Case cases[] = {{"640x360", true, 640, 360}, {"16x16", true, 16, 16},   {"8192x8192", true, 8192, 8192},
                        {"15x100", false, 0, 0},     {"100x8193", false, 0, 0}, {"640", false, 0, 0},
                        {"640x", false, 0, 0},       {"x360", false, 0, 0},     {"-640x360", false, 0, 0},
                        {"640X360", false, 0, 0},    {"64 0x360", false, 0, 0}, {"99999999999x1", false, 0, 0},
                        {"640x360x2", false, 0, 0}};
  for (const Case& c : cases) {
    int w = 0, h = 0;
    std::string error;
    // Widths and heights are compared only on success. On failure the error must quote the text
    // given, so a user can see which value was refused.
    EXPECT_EQ(towerrender::ParseSize(c.text, &w, &h, &error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(w, c.w);
      EXPECT_EQ(h, c.h);
    } else {
      EXPECT_THAT(error, testing::HasSubstr(c.text));
    }
  }
}

class PictureFolder : public ::testing::Test {
 protected:
  // Each test writes into a "pictures" folder under its own temporary directory at 96x54; every is
  // the frame interval under test.
  PictureOptions Options(int every) const {
    PictureOptions o;
    o.dir = (dir_ / "pictures").string();
    o.every = every;
    o.width = 96;
    o.height = 54;
    return o;
  }
  TempDir temp_;
  const fs::path dir_ = temp_.Path();
};

TEST_F(PictureFolder, WritesEveryNthFrameAndASheetOfThem) {
  std::string error;
  auto pictures = FramePictures::Create(Options(3), nullptr, &error);
  ASSERT_NE(pictures, nullptr) << error;
  // Frames are drawn with an empty list and a default camera, which still gives a picture of
  // background. With every 3, frames 0 to 7 choose 0, 3 and 6, named with five-digit numbers.
  for (int f = 0; f < 8; ++f) pictures->Frame(f, {}, towerrender::Camera{});
  ASSERT_TRUE(pictures->Finish()) << pictures->error();
  EXPECT_FALSE(pictures->failed());
  const fs::path p = dir_ / "pictures";
  EXPECT_THAT(pictures->written(), testing::ElementsAre((p / "frame_00000.png").string(), (p / "frame_00003.png").string(),
                                                        (p / "frame_00006.png").string()));
  towerrender::Image image;
  ASSERT_TRUE(towerrender::ReadPng(pictures->written()[1], &image, &error)) << error;
  EXPECT_EQ(image.width, 96);
  EXPECT_EQ(image.height, 54);
  EXPECT_EQ(pictures->sheet(), (p / "contact_sheet.png").string());
  ASSERT_TRUE(towerrender::ReadPng(pictures->sheet(), &image, &error)) << error;
  // 3*96 plus four 4-pixel gaps (two outside, two between) gives 304 pixels. One row gives a
  // height of 54+8=62.
  EXPECT_EQ(image.width, 3 * 96 + 4 * 4) << "three frames side by side, 4 pixels apart";
  EXPECT_EQ(image.height, 54 + 2 * 4);
}

// Entries without a usable mesh are left out of the pictures, and counted for the host to say.
TEST_F(PictureFolder, CountsTheEntriesLeftOutOfThePictures) {
  std::string error;
  auto pictures = FramePictures::Create(Options(2), nullptr, &error);
  ASSERT_NE(pictures, nullptr) << error;
  // Zeroed entries have no model handle. Every 2 renders frames 0, 2 and 4, so 3 frames times 2
  // entries gives 6; entries of frames that are not chosen are not counted.
  const kivQModelDraw unusable[2] = {};  // no model handle
  for (int f = 0; f < 5; ++f) pictures->Frame(f, unusable, towerrender::Camera{});
  EXPECT_EQ(pictures->skipped(), 6u) << "two entries in each of frames 0, 2 and 4";
}

TEST_F(PictureFolder, FolderThatCannotBeMadeIsRefused) {
  fs::create_directories(dir_);
  // A regular file takes the folder's name, so Create must fail and name the folder in its reason.
  std::ofstream(dir_ / "pictures") << "a file where the folder should be";
  std::string error;
  EXPECT_EQ(FramePictures::Create(Options(1), nullptr, &error), nullptr);
  EXPECT_THAT(error, testing::HasSubstr("picture folder"));
  // An interval of 0 is refused with a message about the interval.
  EXPECT_EQ(FramePictures::Create(Options(0), nullptr, &error), nullptr);
  EXPECT_THAT(error, testing::HasSubstr("interval"));
}

TEST_F(PictureFolder, FailedWriteStopsThePicturesWithItsReason) {
  std::string error;
  auto pictures = FramePictures::Create(Options(1), nullptr, &error);
  ASSERT_NE(pictures, nullptr) << error;
  pictures->Frame(0, {}, towerrender::Camera{});
  // Removing the folder after frame 0 makes frame 1's write fail, and the error names that file.
  fs::remove_all(dir_ / "pictures");
  pictures->Frame(1, {}, towerrender::Camera{});
  EXPECT_TRUE(pictures->failed());
  EXPECT_THAT(pictures->error(), testing::HasSubstr("frame_00001.png"));
  fs::create_directories(dir_ / "pictures");
  // The folder is back, yet frame 2 writes nothing: after a failure, later frames are dropped.
  pictures->Frame(2, {}, towerrender::Camera{});
  EXPECT_EQ(pictures->written().size(), 1u) << "no frames after a failure";
  // Finish still builds the sheet from frame 0 and returns true, while failed() keeps reporting
  // the earlier write error.
  EXPECT_TRUE(pictures->Finish()) << "the sheet still shows what was written";
  EXPECT_TRUE(pictures->failed());
}

TEST_F(PictureFolder, NoFrameChosenMeansNoSheetAndNoFailure) {
  std::string error;
  auto pictures = FramePictures::Create(Options(5), nullptr, &error);
  ASSERT_NE(pictures, nullptr) << error;
  // With every 5, frame 3 is not chosen, so nothing is written: Finish succeeds, sheet() stays
  // empty and no sheet file exists.
  pictures->Frame(3, {}, towerrender::Camera{});
  EXPECT_TRUE(pictures->Finish());
  EXPECT_FALSE(pictures->failed()) << pictures->error();
  EXPECT_TRUE(pictures->sheet().empty());
  EXPECT_FALSE(fs::exists(dir_ / "pictures" / "contact_sheet.png"));
}

}  // namespace
