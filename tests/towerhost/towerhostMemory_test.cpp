// towerhost when memory runs short or a session runs long: a load or a picture that the
// memory cannot hold fails cleanly and keeps what stood, and a long session with pictures
// stays at the size of a short one.
//
// These need the process's own memory behaviour (an address-space limit, the peak resident
// size), which the sanitizers and the emulator change: their presets leave them out by the
// label memory_limits.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "ChildProcess.h"
#include "saveFile.h"

namespace fs = std::filesystem;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class TowerhostMemory : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) /
           ("towerhost-memory-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  testsupport::ChildResult Run(std::vector<std::string> args, const testsupport::ChildOptions& options = {}) {
    args.insert(args.begin(), {TOWERHOST_PROGRAM, "--out", (dir_ / "out").string()});
    return testsupport::RunChild(args, options);
  }
  fs::path Script(const std::string& lines) const {
    std::ofstream(dir_ / "session.txt") << lines;
    return dir_ / "session.txt";
  }

  fs::path dir_;
};

// A scene of 100000 towers under address limits that run out while towers are made, in the
// plug-in's allocations, the actor library's or the model library's: however it runs out,
// the run names it, out of memory, and ends cleanly, never as a tower that "could not be
// created" for a reason said to be above.
TEST_F(TowerhostMemory, MemoryRunningOutWhileTowersAreMadeIsNamed) {
  for (unsigned long long mib : {60, 80}) {
    testsupport::ChildOptions options;
    options.addressLimit = mib << 20;
    const auto r = Run({"--towers", "100000", "--frames", "1"}, options);
    EXPECT_EQ(r.Status(), 1) << mib << " MiB\n" << r.Describe();
    EXPECT_TRUE(Has(r.err, "towerhost: out of memory: the run stopped, the files of the output folder stay as they "
                           "were\n"))
        << mib << " MiB\n" << r.Describe();
    EXPECT_FALSE(Has(r.err, "could not create")) << mib << " MiB\n" << r.Describe();
    EXPECT_TRUE(Has(r.out, "kivMemLeak: no leaks")) << mib << " MiB\n" << r.Describe();
  }
}

