// Pictures under pressure: meshes of models that are gone, thumbnails of narrow or tall
// frames, hard links at the pictures' names, and a full disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>

#include "TempDir.h"
#include "renderTestSupport.h"
#include "towerPictures.h"

namespace {

namespace fs = std::filesystem;
using towerrender::FramePictures;
using towerrender::Image;

using rendertest::HandMesh;

class MeshCache : public rendertest::HandScene<64, 36> {};

// A session that makes and destroys models without end: the meshes of handles a frame no
// longer draws are freed with that frame, so the cache holds one frame's meshes.
TEST_F(MeshCache, HandlesAFrameDoesNotDrawAreFreed) {
  const float lo[3] = {-1, 0, -1}, hi[3] = {1, 2, 1};
  constexpr size_t kModels = 8;
  std::list<HandMesh> models;  // every round's, so each round's handles are new ones
  const towerrender::Camera camera;
  for (int r = 0; r < 4; ++r) {
    std::vector<kivQModelDraw> draws;
    meshes_.byHandle.clear();
    for (size_t i = 0; i < kModels; ++i) {
      models.push_back(rendertest::Box(lo, hi, 0.5f, 0.5f, 0.5f));
      draws.push_back(rendertest::Draw(Add(models.back()), 0, 0, 0));
    }
    towerrender::FrameStats stats;
    Render(draws, camera, &stats);
    EXPECT_EQ(stats.draws, kModels);
    EXPECT_LE(renderer_->cachedMeshCount(), kModels) << "round " << r;
  }
  Render({}, camera);
  EXPECT_EQ(renderer_->cachedMeshCount(), 0u) << "an empty frame keeps no mesh";
}

TEST(Thumbnail, ASideOfOnePixelStaysOnePixel) {
  Image wide(8, 2, {0, 0, 0, 255});
  for (int x = 0; x < 8; ++x) wide.set(x, 0, {200, 100, 50, 255});
  const Image small = towerrender::Thumbnail(wide, 2);
  ASSERT_EQ(small.width, 2);
  ASSERT_EQ(small.height, 1);
  EXPECT_EQ(small.at(0, 0), (towerrender::Rgba{100, 50, 25, 255}));
}

class PictureSheets : public testing::Test {
 protected:
  towerrender::PictureOptions Options(int width, int height) const {
    towerrender::PictureOptions o;
    o.dir = (dir_ / "pictures").string();
    o.every = 1;
    o.width = width;
    o.height = height;
    return o;
  }
  TempDir temp_;
  const fs::path dir_ = temp_.Path();
};

// Frames of any shape give a sheet of small thumbnails that show something: tall ones
// shrink though they are narrow, flat ones keep at least a row.
TEST_F(PictureSheets, ThumbnailsFitASmallCellWhateverTheFrameShape) {
  struct Case {
    int width, height;
  };
  for (const Case c : {Case{639, 8192}, Case{8192, 16}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    std::string error;
    auto pictures = FramePictures::Create(Options(c.width, c.height), nullptr, &error);
    ASSERT_NE(pictures, nullptr) << error;
    pictures->Frame(0, {}, towerrender::Camera{});
    ASSERT_TRUE(pictures->Finish()) << pictures->error();
    Image sheet;
    ASSERT_TRUE(towerrender::ReadPng(pictures->sheet(), &sheet, &error)) << error;
    EXPECT_LE(sheet.width, 320 + 8);
    EXPECT_LE(sheet.height, 320 + 8);
    int shown = 0;  // pixels of the frames (sky or ground), not of the sheet's own background
    for (int y = 0; y < sheet.height; ++y)
      for (int x = 0; x < sheet.width; ++x) shown += rendertest::IsBackground(sheet.at(x, y)) ? 1 : 0;
    EXPECT_GT(shown, 0) << "the thumbnails show the frames, not only the sheet's background";
  }
}

// A picture file that is a hard link to a file elsewhere: the picture replaces the name,
// the other file keeps its content.
TEST_F(PictureSheets, HardLinkAtAPictureNameKeepsTheOtherFile) {
  const fs::path precious = dir_ / "precious.txt";
  std::ofstream(precious) << "keep";
  fs::create_directories(dir_ / "pictures");
  const fs::path link = dir_ / "pictures" / "frame.png";
  fs::create_hard_link(precious, link);
  std::string error;
  ASSERT_TRUE(towerrender::WritePng(link.string(), Image(4, 4, {10, 20, 30, 255}), &error)) << error;
  std::ifstream kept(precious);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
  Image back;
  EXPECT_TRUE(towerrender::ReadPng(link.string(), &back, &error)) << error;
}

// The picture folder on a 64 KB file system: the first picture that does not fit fails with
// the system's reason, and leaves nothing cut short; the old file of that name stays whole.
TEST_F(PictureSheets, FullDiskFailsWithTheReasonAndLeavesNoCutPicture) {
  ASSERT_EQ(::geteuid(), 0u) << "mounting the small file system needs root (CI runs as root)";
  const fs::path pictures = dir_ / "pictures";
  fs::create_directories(pictures);
  ASSERT_EQ(::mount("tmpfs", pictures.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
  // Noise does not compress: each picture takes about 48 KB.
  Image noise(128, 128);
  unsigned seed = 1;
  for (auto& byte : noise.rgba) byte = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
  std::string error;
  const bool first = towerrender::WritePng((pictures / "a.png").string(), noise, &error);
  const bool second = towerrender::WritePng((pictures / "b.png").string(), noise, &error);
  const bool over = towerrender::WritePng((pictures / "a.png").string(), noise, &error);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(pictures)) names.push_back(entry.path().filename());
  Image back;
  std::string readError;
  const bool whole = towerrender::ReadPng((pictures / "a.png").string(), &back, &readError);
  ::umount2(pictures.c_str(), MNT_DETACH);
  EXPECT_TRUE(first) << error;
  EXPECT_FALSE(second);
  EXPECT_FALSE(over);
  EXPECT_THAT(error, testing::HasSubstr("No space left on device"));
  EXPECT_THAT(names, testing::ElementsAre("a.png")) << "no cut picture, no temporary";
  EXPECT_TRUE(whole) << readError;
}

}  // namespace
