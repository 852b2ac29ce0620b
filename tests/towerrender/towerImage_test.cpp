// PNG files and contact sheets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TempDir.h"
#include "towerImage.h"

namespace {

using towerrender::Image;
using towerrender::Rgba;

// Path passes a bare file name through temp_.File, so each test's files sit under its own TempDir
// member and no test sees another's files.
class ImageFiles : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return temp_.File(name); }
  TempDir temp_;
};

TEST_F(ImageFiles, PngKeepsEveryPixelAndDropsAlpha) {
  // Every pixel starts with alpha 40, and two corners get alpha 0 and 128. Each reads back as 255,
  // so the file keeps only colour and reading fills alpha with 255; for example, (3,1) keeps its
  // fill 10,20,30.
  Image image(7, 3, {10, 20, 30, 40});
  image.set(0, 0, {255, 0, 0, 0});
  image.set(6, 2, {0, 0, 255, 128});
  std::string error;
  ASSERT_TRUE(towerrender::WritePng(Path("a.png"), image, &error)) << error;
  Image back;
  ASSERT_TRUE(towerrender::ReadPng(Path("a.png"), &back, &error)) << error;
  ASSERT_EQ(back.width, 7);
  ASSERT_EQ(back.height, 3);
  EXPECT_EQ(back.at(0, 0), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(back.at(6, 2), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(back.at(3, 1), (Rgba{10, 20, 30, 255}));
}

TEST_F(ImageFiles, FailuresComeBackAsMessagesNamingTheFile) {
  std::string error;
  EXPECT_FALSE(towerrender::WritePng(Path("missing/dir/a.png"), Image(2, 2), &error));
  EXPECT_THAT(error, testing::HasSubstr("missing/dir/a.png"));

  // A default Image has no pixels; writing it must fail with a message that says so.
  EXPECT_FALSE(towerrender::WritePng(Path("empty.png"), Image(), &error));
  EXPECT_THAT(error, testing::HasSubstr("empty"));

  // A link at the picture's name: refused, and what it points to left as it was.
  std::ofstream(Path("elsewhere.txt")) << "keep";
  std::filesystem::create_symlink(Path("elsewhere.txt"), Path("linked.png"));
  EXPECT_FALSE(towerrender::WritePng(Path("linked.png"), Image(2, 2), &error));
  EXPECT_THAT(error, testing::HasSubstr("linked.png"));
  std::ifstream kept(Path("elsewhere.txt"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");

  // A file with a .png name but text content must fail to read, and the message names the file.
  std::ofstream(Path("junk.png")) << "not a picture";
  Image ignored;
  EXPECT_FALSE(towerrender::ReadPng(Path("junk.png"), &ignored, &error));
  EXPECT_THAT(error, testing::HasSubstr("junk.png"));
}

TEST(ContactSheet, PlacesFramesInRowsWithGaps) {
  const Rgba bg{1, 2, 3, 255};
  const std::vector<Image> frames = {Image(4, 2, {100, 0, 0, 255}), Image(4, 2, {0, 100, 0, 255}),
                                     Image(2, 1, {0, 0, 100, 255})};
  // The cell is the largest frame, 4x2. Two columns and three frames make two rows. The one-pixel
  // gap comes before, between and after the cells, so the width is 2*4+3=11. Frame 1 starts at
  // x=1+4+1=6, and frame 2 at y=1+2+1=4.
  const Image sheet = towerrender::ContactSheet(frames, 2, 1, bg);
  // Two columns of 4-wide cells and two rows of 2-high cells, 1 pixel apart and around.
  ASSERT_EQ(sheet.width, 2 * 4 + 3);
  ASSERT_EQ(sheet.height, 2 * 2 + 3);
  EXPECT_EQ(sheet.at(0, 0), bg);
  EXPECT_EQ(sheet.at(1, 1), frames[0].at(0, 0));
  EXPECT_EQ(sheet.at(4, 2), frames[0].at(3, 1));
  EXPECT_EQ(sheet.at(5, 1), bg) << "gap between the columns";
  EXPECT_EQ(sheet.at(6, 1), frames[1].at(0, 0));
  EXPECT_EQ(sheet.at(1, 4), frames[2].at(0, 0));
  EXPECT_EQ(sheet.at(3, 4), bg) << "the smaller frame leaves its cell's rest empty";
  EXPECT_EQ(sheet.at(6, 4), bg) << "no fourth frame";

  EXPECT_EQ(towerrender::ContactSheet({}, 3, 2, bg).width, 0);
  // Gap 0 and three frames: only three of the ten columns are laid out, so the width is 3*4=12.
  EXPECT_EQ(towerrender::ContactSheet(frames, 10, 0, bg).width, 4 + 4 + 4) << "columns beyond the frames are not kept";
}

// Halved until it fits: 2x2 averages rounded, an odd side's last row or column averaged
// with itself, alpha 255; a picture that fits already is kept as it is.
TEST(Thumbnail, HalvesUntilItFits) {
  Image image(5, 3, {0, 0, 0, 255});
  image.set(0, 0, {200, 100, 1, 255});
  image.set(1, 1, {200, 100, 0, 255});
  image.set(4, 2, {10, 20, 30, 7});
  // 5x3 does not fit in 4, so one halving gives ceil(5/2)=3 by ceil(3/2)=2. Half's (2,1) comes
  // from source column 4 and row 2, the odd last ones.
  const Image half = towerrender::Thumbnail(image, 4);
  ASSERT_EQ(half.width, 3);
  ASSERT_EQ(half.height, 2);
  EXPECT_EQ(half.at(0, 0), (Rgba{100, 50, 0, 255}));  // (200 + 200 + 2) / 4 and (1 + 2) / 4
  EXPECT_EQ(half.at(2, 1), (Rgba{10, 20, 30, 255})) << "the corner of an odd image is its own average";
  // Fitting in 1 takes three halvings: 5x3, then 3x2, then 2x1, then 1x1.
  const Image quarter = towerrender::Thumbnail(image, 1);
  EXPECT_EQ(quarter.width, 1);
  EXPECT_EQ(quarter.height, 1);
  // 5x3 already fits a limit of 5, so no halving happens and the bytes match exactly.
  const Image kept = towerrender::Thumbnail(image, 5);
  EXPECT_EQ(kept.width, 5);
  EXPECT_EQ(kept.rgba, image.rgba);
}

}  // namespace
