// The tower's committed models: what the generator makes now, and loadable with the
// tags, counts and looks that the tower and the renderer rely on.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"
#include "rxModel.h"

namespace {

// Folder of the committed models; every path the tests read is built on it, and the generator's
// output is compared file by file with what lies here.
const std::string kData = ACTTOWER_DATA_DIR;
const std::vector<std::string> kFiles = {"tower.gltf",       "tower_1.gltf",       "tower_2.gltf",
                                         "tower_rotor.gltf", "tower_rotor_1.gltf", "tower_rotor_2.gltf"};

// Level("tower", 0) gives kData + "/tower.gltf" and Level("tower", 2) gives kData +
// "/tower_2.gltf", the same names as kFiles.
std::string Level(const char* name, int level) {
  return kData + "/" + name + (level > 0 ? "_" + std::to_string(level) : "") + ".gltf";
}

// Owns one loaded model for a scope. A failed load is only an EXPECT, so the test goes on with
// whatever handle the load left; the destructor still passes the handle's address to DestroyModel.
struct Loaded {
  explicit Loaded(const std::string& path) { EXPECT_EQ(kivQModel_LoadModel(path.c_str(), &handle), S_OK) << path; }
  ~Loaded() { kivQModel_DestroyModel(&handle); }
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;
  // The mesh starts zeroed, so if GetMesh fills nothing the counts read as zero.
  kivQModelMesh Mesh() const {
    kivQModelMesh mesh{};
    kivQModel_GetMesh(handle, &mesh);
    return mesh;
  }
  void* handle = nullptr;
};

// Runs the generator into an empty temporary folder; the folder must then hold exactly the six
// names of kFiles, compared as a sorted list, and each must match the committed file byte for
// byte.
TEST(TowerModels, CommittedFilesAreWhatTheGeneratorMakes) {
  TempDir out;
  const testsupport::ChildResult generator = testsupport::RunChild({TOWERMODELS_PROGRAM, out.Path().string()});
  ASSERT_EQ(generator.Status(), 0) << generator.Describe();
  std::vector<std::string> sorted = kFiles;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(out.Entries(), sorted);
  for (const std::string& file : kFiles) {
    const std::string committed = ReadFile(kData + "/" + file);
    // An empty read stands for a file that is not in data/, and stops the test before the
    // comparison.
    ASSERT_FALSE(committed.empty()) << file << " is not committed";
    // EXPECT_TRUE on == keeps the two whole file texts out of the failure message, which EXPECT_EQ
    // would print.
    EXPECT_TRUE(ReadFile(out.File(file)) == committed)
        << file << " differs from the generator's output; rebuild the target tower-models and commit data/";
  }
}

// The beacon example's models, made by the generator's --beacon mode.
TEST(TowerModels, CommittedBeaconFilesAreWhatTheBeaconModeMakes) {
  TempDir out;
  const testsupport::ChildResult generator =
      testsupport::RunChild({TOWERMODELS_PROGRAM, "--beacon", out.Path().string()});
  ASSERT_EQ(generator.Status(), 0) << generator.Describe();
  EXPECT_EQ(out.Entries(), (std::vector<std::string>{"beacon.gltf", "beacon_1.gltf"}));
  for (const char* file : {"beacon.gltf", "beacon_1.gltf"}) {
    const std::string committed = ReadFile(kData + "/" + file);
    ASSERT_FALSE(committed.empty()) << file << " is not committed";
    EXPECT_TRUE(ReadFile(out.File(file)) == committed)
        << file << " differs from the generator's output; rebuild the target tower-models and commit data/";
  }
}

TEST(TowerModels, BeaconStandsOnTheGroundAndItsFarLevelIsCoarser) {
  Loaded near(Level("beacon", 0)), far(Level("beacon", 1));
  const kivQModelMesh a = near.Mesh(), b = far.Mesh();
  // The far level must have under a third of the near triangles: with 300 near, the far level may
  // have at most 99.
  EXPECT_LT(b.triangleCount * 3, a.triangleCount);
  int tag = -1;
  // FindTag gives a negative result for a tag that is not there.
  EXPECT_LT(kivQModel_FindTag(near.handle, "tag_rotor", &tag), 0) << "the beacon has no tags";
  for (const kivQModelMesh& mesh : {a, b}) {
    // Index 3 * v + 1 is the height of vertex v in the packed x, y, z positions; the lowest must
    // be exactly 0 and the highest exactly 6.5.
    float low = 1e9f, high = -1e9f;
    for (uint32_t v = 0; v < mesh.vertexCount; ++v) {
      low = std::min(low, mesh.positions[3 * v + 1]);
      high = std::max(high, mesh.positions[3 * v + 1]);
    }
    EXPECT_EQ(low, 0.0f);
    EXPECT_EQ(high, 6.5f);
  }
}

// A mode without its folder, or an option the generator does not know, writes nothing.
TEST(TowerModels, RefusesAModeWithoutAFolderAndUnknownOptions) {
  // Each case pairs the arguments with the text standard error must begin with.
  const struct {
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {{"--beacon"}, "towermodels: one folder expected\n"},
      {{"--beacon", "a", "b"}, "towermodels: one folder expected\n"},
      {{"--flag", "x"}, "towermodels: unknown option '--flag' (see --help)\n"},
      {{"-x"}, "towermodels: unknown option '-x' (see --help)\n"},
      {{"--beacon", "-x"}, "towermodels: unknown option '-x' (see --help)\n"},
      {{"x", "--beacon", "y"}, "towermodels: one folder expected\n"},
  };
  // Every case must exit with status 2; rfind(said, 0) == 0 holds only when the error text starts
  // with said, and the usage text must follow somewhere after it.
  for (const auto& c : cases) {
    std::vector<std::string> command{TOWERMODELS_PROGRAM};
    command.insert(command.end(), c.args.begin(), c.args.end());
    const testsupport::ChildResult generator = testsupport::RunChild(command);
    EXPECT_EQ(generator.Status(), 2) << c.args[0];
    EXPECT_EQ(generator.err.rfind(c.said, 0), 0u) << c.args[0] << "\n" << generator.err;
    EXPECT_NE(generator.err.find("Usage: towermodels"), std::string::npos) << c.args[0];
  }
}

// A folder that is not there is named once, on a line of its own, before anything is tried.
TEST(TowerModels, UnwritableFolderIsSaidLineByLine) {
  TempDir dir;
  const std::string missing = dir.File("missing");
  // The folder is never made, so the run must end with status 1, exactly one error line naming it,
  // and nothing on standard output.
  const testsupport::ChildResult generator = testsupport::RunChild({TOWERMODELS_PROGRAM, "--beacon", missing});
  EXPECT_EQ(generator.Status(), 1) << generator.Describe();
  EXPECT_EQ(generator.err, "towermodels: no folder '" + missing + "': No such file or directory\n")
      << generator.Describe();
  EXPECT_EQ(generator.out, "") << generator.Describe();
}

// The names of the files written are the generator's output: losing them fails the run with
// the system's reason.
TEST(TowerModels, LostStandardOutputFailsTheRun) {
  TempDir dir;
  const struct {
    std::vector<std::string> args;
    bool close;
    const char* reason;
  } cases[] = {
      {{"--help"}, false, "No space left on device"},
      {{"--beacon", dir.Path().string()}, false, "No space left on device"},
      {{dir.Path().string()}, true, "Bad file descriptor"},
  };
  // /dev/full makes every write fail with "No space left on device", and a closed standard output
  // fails with "Bad file descriptor"; even --help must then exit with 1.
  for (const auto& c : cases) {
    std::vector<std::string> command{TOWERMODELS_PROGRAM};
    command.insert(command.end(), c.args.begin(), c.args.end());
    testsupport::ChildOptions options;
    options.closeStdout = c.close;
    if (!c.close) options.stdoutFile = "/dev/full";
    const testsupport::ChildResult generator = testsupport::RunChild(command, options);
    EXPECT_EQ(generator.Status(), 1) << c.args[0] << "\n" << generator.Describe();
    EXPECT_NE(generator.err.find(std::string("towermodels: cannot write standard output: ") + c.reason + "\n"),
              std::string::npos)
        << c.args[0] << "\n" << generator.Describe();
  }
}

TEST(TowerModels, TowerLevelsCarryTheRotorTagAtTheTopOfTheHead) {
  // Starts at the largest DWORD so level 0 passes, then each level must have fewer triangles than
  // the one before.
  DWORD previous = ~0u;
  for (int level = 0; level < 3; ++level) {
    SCOPED_TRACE(level);
    Loaded tower(Level("tower", level));
    int count = 0, index = -1;
    kivQModel_GetTagCount(tower.handle, &count);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(kivQModel_FindTag(tower.handle, "tag_rotor", &index), S_OK);
    kivQModelTagInfo tag;
    ASSERT_EQ(kivQModel_GetTag(tower.handle, index, &tag), S_OK);
    std::array<float, 3> lo, hi;
    // Index 1 of the box corners is the height: the tower's lowest point must be 0.
    kivQModel_GetInstBoxI(tower.handle, lo.data(), hi.data());
    EXPECT_EQ(lo[1], 0.0f) << "stands on its origin";
    // Elements 12 to 14 of the placement are read as the tag's position: centred at x and z, at
    // the height of the box's top.
    EXPECT_EQ(tag.placement[13], hi[1]) << "the tag sits on the top of the head";
    EXPECT_EQ(tag.placement[12], 0.0f);
    EXPECT_EQ(tag.placement[14], 0.0f);
    DWORD vertices = 0, triangles = 0;
    kivQModel_GetModelInfo(tower.handle, &vertices, &triangles);
    EXPECT_LT(triangles, previous) << "each level is coarser";
    previous = triangles;
  }
}

TEST(TowerModels, RotorLevelsHaveNoTagsAndGetCoarser) {
  DWORD previous = ~0u;
  for (int level = 0; level < 3; ++level) {
    SCOPED_TRACE(level);
    Loaded rotor(Level("tower_rotor", level));
    int count = -1;
    kivQModel_GetTagCount(rotor.handle, &count);
    EXPECT_EQ(count, 0);
    DWORD vertices = 0, triangles = 0;
    kivQModel_GetModelInfo(rotor.handle, &vertices, &triangles);
    EXPECT_LT(triangles, previous);
    previous = triangles;
    std::array<float, 3> lo, hi;
    kivQModel_GetInstBoxI(rotor.handle, lo.data(), hi.data());
    // Width along x above 5 units.
    EXPECT_GT(hi[0] - lo[0], 5.0f) << "blades reach well past the head";
  }
}

TEST(TowerModels, FarLevelIsMuchCoarserAndColoursTellBodyFromRotor) {
  for (const char* name : {"tower", "tower_rotor"}) {
    Loaded fine(Level(name, 0)), coarse(Level(name, 2));
    // Level 2 may have at most a third of level 0's triangles, for the body and for the rotor.
    EXPECT_LE(coarse.Mesh().triangleCount * 3, fine.Mesh().triangleCount) << name;
  }
  Loaded tower(Level("tower", 0)), rotor(Level("tower_rotor", 0));
  const kivQModelMesh a = tower.Mesh(), b = rotor.Mesh();
  float distance = 0;
  // Squared distance between the two meshes' first three colour values; its root must exceed 0.5.
  for (int c = 0; c < 3; ++c) distance += (a.color[c] - b.color[c]) * (a.color[c] - b.color[c]);
  EXPECT_GT(std::sqrt(distance), 0.5f);
  for (const kivQModelMesh& mesh : {a, b})
    for (uint32_t v = 0; v < mesh.vertexCount; ++v) {
      const float* n = mesh.normals + 3 * v;
      // Every normal of both meshes must be of unit length within 1e-3; ASSERT stops at the first
      // vertex that is not.
      ASSERT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0f, 1e-3f) << "vertex " << v;
    }
}

}  // namespace
