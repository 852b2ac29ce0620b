// One save file format on every platform. The files in saves/ were written by the Windows
// x86 build, the Linux x86-64 build and the Linux aarch64 build (under the user-mode
// emulator), each with `towerhost --towers 3 --frames 30` and the tower's or the beacon's
// plug-in; every preset loads all of them. A tower's block holds its rotor matrix, whose last
// bits are the writer's routine set's (a -0 for a +0, a 3e-8 for a 0), and a beacon's its
// frame count: loaded and saved with no frame between, each file gives back its own bytes
// here, whichever platform wrote it, though the load draws each actor once with this
// platform's routines.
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

// Each platform's file, loaded here and saved back: its own bytes, in the layout this build
// writes for the same scene.
TEST(SaveAcrossPlatforms, FilesOfEveryPlatformSaveBackByteForByte) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.plugin);
    TempDir written;
    const testsupport::ChildResult scene = Towerhost(
        {"--plugin", kind.plugin, "--towers", "3", "--frames", "30", "--out", written.File("out")});
    ASSERT_EQ(scene.Status(), 0) << scene.Describe();
    const std::string layout = Layout(ReadFile(written.File("out") + "/towers.sav"));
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
      EXPECT_TRUE(saved == original) << "the file saved back differs from the one loaded";
    }
  }
}

}  // namespace