// A save of a million towers, loaded beside two under a 400 MB address limit: the load
// fails with a message, the two towers stay, the session goes on.
TEST_F(TowerhostMemory, LoadThatMemoryCannotHoldKeepsEveryTower) {
  const fs::path one = dir_ / "one.sav";
  testsupport::ChildResult r = Run({"--towers", "1", "--script", Script("save " + one.string() + "\n").string()});
  ASSERT_EQ(r.Status(), 0) << r.Describe();
  std::ifstream in(one, std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  // The header (magic, version, the kind's length, "acttower", the count, one size), then
  // the tower's block.
  ASSERT_EQ(bytes.size(), 28u + 116u);
  const std::string block = bytes.substr(28);
  {
    towerhost::SaveFile save;
    save.kind = "acttower";
    save.blocks.assign(towerhost::kMaxTowers, std::vector<uint8_t>(block.begin(), block.end()));
    std::string error;
    ASSERT_TRUE(towerhost::WriteFileBytes((dir_ / "big.sav").string(), towerhost::EncodeSaveFile(save), &error))
        << error;
  }
  testsupport::ChildOptions limited;
  limited.addressLimit = 400ull << 20;
  r = Run({"--towers", "2", "--script", Script("load " + (dir_ / "big.sav").string() + "\nshow\n").string()}, limited);
  EXPECT_EQ(r.Status(), 1) << r.Describe();
  EXPECT_TRUE(Has(r.out, "error: cannot load")) << r.Describe();
  EXPECT_TRUE(Has(r.out, "every tower stays as it was")) << r.Describe();
  EXPECT_TRUE(Has(r.out, ", 2 towers")) << r.Describe();
  EXPECT_TRUE(Has(r.out, "kivMemLeak: no leaks")) << r.Describe();
}

// The default scene reads its save back into new towers while the saved ones live, as a
// load does: under a limit that holds one set and not two, the run fails with the load's
// words, the save written and the settings not.
TEST_F(TowerhostMemory, DefaultScenesReloadThatMemoryCannotHoldIsTheLoads) {
  testsupport::ChildOptions limited;
  limited.addressLimit = 64ull << 20;
  const auto r = Run({"--towers", "20000", "--frames", "3"}, limited);
  EXPECT_EQ(r.Status(), 1) << r.Describe();
  EXPECT_TRUE(Has(r.err, "towerhost: cannot load '" + (dir_ / "out" / "towers.sav").string() +
                             "': not enough memory for 20000 new towers beside the 20000 there\n"))
      << r.Describe();
  EXPECT_TRUE(fs::exists(dir_ / "out" / "towers.sav")) << r.Describe();
  EXPECT_FALSE(fs::exists(dir_ / "out" / "acttower.settings")) << r.Describe();
  EXPECT_TRUE(Has(r.out, "kivMemLeak: no leaks")) << r.Describe();
}

// Pictures larger than the memory allows stop the pictures, not the scene: the save and the
// settings are written, and the run fails with the reason.
TEST_F(TowerhostMemory, PicturesMemoryCannotHoldStopOnlyThePictures) {
  testsupport::ChildOptions limited;
  limited.addressLimit = 1300ull << 20;
  const testsupport::ChildResult r =
      Run({"--towers", "1", "--frames", "2", "--png", (dir_ / "pictures").string(), "--size", "4096x4096"}, limited);
  EXPECT_EQ(r.Status(), 1) << r.Describe();
  EXPECT_TRUE(Has(r.err, "towerhost: --png: ")) << r.Describe();
  EXPECT_TRUE(fs::exists(dir_ / "out" / "towers.sav")) << r.Describe();
  EXPECT_TRUE(fs::exists(dir_ / "out" / "acttower.settings")) << r.Describe();
}

// Room for the context but not for the framebuffers of the largest pictures: the driver
// refuses their storage, and the reason is the memory, not a framebuffer said to be
// incomplete. Only the pictures stop.
TEST_F(TowerhostMemory, FramebuffersMemoryCannotHoldAreNamedAsSuch) {
  for (unsigned long long mib : {1800, 2500}) {
    fs::remove_all(dir_ / "out");
    testsupport::ChildOptions limited;
    limited.addressLimit = mib << 20;
    const testsupport::ChildResult r =
        Run({"--towers", "1", "--frames", "2", "--png", (dir_ / "pictures").string(), "--size", "8192x8192"}, limited);
    EXPECT_EQ(r.Status(), 1) << mib << " MiB\n" << r.Describe();
    EXPECT_TRUE(Has(r.err, "towerhost: --png: no pictures, the scene runs without them: out of memory for the "
                           "8192x8192 framebuffers"))
        << mib << " MiB\n" << r.Describe();
    EXPECT_TRUE(fs::exists(dir_ / "out" / "towers.sav")) << mib << " MiB\n" << r.Describe();
  }
}

// Address limits where the software driver would crash creating its context or compiling
// its first shaders, or, with fewer cores, just make one: whatever the driver would do, the
// renderer refuses to start with less than 1 GB free, and only the pictures stop.
TEST_F(TowerhostMemory, RendererWithoutRoomForItsContextStopsOnlyThePictures) {
  for (unsigned long long mb = 500; mb <= 620; mb += 10) {
    SCOPED_TRACE(testing::Message() << "address limit " << mb << " MB");
    fs::remove_all(dir_ / "out");
    fs::remove_all(dir_ / "pictures");
    testsupport::ChildOptions limited;
    limited.addressLimit = mb * 1000000;
    const testsupport::ChildResult r =
        Run({"--towers", "2", "--frames", "2", "--png", (dir_ / "pictures").string(), "--size", "32x32"}, limited);
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(r.exitCode, 1) << r.Describe();
    EXPECT_TRUE(Has(r.err, "towerhost: --png: no pictures, the scene runs without them: not enough memory for a "
                           "rendering context"))
        << r.Describe();
    EXPECT_FALSE(fs::exists(dir_ / "pictures" / "frame_00000.png")) << r.Describe();
    EXPECT_TRUE(fs::exists(dir_ / "out" / "towers.sav")) << r.Describe();
    EXPECT_TRUE(fs::exists(dir_ / "out" / "acttower.settings")) << r.Describe();
    EXPECT_TRUE(Has(r.out, "parameters of 'acttower'")) << r.Describe();
  }
}

// Rounds of spawning 50 towers, a frame drawn and written, and the towers removed: 200
// rounds peak within 10% of 20. The allocator hands a new tower the addresses of the ones
// just removed, so meshes kept for models that no longer exist barely show in the resident
// size: the vertex arrays the renderer holds, one per mesh, are counted too, and at no
// moment may it hold more than the frame being drawn and the one before need.
TEST_F(TowerhostMemory, LongSessionWithPicturesStaysFlat) {
  constexpr int kTowers = 50;
  struct Peak {
    long residentKb;
    long vertexArrays;
  };
  auto peak = [&](int rounds) {
    std::string lines;
    int next = 1;
    for (int r = 0; r < rounds; ++r) {
      for (int i = 0; i < kTowers; ++i) lines += "spawn\n";
      lines += "step\n";
      for (int i = 0; i < kTowers; ++i) lines += "remove " + std::to_string(next++) + "\n";
    }
    fs::remove_all(dir_ / "out");
    fs::remove_all(dir_ / "pictures");
    const fs::path report = dir_ / "vertex-arrays.txt";
    fs::remove(report);
    testsupport::ChildOptions probed;
    probed.setEnv = {std::string("LD_PRELOAD=") + GL_OBJECT_PROBE, "TOWER_GL_PROBE_REPORT=" + report.string()};
    const testsupport::ChildResult r = Run({"--towers", "1", "--script", Script(lines).string(), "--png",
                                            (dir_ / "pictures").string(), "--png-every", "1", "--size", "64x36"},
                                           probed);
    EXPECT_EQ(r.Status(), 0) << r.Describe().substr(0, 4000);
    long vertexArrays = -1;
    std::ifstream(report) >> vertexArrays;
    return Peak{r.maxResidentKb, vertexArrays};
  };
  const Peak shortRun = peak(20), longRun = peak(200);
  ASSERT_GT(shortRun.residentKb, 0);
  EXPECT_LE(longRun.residentKb, shortRun.residentKb + shortRun.residentKb / 10)
      << "peak resident size: " << shortRun.residentKb << " KB after 20 rounds, " << longRun.residentKb
      << " KB after 200";
  // A frame draws two models per tower (the first tower stays); the renderer's own vertex
  // array comes on top.
  constexpr long kFrameMeshes = 2 * (kTowers + 1);
  for (const Peak& run : {shortRun, longRun}) {
    EXPECT_GT(run.vertexArrays, 0) << "no count from the probe";
    EXPECT_LE(run.vertexArrays, 2 * kFrameMeshes + 1) << "vertex arrays held at once";
  }
  std::printf("peak resident size: %ld KB after 20 rounds, %ld KB after 200; vertex arrays held: %ld and %ld\n",
              shortRun.residentKb, longRun.residentKb, shortRun.vertexArrays, longRun.vertexArrays);
}

}  // namespace
