// One save file format on every platform. The files in saves/ were written by the Windows
// x86 build, the Linux x86-64 build and the Linux aarch64 build (under the user-mode
// emulator), each with `towerhost --towers 3 --frames 30` and the tower's or the beacon's
// plug-in; every preset loads all of them. Each loads here with the state it holds: the load
// itself refuses an actor that does not give its block back byte for byte, before anything
// else is called on it. The load then draws each actor once, as the next frame would, which
// recomputes its matrices with this platform's routine set, whose last bits differ between
// sets (a -0 for a +0, a 3e-8 for a 0), and advances a beacon's count; so the files of every
// platform, loaded and saved again here, must come out the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"

namespace {

struct Kind {
  const char* plugin;
  const char* files[3];
};

const Kind kKinds[] = {
    {TOWER_PLUGIN, {"towers-windows-x86.sav", "towers-linux-x86_64.sav", "towers-linux-aarch64.sav"}},
    {BEACON_PLUGIN, {"beacons-windows-x86.sav", "beacons-linux-x86_64.sav", "beacons-linux-aarch64.sav"}},
};

std::string Saved(const char* file) { return std::string(ACTTOWER_SOURCE_DIR) + "/tests/towerhost/saves/" + file; }

testsupport::ChildResult Towerhost(std::vector<std::string> args) {
  args.insert(args.begin(), TOWERHOST_PROGRAM);
  return testsupport::RunChild(args);
}

uint32_t U32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return v;
}

// Everything of a file but its data blocks: magic, version, kind, count, block sizes.
std::string Layout(const std::string& bytes) {
  const size_t kind = U32(bytes, 8), count = U32(bytes, 12 + kind);
  return bytes.substr(0, 16 + kind + 4 * count);
}

// Each platform's file, loaded here and saved back: the same bytes whichever platform wrote
// it (the draw after the load recomputes what the platforms' routine sets leave in their last
// bits), in the layout this build writes for the same scene.
TEST(SaveAcrossPlatforms, FilesOfEveryPlatformLoadWithTheirState) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.plugin);
    TempDir written;
    const testsupport::ChildResult scene = Towerhost(
        {"--plugin", kind.plugin, "--towers", "3", "--frames", "30", "--out", written.File("out")});
    ASSERT_EQ(scene.Status(), 0) << scene.Describe();
    const std::string layout = Layout(ReadFile(written.File("out") + "/towers.sav"));
    std::string first;
    for (const char* file : kind.files) {
      SCOPED_TRACE(file);
      TempDir dir;
      const std::string again = dir.File("again.sav"), script = dir.File("script.txt");
      WriteFile(script, "load " + Saved(file) + "\nsave " + again + "\nquit\n");
      const testsupport::ChildResult run = Towerhost({"--plugin", kind.plugin, "--towers", "1", "--frames", "1",
                                                      "--out", dir.File("out"), "--script", script});
      ASSERT_EQ(run.Status(), 0) << run.Describe();
      EXPECT_NE(run.out.find("loaded 3 "), std::string::npos) << run.Describe();
      const std::string original = ReadFile(Saved(file)), saved = ReadFile(again);
      ASSERT_GT(original.size(), 16u);
      EXPECT_EQ(Layout(original), layout) << "this build writes another layout";
      EXPECT_EQ(Layout(saved), layout);
      if (first.empty()) first = saved;
      else EXPECT_EQ(saved, first) << "the platforms' files load as different states";
    }
  }
}

}  // namespace
