// towerhost run as a program: the default scene, its failures, and console sessions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "actTowerVersion.h"
#include "TempDir.h"
#include "Unprivileged.h"
#include "kivFileOut.h"
#include "kivQModule.h"
#include "outputFolder.h"
#include "saveFile.h"

namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

Args operator+(Args a, const Args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Result {
  int status;  // exit code, or 128 + signal
  std::string output;  // standard output and error together
};

class Towerhost : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) /
           ("towerhost-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }

  // Runs towerhost with `args`, bounded by the runner's time limit so a hang fails the test
  // instead of holding it. With `stdoutTo`, standard output goes there and only standard
  // error is captured. `env` adds "NAME=VALUE" settings to the environment.
  Result Run(Args args, const std::string& input = {}, const std::string& stdoutTo = {},
             const std::string& workDir = {}, const std::vector<std::string>& env = {}) {
    testsupport::ChildOptions options;
    options.setEnv = env;
    options.stdinFile = (dir_ / "stdin.txt").string();
    options.stdoutFile = stdoutTo;
    options.workDir = workDir;
    options.mergeOutput = stdoutTo.empty();
    std::ofstream(options.stdinFile) << input;
    args.insert(args.begin(), TOWERHOST_PROGRAM);
    const testsupport::ChildResult child = testsupport::RunChild(args, options);
    return Result{child.Status(), child.error + child.out + child.err};
  }

  Args Out() const { return {"--out", (dir_ / "out").string()}; }

  fs::path dir_;
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

TEST_F(Towerhost, DefaultSceneRunsSavesReloadsAndEndsWithoutLeaks) {
  const Result r = Run(Args{"--towers", "3", "--frames", "60"} + Out());
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "part 0: Tower (0, -1)")) << r.output;
  EXPECT_TRUE(Has(r.output, "part 1: Rotor (1, -1)"));
  EXPECT_TRUE(Has(r.output, "sound: laser_fire.wav"));
  EXPECT_TRUE(Has(r.output, "Creating object: 'acttower'"));
  EXPECT_TRUE(Has(r.output, "reloaded 3 new towers")) << r.output;
  EXPECT_TRUE(Has(r.output, "state identical"));
  EXPECT_TRUE(Has(r.output, "frames = 60"));
  EXPECT_TRUE(Has(r.output, "\nparameters of 'acttower':\n")) << r.output;
  EXPECT_TRUE(Has(r.output, "tower level  box min")) << r.output;
  EXPECT_TRUE(Has(r.output, "  rotor draws\n")) << r.output;
  // The tracker's report is the last thing said.
  const std::string tail = r.output.substr(r.output.find_last_not_of(" \n") - 19);
  EXPECT_TRUE(Has(tail, "kivMemLeak: no leaks")) << r.output;

  // The camera's path carries every tower through all three levels.
  for (int tower = 0; tower < 3; ++tower)
    EXPECT_TRUE(Has(r.output, "tower " + std::to_string(tower) + " was drawn at levels 0 1 2")) << r.output;

  const fs::path out = dir_ / "out";
  EXPECT_TRUE(fs::is_regular_file(out / "towers.sav"));
  std::ifstream settings(out / "acttower.settings");
  std::string first, module;
  std::getline(settings, first);
  std::getline(settings, module);
  EXPECT_EQ(first, "// *** Module autosave ***");
  EXPECT_TRUE(Has(module, "actTower tower actor")) << module;
  int backups = 0;
  for (const auto& entry : fs::directory_iterator(out))
    if (entry.path().filename().string().rfind("acttower.settings.", 0) == 0) ++backups;
  EXPECT_EQ(backups, 0) << "a first run has no previous settings to back up";
}

TEST_F(Towerhost, BackupHoldsThePreviousRunsSettings) {
  ASSERT_EQ(Run(Args{"--towers", "1", "--frames", "2"} + Out()).status, 0);
  const Result r = Run(Args{"--towers", "2", "--frames", "2"} + Out());
  ASSERT_EQ(r.status, 0) << r.output;
  const fs::path out = dir_ / "out";
  std::vector<fs::path> backups;
  for (const auto& entry : fs::directory_iterator(out))
    if (entry.path().filename().string().rfind("acttower.settings.", 0) == 0) backups.push_back(entry.path());
  ASSERT_EQ(backups.size(), 1u);
  auto read = [](const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  EXPECT_TRUE(Has(read(backups[0]), "\ntowers = 1")) << read(backups[0]);
  EXPECT_TRUE(Has(read(out / "acttower.settings"), "\ntowers = 2"));
}

// A settings file that the module cannot hold, or whose previous version could not be
// backed up under a name that fits, is refused right after the class is set up: before any
// tower is made, naming the file. The backup's name is counted at its longest (the time and
// the largest number a second's backup may take): whether a command runs does not depend on
// the clock or on the backups already there.
TEST_F(Towerhost, SettingsFileThatCannotBeKeptIsRefusedBeforeTheScene) {
  // An --out whose settings file name has `length` characters.
  auto outFor = [this](size_t length) {
    const std::string prefix = (dir_ / "").string();
    const size_t settings = std::string("/acttower.settings").size();
    return prefix + std::string(length - prefix.size() - settings, 'o');
  };
  const struct {
    size_t length;
    bool previous;  // a settings file from an earlier run is there to back up
    bool sameSecond;  // and a backup of the second the run is in: the next one is numbered "_2"
    std::string said;  // empty: the run succeeds
  } cases[] = {
      {256, false, false, "is longer than 255 characters"},
      {255, false, false, ""},
      {255, true, false, "its backup name would be longer than 255 characters"},
      {224, true, false, "its backup name would be longer than 255 characters"},
      {223, true, false, ""},
      {223, true, true, ""},
  };
  for (const auto& c : cases) {
    const std::string out = outFor(c.length);
    const std::string settings = out + "/acttower.settings";
    ASSERT_EQ(settings.size(), c.length);
    fs::remove_all(out);
    if (c.previous) {
      fs::create_directories(out);
      std::ofstream(settings) << "// *** Module autosave ***";
    }
    // The backups of this second and of the minute after it, whenever the run comes.
    for (time_t at = std::time(nullptr), end = at + 60; c.sameSecond && at < end; ++at) {
      std::tm local{};
      localtime_r(&at, &local);
      const kivLocalTime t{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                           local.tm_sec};
      char backup[256];
      ASSERT_TRUE(kivSettings_BackupName(settings.c_str(), t, backup, sizeof backup));
      std::ofstream(backup) << "// an earlier backup";
    }
    const Result r = Run({"--towers", "1", "--frames", "2", "--out", out});
    if (c.said.empty()) {
      EXPECT_EQ(r.status, 0) << c.length << "\n" << r.output;
      continue;
    }
    EXPECT_EQ(r.status, 1) << c.length << "\n" << r.output;
    EXPECT_TRUE(Has(r.output, "towerhost: the settings file '" + settings + "' ")) << r.output;
    EXPECT_TRUE(Has(r.output, c.said)) << r.output;
    EXPECT_FALSE(Has(r.output, "Creating object")) << "the scene ran first\n" << r.output;
    // Nothing was made: neither the folder nor its lock file.
    EXPECT_EQ(fs::exists(out), c.previous);
    EXPECT_FALSE(fs::exists(out + "/towerhost.lock"));
    EXPECT_TRUE(Has(r.output, "kivMemLeak: no leaks")) << r.output;
  }
}

TEST_F(Towerhost, HelpAndBadCommandLines) {
  Result r = Run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Has(r.output, "--towers N"));
  // It runs any actor plug-in; the tower is the default one.
  EXPECT_TRUE(Has(r.output, "Loads an actor plug-in (the tower unless --plugin names another)")) << r.output;
  EXPECT_FALSE(Has(r.output, "the tower plug-in")) << r.output;
  r = Run({"--frames", "0"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(Has(r.output, "towerhost: --frames needs a whole number")) << r.output;
  r = Run({"--what"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(Has(r.output, "unknown option '--what'"));
}

TEST_F(Towerhost, RefusesModulesItCannotUse) {
  const struct {
    std::string module;
    std::string message;
  } cases[] = {
      {(dir_ / "missing.so").string(), "cannot load the plug-in: cannot open '" + (dir_ / "missing.so").string() +
                                           "': No such file or directory"},
      {dir_.string(), "cannot load the plug-in: '" + dir_.string() + "' is a directory, not a regular file"},
      {FAKE_VERSION_MODULE, "another SDK layout: the SDK version is " + std::to_string(KIV_SDK_VERSION + 1) +
                                " in the module, " + std::to_string(KIV_SDK_VERSION) + " in this host"},
      {FAKE_OTHER_ABI_MODULE, "the plug-in '" FAKE_OTHER_ABI_MODULE
                              "' speaks the MSVC C++ ABI, this host the Itanium one; refusing it\n"},
      {FAKE_SIZE_MODULE, "another SDK layout: sizeof(kivActor) is"},
      {FAKE_NO_FACTORY_MODULE, "exports no CreateObjClass"},
      // Called, a constant would be jumped into.
      {FAKE_DATA_INFO_MODULE, "the plug-in '" FAKE_DATA_INFO_MODULE
                              "' exports GetSdkInfo as data, not as a function; refusing it\n"},
      {FAKE_DATA_FACTORY_MODULE, "the plug-in '" FAKE_DATA_FACTORY_MODULE
                                 "' exports CreateObjClass as data, not as a function; refusing it\n"},
  };
  for (const auto& c : cases) {
    const Result r = Run(Args{"--plugin", c.module} + Out());
    EXPECT_EQ(r.status, 1) << c.module << "\n" << r.output;
    EXPECT_TRUE(Has(r.output, c.message)) << r.output;
  }
}

// A plug-in that throws where the host calls it fails the run with one message naming the
// plug-in and the call, instead of aborting.
TEST_F(Towerhost, APluginThatThrowsFailsTheRun) {
  const struct {
    const char* module;
    const char* message;
  } cases[] = {
      {FAKE_THROW1_MODULE, "' failed: GetSdkInfo threw an exception: no description today\n"},
      {FAKE_THROW2_MODULE, "' failed: CreateObjClass threw an exception: no class today\n"},
      {FAKE_THROW3_MODULE, "' failed: CreateObjClass threw something that is not a std::exception\n"},
      {FAKE_THROW4_MODULE, "' failed: an actor's Update threw an exception: no update today\n"},
      // exit() in a call would otherwise end the run with its status, 0 here.
      {FAKE_EXITS_MODULE, "' ended the process (exit 0) during an actor's Update\n"},
  };
  for (const auto& c : cases) {
    const Result r = Run(Args{"--plugin", c.module, "--towers", "1", "--frames", "2"} + Out());
    EXPECT_EQ(r.status, 1) << c.module << "\n" << r.output;
    EXPECT_TRUE(Has(r.output, std::string("towerhost: the plug-in '") + c.module + c.message)) << r.output;
  }
}

// Whatever a plug-in does wrong where the host calls it fails the run with one message that
// names the plug-in and what it did: never a signal, a run that reports success, or a
// reason that is not the true one. A throw out of a destructor cannot be caught: the process
// aborts, after the same message.
TEST_F(Towerhost, APluginsFaultsFailTheRunNamingThePlugin) {
  const std::string plugin = std::string("towerhost: the plug-in '") + FAKE_ACTOR_MODULE + "' ";
  const std::string save = (dir_ / "out" / "towers.sav").string();
  const struct {
    const char* fault;
    int status;
    std::string message;
  } cases[] = {
      {"left-matrix", 1, plugin + "failed: an actor's RenderActor left 1 matrix on the world-matrix stack\n"},
      {"open-push", 1, plugin + "failed: an actor's RenderActor left 1 matrix on the world-matrix stack\n"},
      {"throw-getbox", 1, plugin + "failed: an actor's GetBox threw an exception: no box today\n"},
      {"throw-modelinfo", 1, plugin + "failed: an actor's GetModelInfo threw an exception: no model info today\n"},
      {"throw-setjoint", 1,
       plugin + "failed: an actor's SetPosition or SetJoint threw an exception: no joint today\n"},
      {"throw-destructor", 128 + SIGABRT,
       plugin + "failed: an actor's destructor threw an exception: no destruction today; the process stops\n"},
      {"throw-classdestructor", 128 + SIGABRT,
       plugin + "failed: the class's destructor threw an exception: no class destruction today; the process stops\n"},
      {"nullwhat-destructor", 128 + SIGABRT,
       plugin + "failed: an actor's destructor threw an exception without text; the process stops\n"},
      // The plug-in's words are shown escaped even as the process ends.
      {"nasty-destructor", 128 + SIGABRT,
       plugin + "failed: an actor's destructor threw an exception: A\\x1B[2JB\\xC2\\x9BC\\xFF\\nforged: line; "
       "the process stops\n"},
      {"nan-box", 1, plugin + "failed: an actor's GetBox gave a box that is not a finite number\n"},
      // The towers drawn before it would be lost unseen.
      {"clear-update", 1, plugin + "failed: an actor's Update cleared the host's draw list, which is no plug-in's to clear\n"},
      {"null-sdk", 1, plugin + "returned no SDK record (its GetSdkInfo answered null); refusing it\n"},
      {"extra-pop", 1, plugin + "failed: an actor's RenderActor popped 1 matrix more than it pushed\n"},
      {"nan-matrix", 1,
       plugin + "failed: an actor's RenderActor drew with a matrix that is not a finite number\n"},
      {"param-clash", 1, plugin + "has a parameter named 'towers', one of towerhost's own; refusing it\n"},
      {"short-save", 1,
       "towerhost: cannot save '" + save + "': actor 0's SaveData wrote 52 bytes, not the 60 its GetDataSize "
       "announced\n"},
      // Writes past the block are caught in the guard zone, not in the heap.
      {"overrun-1", 1,
       "towerhost: cannot save '" + save + "': actor 0's SaveData wrote 53 bytes, not the 52 its GetDataSize "
       "announced\n"},
      {"overrun-4k", 1,
       "towerhost: cannot save '" + save + "': actor 0's SaveData wrote 4148 bytes, not the 52 its GetDataSize "
       "announced\n"},
      {"stray-write", 1,
       "towerhost: cannot save '" + save + "': actor 0's SaveData wrote 152 bytes, not the 52 its GetDataSize "
       "announced\n"},
      {"write-before", 1, "towerhost: cannot save '" + save + "': actor 0's SaveData wrote 8 bytes before its block\n"},
      {"long-load", 1,
       "towerhost: cannot load '" + save + "': actor 0's LoadData read 53 bytes, not the 52 of its block\n"},
      // More than a frame's draw list holds: the frame stops, said once, never drawn without them.
      {"draw-flood", 1,
       plugin + "failed: an actor's RenderActor drew past the 4194304 draws a frame's draw list holds\n"},
      // Memory that ran out after files were written says which; it cannot say they stay as
      // they were.
      {"no-memory-params", 1,
       "towerhost: out of memory: the run stopped after writing '" + (dir_ / "out" / "acttower.settings").string() +
           "' and 1 other file; the other files of the output folder stay as they were\n"},
      // The plug-in's own running out of memory stops the run as the host's does.
      {"no-memory-create", 1, "towerhost: out of memory: the run stopped"},
      {"no-memory-update", 1, "towerhost: out of memory: the run stopped"},
  };
  for (const auto& c : cases) {
#if defined(__SANITIZE_ADDRESS__)
    // Five million draws take the address checker past the run's time limit; the case is
    // judged by the other builds.
    if (std::string(c.fault) == "draw-flood") continue;
#endif
    fs::remove_all(dir_ / "out");
    // The second actor's Update clears what the first drew in the frame; the list the save
    // and load find is empty, which a clear takes nothing from.
    const char* towers = std::string(c.fault) == "clear-update" ? "2" : "1";
    const Result r = Run(Args{"--plugin", FAKE_ACTOR_MODULE, "--models", TOWER_MODELS, "--towers", towers,
                              "--frames", "2"} + Out(),
                         {}, {}, {}, {std::string("FAKE_ACTOR=") + c.fault});
    EXPECT_EQ(r.status, c.status) << c.fault << "\n" << r.output;
    EXPECT_TRUE(Has(r.output, c.message)) << c.fault << "\n" << r.output;
    EXPECT_FALSE(Has(r.output, "terminate called")) << c.fault << "\n" << r.output;
    EXPECT_LE(Count(r.output, "rxModel: the draw list"), 1) << c.fault << "\n" << r.output;
    // A refused save writes no file.
    if (Has(c.message, "cannot save")) {
      EXPECT_FALSE(fs::exists(save)) << c.fault;
    }
  }
}

// An actor with no state (a GetDataSize of 0) is saved as blocks of 0 bytes, and a load of
// them creates the actors.
TEST_F(Towerhost, ActorsWithoutStateSaveAndLoad) {
  const std::vector<std::string> noState = {"FAKE_ACTOR=no-state"};
  const std::string save = (dir_ / "out" / "towers.sav").string();
  Result r = Run(Args{"--plugin", FAKE_ACTOR_MODULE, "--towers", "3", "--frames", "2"} + Out(), {}, {}, {}, noState);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "reloaded 3 new actors from " + save + ": state identical (0 bytes each)\n")) << r.output;
  std::ofstream(dir_ / "load.txt") << "load " << save << "\nshow\n";
  r = Run(Args{"--plugin", FAKE_ACTOR_MODULE, "--towers", "1", "--script", (dir_ / "load.txt").string(), "--out",
               (dir_ / "second").string()},
          {}, {}, {}, noState);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "loaded 3 actors from " + save + "\n")) << r.output;
}

// An actor whose drawings match none of its levels (its model a hundred times) drew all the
// same: its line says so, with the table's `-`, never that it was not drawn; a line per
// tower and summed up past the table's rows alike.
TEST_F(Towerhost, DrawingsOfNoLevelAreNotTakenForNone) {
  for (const char* towers : {"2", "101"}) {
    fs::remove_all(dir_ / "out");
    const Result r = Run(Args{"--plugin", FAKE_ACTOR_MODULE, "--models", TOWER_MODELS, "--towers", towers,
                              "--frames", "2"} + Out(),
                         {}, {}, {}, {"FAKE_ACTOR=draw-many"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(Has(r.output, "never drawn")) << r.output;
    EXPECT_TRUE(Has(r.output, towers == std::string("2") ? "actor 1 was drawn at levels -\n"
                                                          : "101 actors were drawn at levels -\n"))
        << r.output;
  }
}

// Every level an actor draws is told apart and named, not only the tower's three.
TEST_F(Towerhost, EveryLevelAnActorDrawsIsShown) {
  const fs::path models = dir_ / "models";
  fs::create_directories(models);
  // Five models of different sizes, as the levels of one actor.
  const char* const sources[] = {"tower.gltf", "tower_1.gltf", "tower_2.gltf", "beacon.gltf", "beacon_1.gltf"};
  const char* const levels[] = {"beacon.gltf", "beacon_1.gltf", "beacon_2.gltf", "beacon_3.gltf", "beacon_4.gltf"};
  for (int i = 0; i < 5; ++i) fs::copy(fs::path(TOWER_MODELS) / sources[i], models / levels[i]);
  const Result r = Run(Args{"--plugin", FAKE_ACTOR_MODULE, "--models", models.string(), "--towers", "1", "--frames",
                            "40"} + Out(),
                       {}, {}, {}, {"FAKE_ACTOR=levels"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "actor 0 was drawn at levels 0 1 2 3 4\n")) << r.output;
  // Frame 0's camera stands farthest: the table shows level 4.
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line) && line.rfind("frame 0,", 0) != 0) {
  }
  std::getline(lines, line);  // the heading
  std::getline(lines, line);
  std::istringstream row(line);
  std::string id, level;
  row >> id >> level;
  EXPECT_EQ(level, "4") << r.output;
}

// A save file records the kind of actor that wrote it: another plug-in's actors, even with
// blocks of the same size, refuse it naming both kinds and stay as they were. Version 1
// files, which name no kind, still load.
TEST_F(Towerhost, SaveFilesLoadOnlyIntoTheirOwnKind) {
  const fs::path towers = dir_ / "towers.sav", fakes = dir_ / "fakes.sav";
  const std::vector<std::string> sameSize = {"FAKE_ACTOR=tower-size"};
  std::ofstream(dir_ / "save.txt") << "step 2\nsave " << towers.string() << "\n";
  ASSERT_EQ(Run(Args{"--towers", "2", "--script", (dir_ / "save.txt").string()} + Out()).status, 0);
  std::ofstream(dir_ / "fake.txt") << "step 2\nsave " << fakes.string() << "\nload " << towers.string() << "\nshow\n";
  Result r = Run(Args{"--plugin", FAKE_ACTOR_MODULE, "--towers", "2", "--script", (dir_ / "fake.txt").string()} + Out(),
                 {}, {}, {}, sameSize);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(Has(r.output, "error: '" + towers.string() + "' is not a save file of these actors: it holds actors of "
                                "the kind 'acttower', not of the kind 'libfakeactormodule'; every actor stays as it "
                                "was\n"))
      << r.output;
  std::ofstream(dir_ / "tower.txt") << "load " << fakes.string() << "\n";
  r = Run(Args{"--towers", "2", "--script", (dir_ / "tower.txt").string()} + Out());
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(Has(r.output, "it holds actors of the kind 'libfakeactormodule', not of the kind 'acttower'; every "
                            "tower stays as it was\n"))
      << r.output;

  // The tower's file as the first format wrote it: no kind, the count right after the version.
  std::ifstream in(towers, std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  ASSERT_GT(bytes.size(), 20u);
  const uint32_t kindLength = bytes[8];
  std::vector<uint8_t> first = {'K', 'T', 'W', 'R', 1, 0, 0, 0};
  first.resize(bytes.size() - 4 - kindLength);
  std::copy(bytes.begin() + 12 + kindLength, bytes.end(), first.begin() + 8);
  std::string error;
  ASSERT_TRUE(towerhost::WriteFileBytes((dir_ / "first.sav").string(), first, &error)) << error;
  std::ofstream(dir_ / "first.txt") << "load " << (dir_ / "first.sav").string() << "\n";
  r = Run(Args{"--towers", "1", "--script", (dir_ / "first.txt").string()} + Out());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "loaded 2 towers from")) << r.output;
}

// With only level 0 of the models, every tower draws level 0 wherever the camera stands: the
// table and the level summary say so, with level 0's model counts.
TEST_F(Towerhost, OneLevelOfModelsShowsTheLevelDrawn) {
  const fs::path models = dir_ / "models";
  fs::create_directories(models);
  for (const char* model : {"tower.gltf", "tower_rotor.gltf"}) fs::copy(fs::path(TOWER_MODELS) / model, models / model);
  const Result r = Run(Args{"--towers", "2", "--frames", "40", "--models", models.string()} + Out());
  ASSERT_EQ(r.status, 0) << r.output;
  for (int tower = 0; tower < 2; ++tower)
    EXPECT_TRUE(Has(r.output, "tower " + std::to_string(tower) + " was drawn at levels 0\n")) << r.output;
  EXPECT_FALSE(Has(r.output, " 0/0 ")) << r.output;
  // Each table row: id, then the level.
  std::istringstream lines(r.output);
  int rows = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream row(line);
    std::string id, level;
    if (!(row >> id >> level) || id.find_first_not_of("0123456789") != std::string::npos ||
        line.find('(') == std::string::npos)
      continue;
    ++rows;
    EXPECT_EQ(level, "0") << line;
  }
  EXPECT_EQ(rows, 10) << r.output;
}

// Names a plug-in gives are printed escaped, as the settings file holds them: a line break
// or an escape sequence in one cannot forge the host's output.
TEST_F(Towerhost, NamesThePluginGivesCannotForgeLines) {
  const Result r = Run(Args{"--plugin", FAKE_ODD_NAMES_MODULE, "--towers", "1", "--frames", "2"} + Out());
  EXPECT_TRUE(Has(r.output, "  part 0: wheel\\nforged part\\x1B[2J (0, -1)\n")) << r.output;
  EXPECT_TRUE(Has(r.output, ": odd\\nforged \\x3D 1 = 7\n")) << r.output;
  EXPECT_FALSE(Has(r.output, "\nforged")) << r.output;
  EXPECT_FALSE(Has(r.output, "\x1b")) << r.output;
}

// A class that cannot be created is named with the plug-in's reason, or said to have none:
// the host knows no plug-in's models, and invents no reason of its own.
TEST_F(Towerhost, FailsWithoutModels) {
  fs::create_directories(dir_ / "empty");
  const std::string empty = (dir_ / "empty").string();
  const auto failed = [&](const char* name, const char* reason) {
    return std::string("towerhost: the class '") + name + "' could not be created: its Create failed with the model "
           "folder '" + empty + "' (" + reason + ")\n";
  };
  Result r = Run(Args{"--models", empty} + Out());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.output, "kivActTowerClass::Create(): the model folder has no \"tower\" model (tower.gltf or "
                            "tower.glb)\n"))
      << r.output;
  EXPECT_TRUE(Has(r.output, failed("acttower", "the engine's reason is above"))) << r.output;
  EXPECT_TRUE(Has(r.output, "kivMemLeak: no leaks")) << r.output;
  r = Run(Args{"--models", (dir_ / "none").string()} + Out());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.output, "no model folder")) << r.output;
  // Another kind of actor gives its own reason, and is not told of a tower model.
  r = Run(Args{"--plugin", BEACON_PLUGIN, "--models", empty} + Out());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.output, "kivActBeaconClass::Create(): the model folder has no \"beacon\" model")) << r.output;
  EXPECT_TRUE(Has(r.output, failed("actbeacon", "the engine's reason is above"))) << r.output;
  EXPECT_FALSE(Has(r.output, "\"tower\" model")) << r.output;
  // A plug-in that says nothing: none is invented, whatever the folder holds.
  r = Run(Args{"--plugin", FAKE_ACTOR_MODULE, "--models", empty} + Out(), {}, {}, {}, {"FAKE_ACTOR=no-create"});
  EXPECT_EQ(r.status, 1);
  std::string fakeClass = fs::path(FAKE_ACTOR_MODULE).stem().string();
  for (char& c : fakeClass) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(Has(r.output, failed(fakeClass.c_str(), "the plug-in gave no reason"))) << r.output;
}

// A model file that is a FIFO is named with what it is, and fails the run: a rotor level
// taken by one would otherwise leave every tower without its rotor, without a word.
TEST_F(Towerhost, ModelFileThatIsAFifoIsNamedAndFailsTheRun) {
  for (const char* model : {"tower.gltf", "tower_rotor.gltf", "tower_1.gltf"}) {
    const fs::path models = dir_ / "models";
    fs::remove_all(models);
    fs::copy(TOWER_MODELS, models);
    fs::remove(models / model);
    ASSERT_EQ(::mkfifo((models / model).c_str(), 0600), 0);
    const Result r = Run(Args{"--towers", "1", "--frames", "2", "--models", models.string()} + Out());
    EXPECT_EQ(r.status, 1) << model << "\n" << r.output;
    EXPECT_TRUE(Has(r.output, "'" + (models / model).string() + "' is a FIFO, not a regular file")) << r.output;
  }
}

// The tower table of a `show`, which must come out the same before and after a refused load.
std::string TableAfter(const std::string& output, const std::string& marker) {
  const size_t start = output.find(marker);
  if (start == std::string::npos) return {};
  const size_t table = output.find("tower level", start);
  const size_t blank = output.find("\n\n", table);
  const size_t end = std::min(output.find("> ", table), blank == std::string::npos ? blank : blank + 1);
  return output.substr(table, end - table);
}

TEST_F(Towerhost, ScriptedConsoleSession) {
  const fs::path save = dir_ / "s.sav";
  std::string script =
      "# a comment, then a blank line\n"
      "\n"
      "LOD_range\n"
      "LOD_range 20\n"
      "set LOD_range 30\n"
      "LOD_range abc\n"
      "LOD_range 1 2\n"
      "fly away\n"
      "spawn\n"
      "spawn 1 x 3\n"
      "spawn 10 0 -5\n"
      "remove 99\n"
      "remove 0\n"
      "step 0\n"
      "step 3\n"
      "show\n"
      "save " + save.string() + "\n"
      "load " + (dir_ / "absent.sav").string() + "\n"
      "load " + save.string() + "\n"
      "show\n"
      "params\n"
      "vars\n"
      "quit\n"
      "spawn\n";
  std::ofstream(dir_ / "session.txt") << script;
  const Result r = Run(Args{"--towers", "2", "--script", (dir_ / "session.txt").string()} + Out());
  // The failed lines make the session's status a failure; the session still runs to its end.
  ASSERT_EQ(r.status, 1) << r.output;
  const std::string& o = r.output;
  EXPECT_TRUE(Has(o, "towerhost: 7 lines of the session failed")) << o;
  EXPECT_TRUE(Has(o, "settings written to")) << o;
  EXPECT_TRUE(Has(o, "> LOD_range\nLOD_range = 40.0f")) << o;
  EXPECT_TRUE(Has(o, "> LOD_range 20\nLOD_range = 20"));
  EXPECT_TRUE(Has(o, "> set LOD_range 30\nLOD_range = 30"));
  EXPECT_TRUE(Has(o, "> LOD_range abc\nerror: 'abc' is not a value for LOD_range"));
  EXPECT_TRUE(Has(o, "> LOD_range 1 2\nerror: '1 2' is not a value for LOD_range"));
  EXPECT_TRUE(Has(o, "> fly away\nerror: unknown command 'fly'"));
  EXPECT_TRUE(Has(o, "> spawn\nspawned tower 2 at (50.00 0.00 0.00)")) << o;
  EXPECT_TRUE(Has(o, "> spawn 1 x 3\nerror: spawn needs three numbers"));
  EXPECT_TRUE(Has(o, "> spawn 10 0 -5\nspawned tower 3 at (10.00 0.00 -5.00)"));
  EXPECT_TRUE(Has(o, "> remove 99\nerror: no tower 99"));
  EXPECT_TRUE(Has(o, "> remove 0\nremoved tower 0"));
  EXPECT_TRUE(Has(o, "> step 0\nerror: usage: step [N]"));
  EXPECT_TRUE(Has(o, "> step 3\nframe 3"));
  EXPECT_TRUE(Has(o, "frame 3, camera at"));
  EXPECT_TRUE(Has(o, "saved 3 towers to"));
  EXPECT_TRUE(Has(o, "error: cannot open '" + (dir_ / "absent.sav").string() +
                         "': No such file or directory; every tower stays as it was"))
      << o;
  EXPECT_TRUE(Has(o, "loaded 3 towers from"));
  EXPECT_TRUE(Has(o, "\nLOD_range = 30"));  // vars lists the value set last
  EXPECT_EQ(Count(o, "spawned tower"), 2);  // nothing runs after quit
  EXPECT_TRUE(Has(o, "kivMemLeak: no leaks"));
}

// The console is the plug-in's too: its variables of several values and texts take their
// value texts (a text longer than a variable holds is refused by name, not cut), one named
// like a command leaves the command alone and is set through `set`, and every name and value
// it gives is listed escaped, as every line is echoed: control bytes, C1 controls (0x9B is
// an 8-bit terminal's CSI) alone or as UTF-8, and in a name the '=' that would end it.
TEST_F(Towerhost, TheConsoleServesThePluginsVariablesFairly) {
  std::ofstream(dir_ / "session.txt") << "step\n"
                                         "set step 5\n"
                                         "wind 1 0.5 -2\n"
                                         "gains 5 4 3 2 1\n"
                                         "tint 9 8 7 6\n"
                                         "motto \"  a text with blanks \"\n"
                                         "motto " + std::string(300, 'x') + "\n"
                                         "vars\n"
                                         "\x1b[2J\n"
                                         "\x9b" "2J \xc2\x9b" "2J \xc3\xa9t\xc3\xa9\n"
                                         "quit\n";
  const Result r = Run(Args{"--plugin", FAKE_ACTOR_MODULE, "--towers", "1", "--script",
                            (dir_ / "session.txt").string()} +
                           Out(),
                       {}, {}, {}, {"FAKE_ACTOR=console-vars"});
  EXPECT_EQ(r.status, 1) << r.output;  // the one unknown command
  const std::string& o = r.output;
  EXPECT_TRUE(Has(o, "> step\nframe 1\n")) << o;
  EXPECT_TRUE(Has(o, "> set step 5\nstep = 5\n")) << o;
  EXPECT_TRUE(Has(o, "> wind 1 0.5 -2\nwind = 1 0.5 -2\n")) << o;
  EXPECT_TRUE(Has(o, "> gains 5 4 3 2 1\ngains = 5 4 3 2 1\n")) << o;
  EXPECT_TRUE(Has(o, "> tint 9 8 7 6\ntint = 9 8 7 6\n")) << o;
  EXPECT_TRUE(Has(o, "error: a text of 300 bytes is longer than the 255 the console variable 'motto' holds\n")) << o;
  EXPECT_TRUE(Has(o, "\nmotto =   a text with blanks \n")) << o;  // listed by vars: kept
  EXPECT_TRUE(Has(o, "\nodd\\x1B[2J\\x3Dforged = x\\x1B]0;title\\x07\n")) << o;
  EXPECT_TRUE(Has(o, "> \\x1B[2J\nerror: unknown command '\\x1B[2J' (try 'help')\n")) << o;
  // Text of UTF-8 stands as it is.
  EXPECT_TRUE(Has(o, "> \\x9B2J \\xC2\\x9B2J \xc3\xa9t\xc3\xa9\nerror: unknown command '\\x9B2J' (try 'help')\n")) << o;
  EXPECT_EQ(o.find('\x1b'), std::string::npos) << "a live escape sequence";
  EXPECT_EQ(o.find('\x9b'), std::string::npos) << "a live escape sequence";
  EXPECT_TRUE(Has(o, "towerhost: 3 lines of the session failed")) << o;
}

// A variable's change callback that throws is the plug-in's fault like any other: one
// message naming the plug-in and the variable, status 1, the leak report.
TEST_F(Towerhost, AThrowingVariableCallbackFailsTheRunNamingIt) {
  std::ofstream(dir_ / "session.txt") << "fragile 2\nstep\n";
  const Result r = Run(Args{"--plugin", FAKE_ACTOR_MODULE, "--towers", "1", "--script",
                            (dir_ / "session.txt").string()} +
                           Out(),
                       {}, {}, {}, {"FAKE_ACTOR=throw-callback"});
  EXPECT_EQ(r.status, 1) << r.output;
  const std::string message = std::string("towerhost: the plug-in '") + FAKE_ACTOR_MODULE +
                              "' failed: the callback of the console variable 'fragile' threw an exception: no "
                              "change today\n";
  EXPECT_EQ(Count(r.output, message), 1) << r.output;
  EXPECT_FALSE(Has(r.output, "> step")) << r.output;
  EXPECT_TRUE(Has(r.output, "kivMemLeak: no leaks")) << r.output;
}

// A callback that ends the host's thread, by pthread_exit or an asynchronous cancellation
// acted on at once: named with the variable, status 1, never a wait on the ending thread.
TEST_F(Towerhost, AVariableCallbackEndingTheThreadIsNamed) {
  std::ofstream(dir_ / "session.txt") << "fragile 2\nstep\n";
  for (const char* fault : {"FAKE_ACTOR=pthread-exit-callback", "FAKE_ACTOR=cancel-async-callback"}) {
    const Result r = Run(Args{"--plugin", FAKE_ACTOR_MODULE, "--towers", "1", "--script",
                              (dir_ / "session.txt").string()} +
                             Out(),
                         {}, {}, {}, {fault});
    EXPECT_EQ(r.status, 1) << fault << "\n" << r.output;
    EXPECT_EQ(Count(r.output, std::string("towerhost: the plug-in '") + FAKE_ACTOR_MODULE +
                                  "' ended the host's thread (pthread_exit or a cancellation) during the callback "
                                  "of the console variable 'fragile'\n"),
              1)
        << fault << "\n" << r.output;
    EXPECT_FALSE(Has(r.output, "> step")) << r.output;
  }
}

// Boxes are taken after the actors' matrices are built: a tower spawned or loaded shows
// where it stands, before any frame has drawn it.
TEST_F(Towerhost, ShowTellsTheBoxesOfNewTowersWhereTheyStand) {
  const fs::path save = dir_ / "b.sav";
  std::ofstream(dir_ / "session.txt") << "step\nspawn 1000 0 0\nshow\nsave " + save.string() +
                                             "\nload " + save.string() + "\nshow\n";
  const Result r = Run(Args{"--towers", "1", "--script", (dir_ / "session.txt").string()} + Out());
  ASSERT_EQ(r.status, 0) << r.output;
  // Tower 1's row after the spawn, and tower 3's (the same tower, loaded) after the load: its
  // box's x lies about 1000, not about the origin.
  for (const char* id : {"\n    1     -  (", "\n    3     -  ("}) {
    const size_t row = r.output.find(id);
    ASSERT_NE(row, std::string::npos) << id << "\n" << r.output;
    const float x = std::strtof(r.output.c_str() + row + std::strlen(id), nullptr);
    EXPECT_GT(x, 990.0f) << id << "\n" << r.output;
  }
}

// An actor whose drawing changes its state (a draw counter) is judged as it will be drawn when
// it is loaded, and still holds what it loaded: saved again, it gives the file's bytes.
TEST_F(Towerhost, ALoadedDrawCounterSavesBackWhatItLoaded) {
  const fs::path a = dir_ / "a.sav", b = dir_ / "b.sav";
  std::ofstream(dir_ / "session.txt") << "step 3\nsave " + a.string() + "\nload " + a.string() + "\nsave " +
                                             b.string() + "\n";
  const Result r = Run(Args{"--plugin", FAKE_ACTOR_MODULE, "--towers", "2", "--script",
                            (dir_ / "session.txt").string()} +
                           Out(),
                       {}, {}, {}, {"FAKE_ACTOR=draw-counter"});
  ASSERT_EQ(r.status, 0) << r.output;
  const auto bytes = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  EXPECT_FALSE(bytes(a).empty());
  EXPECT_EQ(bytes(a), bytes(b)) << "the load drew the actors it loaded";
}

// Five runs within a second or two: every run's previous settings kept, none replaced.
TEST_F(Towerhost, EveryRunAddsABackupNoneReplacesAnother) {
  for (int run = 0; run < 5; ++run) ASSERT_EQ(Run(Args{"--towers", "1", "--frames", "1"} + Out()).status, 0);
  int backups = 0;
  for (const auto& entry : fs::directory_iterator(dir_ / "out"))
    if (entry.path().filename().string().rfind("acttower.settings.", 0) == 0) ++backups;
  EXPECT_EQ(backups, 4);
}

// Blocks one host could not load again are never saved: a plug-in whose actors' blocks
// differ in size, or announce a size past what a host holds, fails the save by name.
TEST_F(Towerhost, SavesOfBlocksNoHostLoadsAreRefused) {
  const struct {
    const char* fault;
    std::string message;
  } cases[] = {
      {"sizes-differ", "actor 1's GetDataSize announces 60 bytes, actor 0's 52: the actors of one class save blocks "
                       "of one size\n"},
      {"huge-state", "actor 0's GetDataSize announces 4294967040 bytes, more than the 268435456 a state block may "
                     "have\n"},
  };
  for (const auto& c : cases) {
    const Result r =
        Run(Args{"--plugin", FAKE_ACTOR_MODULE, "--towers", "2", "--frames", "1"} + Out(), {}, {}, {},
            {std::string("FAKE_ACTOR=") + c.fault});
    EXPECT_EQ(r.status, 1) << c.fault << "\n" << r.output;
    EXPECT_TRUE(Has(r.output, "towerhost: cannot save '" + (dir_ / "out" / "towers.sav").string() + "': " +
                                  c.message))
        << c.fault << "\n" << r.output;
    EXPECT_FALSE(fs::exists(dir_ / "out" / "towers.sav")) << c.fault;
  }
}

// Another kind of actor (the beacon example): its parts, its parameters, its levels, its
// data block through a save and a load, and no word of a rotor it does not have. Its class
// and module text are its own, and the output calls its actors actors, not towers.
TEST_F(Towerhost, AnotherKindOfActorRunsSavesAndLoads) {
  const Result r = Run(Args{"--plugin", BEACON_PLUGIN, "--towers", "3", "--frames", "60"} + Out());
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string& o = r.output;
  EXPECT_TRUE(Has(o, "part 0: Beacon (0, -1)")) << o;
  EXPECT_FALSE(Has(o, "Rotor"));
  EXPECT_FALSE(Has(o, "without the rotor")) << o;
  EXPECT_TRUE(Has(o, "reloaded 3 new actors")) << o;
  EXPECT_TRUE(Has(o, "state identical (56 bytes each)")) << o;
  EXPECT_TRUE(Has(o, ": blink_frames = 30\n")) << o;
  EXPECT_TRUE(Has(o, ": switch_distance = 120.00000\n")) << o;
  for (int beacon = 0; beacon < 3; ++beacon)
    EXPECT_TRUE(Has(o, "actor " + std::to_string(beacon) + " was drawn at levels 0 1\n")) << o;
  EXPECT_TRUE(Has(o, "\nparameters of 'actbeacon':\n")) << o;
  EXPECT_TRUE(Has(o, "Creating object: 'actbeacon'")) << o;
  EXPECT_TRUE(Has(o, "actor level  box min")) << o;
  EXPECT_TRUE(Has(o, " joint1 draws\n")) << o;
  std::ifstream settings(dir_ / "out" / "acttower.settings");
  std::string first, module;
  std::getline(settings, first);
  std::getline(settings, module);
  EXPECT_TRUE(Has(module, "actBeacon actor")) << module;
  EXPECT_FALSE(Has(module, "tower")) << module;
  EXPECT_TRUE(Has(o, "kivMemLeak: no leaks"));

  const fs::path save = dir_ / "b.sav";
  std::ofstream(dir_ / "session.txt") << "step 5\nsave " + save.string() + "\nstep 5\nload " + save.string() +
                                             "\nshow\nparams\n";
  const Result session = Run(Args{"--plugin", BEACON_PLUGIN, "--towers", "2", "--script", (dir_ / "session.txt").string()} + Out());
  ASSERT_EQ(session.status, 0) << session.output;
  EXPECT_TRUE(Has(session.output, "saved 2 actors to")) << session.output;
  EXPECT_TRUE(Has(session.output, "loaded 2 actors from")) << session.output;
  EXPECT_TRUE(Has(session.output, "kivMemLeak: no leaks"));
}

TEST_F(Towerhost, CorruptSaveFilesAreRefusedBeforeAnyTowerIsTouched) {
  // A good file from a first session, then damaged copies of it.
  const fs::path good = dir_ / "good.sav";
  std::ofstream(dir_ / "save.txt") << "step 2\nsave " << good.string() << "\n";
  ASSERT_EQ(Run(Args{"--towers", "2", "--script", (dir_ / "save.txt").string()} + Out()).status, 0);
  std::ifstream file(good, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
  ASSERT_FALSE(bytes.empty());
  std::string error;

  const struct {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* reason;
  } cases[] = {
      {"truncated", [](auto& b) { b.resize(b.size() - 5); }, "truncated"},
      {"magic", [](auto& b) { b[1] = '?'; }, "wrong magic word"},
      {"version", [](auto& b) { b[4] = 9; }, "unsupported format version 9"},
      // The header: magic, version, the kind's length, "acttower", the count, 2 sizes.
      {"blocksize", [](auto& b) { b[24] += 4; }, "block 0 has size"},
      // The second block's position follows its 64-byte rotor matrix.
      {"nan", [](auto& b) { std::memcpy(&b[32 + (b.size() - 32) / 2 + 64], &kNaN, 4); },
       "tower 1 has a position that is not a finite number; every tower stays as it was"},
  };
  std::string script = "step 4\nshow\n";
  for (const auto& c : cases) {
    std::vector<uint8_t> damaged = bytes;
    c.damage(damaged);
    const fs::path path = dir_ / (std::string(c.name) + ".sav");
    ASSERT_TRUE(towerhost::WriteFileBytes(path.string(), damaged, &error)) << error;
    script += "load " + path.string() + "\nshow\n";
  }
  std::ofstream(dir_ / "load.txt") << script;
  const Result r = Run(Args{"--towers", "2", "--script", (dir_ / "load.txt").string()} + Out());
  ASSERT_EQ(r.status, 1) << r.output;
  const std::string before = TableAfter(r.output, "> show");
  ASSERT_FALSE(before.empty()) << r.output;
  for (const auto& c : cases) {
    const std::string command = "> load " + (dir_ / (std::string(c.name) + ".sav")).string();
    const size_t at = r.output.find(command + "\nerror: ");
    ASSERT_NE(at, std::string::npos) << c.name << "\n" << r.output;
    const size_t start = at + command.size() + 1;
    const std::string message = r.output.substr(start, r.output.find('\n', start) - start);
    EXPECT_TRUE(Has(message, "'" + (dir_ / (std::string(c.name) + ".sav")).string() + "'")) << message;
    EXPECT_TRUE(Has(message, c.reason)) << message;
    EXPECT_EQ(TableAfter(r.output, command), before) << c.name;
  }
}

TEST_F(Towerhost, ConsoleReadsStandardInput) {
  const Result r = Run(Args{"--console", "--towers", "1"} + Out(), "step 2\nshow\nquit\n");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "frame 2\n"));
  EXPECT_TRUE(Has(r.output, "frame 2, camera at"));
  EXPECT_FALSE(Has(r.output, "> step"));  // typed lines are not echoed
  EXPECT_TRUE(Has(r.output, "towerhost console: one command per line; 'help' lists the commands, 'quit' ends\n"))
      << "the session opens with a line naming help:\n" << r.output;
}

// Any failure of a session, of its input or of standard output ends the run with status 1
// and a message naming the file and the reason.
TEST_F(Towerhost, ExitStatusTellsTheTruth) {
  std::ofstream(dir_ / "errors.txt") << "save /dev/full\nfly\n";
  fs::create_directories(dir_ / "folder");
  const struct {
    std::string name;
    Args args;
    std::string stdoutTo;
    std::vector<std::string> said;
  } cases[] = {
      {"failed lines", {"--script", (dir_ / "errors.txt").string()}, "",
       {"error: cannot write '/dev/full': No space left on device", "error: unknown command 'fly'",
        "towerhost: 2 lines of the session failed"}},
      {"script is a folder", {"--script", (dir_ / "folder").string()}, "",
       {"towerhost: the script: '" + (dir_ / "folder").string() + "' is a directory, not a regular file"}},
      {"script cannot be read", {"--script", "/proc/self/mem"}, "",
       {"error: cannot read '/proc/self/mem': Input/output error", "towerhost: 1 line of the session failed"}},
      {"standard output is full", {"--frames", "2"}, "/dev/full",
       {"towerhost: cannot write standard output: No space left on device"}},
      {"help into a full standard output", {"--help"}, "/dev/full",
       {"towerhost: cannot write standard output: No space left on device"}},
  };
  for (const auto& c : cases) {
    const Result r = Run(c.args + Args{"--towers", "1"} + Out(), {}, c.stdoutTo);
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.output;
    for (const auto& text : c.said) EXPECT_TRUE(Has(r.output, text)) << c.name << ": " << text << "\n" << r.output;
  }
  // A session that never ran writes no settings, and makes no output folder either.
  fs::remove_all(dir_ / "out");
  EXPECT_FALSE(Has(Run(Args{"--script", (dir_ / "folder").string()} + Out()).output, "settings written"));
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

// A standard stream the caller closed must not be taken by the next file the host opens:
// output would go into the lock file, and console lines would be read from it.
TEST_F(Towerhost, ClosedStandardStreamsAreNotTakenByItsFiles) {
  const fs::path out = dir_ / "out";
  for (const char* closed : {">&-", "<&-"}) {
    fs::remove_all(out);
    testsupport::ChildOptions options;
    options.mergeOutput = true;
    options.closeStdout = std::string(closed) == ">&-";
    options.closeStdin = !options.closeStdout;
    const testsupport::ChildResult r =
        testsupport::RunChild({TOWERHOST_PROGRAM, "--console", "--towers", "1", "--out", out.string()}, options);
    const std::string said = r.error + r.out + r.err;
    std::ifstream lock(out / "towerhost.lock");
    std::string text((std::istreambuf_iterator<char>(lock)), {});
    const bool onlyPid =
        text.size() > 1 && text.find_first_not_of("0123456789") == text.size() - 1 && text.back() == '\n';
    EXPECT_TRUE(onlyPid) << closed << ": the lock file holds more than a pid:\n" << text;
    EXPECT_FALSE(Has(said, "unknown command")) << closed << "\n" << said;
    if (std::string(closed) == ">&-") {
      EXPECT_EQ(r.Status(), 1) << said;
      EXPECT_TRUE(Has(said, "towerhost: cannot write standard output: Bad file descriptor")) << said;
    } else {
      EXPECT_EQ(r.Status(), 0) << "a session without input\n" << said;
    }
  }
}

// Special files where the host reads or writes: refused at once, never waited on.
TEST_F(Towerhost, SpecialFilesAreRefusedWithoutBlocking) {
  const fs::path fifo = dir_ / "fifo.sav", huge = dir_ / "huge.sav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(huge).close();
  ASSERT_EQ(::truncate64(huge.c_str(), 1ll << 32), 0);
  std::ofstream(dir_ / "s.txt") << "load " << fifo.string() << "\nload /dev/zero\nload " << huge.string()
                                << "\nload " << dir_.string() << "\nsave " << fifo.string() << "\n";
  const Result r = Run(Args{"--towers", "1", "--script", (dir_ / "s.txt").string()} + Out());
  EXPECT_EQ(r.status, 1);
  for (const std::string& text :
       {"error: '" + fifo.string() + "' is a FIFO, not a regular file; every tower stays as it was",
        std::string("error: '/dev/zero' is a character device, not a regular file"),
        "error: '" + huge.string() + "' is 4294967296 bytes, more than the",
        "error: '" + dir_.string() + "' is a directory, not a regular file",
        "> save " + fifo.string() + "\nerror: cannot write '" + fifo.string() + "': the FIFO has no reader\n"})
    EXPECT_TRUE(Has(r.output, text)) << text << "\n" << r.output;
  const Result out = Run({"--frames", "2", "--out", fifo.string()});
  EXPECT_EQ(out.status, 1);
  EXPECT_TRUE(Has(out.output, "towerhost: the output folder '" + fifo.string() + "' is not a folder")) << out.output;
}

// The default scene's save file is a FIFO that someone reads: the save must not go into it.
TEST_F(Towerhost, SaveFileThatIsAFifoWithAReaderIsRefused) {
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  ASSERT_EQ(::mkfifo((out / "towers.sav").c_str(), 0600), 0);
  const int reader = ::open((out / "towers.sav").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const Result r = Run(Args{"--towers", "1", "--frames", "2"} + Out());
  ::close(reader);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(
      Has(r.output, "towerhost: the save file: '" + (out / "towers.sav").string() + "' is a FIFO, not a regular file"))
      << r.output;
}

// The settings file is a FIFO: refused by name, whether a reader waits on it or not.
TEST_F(Towerhost, SettingsFileThatIsAFifoIsRefusedNamingIt) {
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  const fs::path settings = out / "acttower.settings";
  ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
  for (bool reader : {false, true}) {
    const int fd = reader ? ::open(settings.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    const Result r = Run(Args{"--towers", "1", "--frames", "2"} + Out());
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(
        Has(r.output, "towerhost: the settings file: '" + settings.string() + "' is a FIFO, not a regular file"))
        << r.output;
  }
}

// The lock holds while its holder runs, also when the lock file is removed or replaced
// meanwhile: the second host then makes a new lock file, which nobody has locked.
TEST_F(Towerhost, SecondHostOnTheSameOutputFolderWaitsThenRefuses) {
  const fs::path out = dir_ / "out", lockFile = out / towerhost::kLockFileName;
  const struct {
    const char* lockFileIs;
    std::function<void()> change;
  } cases[] = {
      {"kept", [] {}},
      {"removed", [&] { fs::remove(lockFile); }},
      {"replaced", [&] {
         std::ofstream(dir_ / "other") << "1\n";
         fs::rename(dir_ / "other", lockFile);
       }},
  };
  for (const auto& c : cases) {
    towerhost::FolderLock first;
    std::string error;
    ASSERT_TRUE(first.Acquire(out.string(), 0, &error)) << error;
    c.change();
    const Result r = Run(Args{"--frames", "2", "--lock-wait", "1"} + Out());
    EXPECT_EQ(r.status, 1) << c.lockFileIs << ": " << r.output;
    EXPECT_TRUE(Has(r.output, "towerhost: the output folder '" + out.string() + "' is in use: process " +
                                  std::to_string(::getpid()) + " holds its lock file"))
        << c.lockFileIs << ": " << r.output;
    EXPECT_FALSE(fs::exists(out / "acttower.settings")) << c.lockFileIs << ": the second host wrote into the folder";
  }
}

// A name without a slash is the file in the current folder, even when the library search
// path holds a module of that name.
TEST_F(Towerhost, PluginWithoutSlashIsTheFileInTheCurrentFolder) {
  const fs::path module = TOWER_PLUGIN;
  const char* search = std::getenv("LD_LIBRARY_PATH");
  const std::string saved = search != nullptr ? search : "";
  ::setenv("LD_LIBRARY_PATH", module.parent_path().c_str(), 1);
  fs::create_directories(dir_ / "here");
  Result r = Run(Args{"--plugin", module.filename().string(), "--frames", "2"} + Out(), {}, {}, (dir_ / "here").string());
  if (search != nullptr) ::setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
  else ::unsetenv("LD_LIBRARY_PATH");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.output, "cannot open './" + module.filename().string() + "': No such file or directory"))
      << r.output;
  fs::copy_file(module, dir_ / "here" / module.filename());
  r = Run(Args{"--plugin", module.filename().string(), "--frames", "2"} + Out(), {}, {}, (dir_ / "here").string());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "towerhost: plug-in ./" + module.filename().string() + "\n")) << r.output;
}

// A save killed mid-write leaves its temporary; the next save into the folder clears it,
// the settings file's own save included (a console session that saves no towers).
TEST_F(Towerhost, NextSaveClearsTemporariesOfKilledSaves) {
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  const fs::path stale = out / (".kiv" + std::to_string(child) + "_a1B2c3");
  for (const Args& run : {Args{"--frames", "2"}, Args{"--console"}}) {
    std::ofstream(stale) << "half a save";
    const Result r = Run(Args{"--towers", "1"} + run + Out(), "quit\n");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(fs::exists(stale)) << run[0];
  }
}

// A picture whose name is taken by a FIFO: the pictures stop with the reason, the scene
// runs to its end, and the run fails instead of waiting for a reader.
TEST_F(Towerhost, PictureNamedByAFifoStopsThePicturesWithoutBlocking) {
  const fs::path pictures = dir_ / "pictures";
  fs::create_directories(pictures);
  ASSERT_EQ(::mkfifo((pictures / "frame_00000.png").c_str(), 0600), 0);
  const Result r = Run(Args{"--towers", "1", "--frames", "2", "--size", "32x32", "--png", pictures.string()} + Out());
  EXPECT_EQ(r.status, 1) << r.output;
  // Without EGL the pictures stop earlier, for that reason; the run must still end.
  if (!Has(r.output, "no pictures, the scene runs without them")) {
    EXPECT_TRUE(Has(r.output, "towerhost: --png: '" + (pictures / "frame_00000.png").string() +
                                  "' is a FIFO, not a regular file"))
        << r.output;
  }
}

// Past kTableRows towers the tables and the levels drawn are summed up, not listed: a large
// scene would print lines by the hundred thousand. --full-table lists every tower.
TEST_F(Towerhost, LargeScenesAreSummedUpUnlessEveryTowerIsAskedFor) {
  const struct {
    Args args;
    std::string input;
    bool summary;
  } cases[] = {
      {{"--towers", "100", "--frames", "8"}, "", false},
      {{"--towers", "101", "--frames", "8"}, "", true},
      {{"--towers", "101", "--frames", "8", "--full-table"}, "", false},
      {{"--towers", "101", "--console"}, "step\nshow\n", true},
      {{"--towers", "101", "--console", "--full-table"}, "step\nshow\n", false},
  };
  for (const auto& c : cases) {
    const std::string which = c.args[1] + (c.args.size() > 4 ? " " + c.args.back() : "") + (c.input.empty() ? "" : " (console)");
    const Result r = Run(c.args + Out(), c.input);
    ASSERT_EQ(r.status, 0) << which << "\n" << r.output;
    const bool console = !c.input.empty();
    const int tables = console ? 1 : 5;
    if (c.summary) {
      EXPECT_EQ(Count(r.output, "101 towers, more than the 100 the table lists (--full-table lists every one):\n"
                                "level    towers     draws\n"),
                tables)
          << which << "\n" << r.output;
      EXPECT_EQ(Count(r.output, "box around them all: ("), tables) << which;
      EXPECT_FALSE(Has(r.output, "\n  100 ")) << which << ": no tower's own row\n" << r.output;
      if (!console) {
        EXPECT_TRUE(Has(r.output, " towers were drawn at levels ")) << which << "\n" << r.output;
      }
    } else {
      const std::string last = c.args[1] == "100" ? "99" : "100";
      EXPECT_FALSE(Has(r.output, "the table lists")) << which << "\n" << r.output;
      const std::string row = "\n" + std::string(5 - last.size(), ' ') + last + " ";
      EXPECT_EQ(Count(r.output, row), tables) << which << ": the last tower's row\n" << r.output;
      if (!console) {
        EXPECT_TRUE(Has(r.output, "tower " + last + " was drawn at levels ")) << which << "\n" << r.output;
      }
    }
  }
}

// On a terminal, standard error shows how far the creation, the save and the load of many
// towers have come, and each line is erased when its work ends; standard output holds none.
TEST_F(Towerhost, ProgressOnATerminalWhileManyTowersAreMadeSavedAndLoaded) {
  testsupport::ChildOptions options;
  options.stderrTerminal = true;
  Args args = Args{TOWERHOST_PROGRAM, "--towers", "10000", "--frames", "1"} + Out();
  const testsupport::ChildResult r = testsupport::RunChild(args, options);
  ASSERT_EQ(r.Status(), 0) << r.Describe();
  for (const char* what : {"creating towers", "saving towers", "loading towers"}) {
    EXPECT_TRUE(Has(r.err, std::string("\rtowerhost: ") + what + ": 0 of 10000\033[K")) << what << "\n" << r.err;
    EXPECT_TRUE(Has(r.err, std::string("\rtowerhost: ") + what + ": 9900 of 10000\033[K")) << what << "\n" << r.err;
  }
  // Without the progress lines and their erasing, standard error is empty.
  std::string rest = r.err;
  for (size_t at; (at = rest.find("\r")) != std::string::npos;) rest.erase(at, rest.find("\033[K", at) + 3 - at);
  EXPECT_EQ(rest, "") << r.err;
  EXPECT_FALSE(Has(r.out, "of 10000")) << r.out;
  EXPECT_TRUE(Has(r.out, "reloaded 10000 new towers")) << r.out;
}

// A file named with blanks is the rest of a `save` or `load` line, or the text between double
// quotes, which keeps blanks at its ends too; a script may begin with the UTF-8 byte order
// mark that Windows' editors write. Lines that name no file, or a quoted one badly, are refused
// with the usage. Every message shows a name once, as typed: backslashes as they are.
TEST_F(Towerhost, ConsoleFilesWithBlanksQuotedOrNotAndAByteOrderMark) {
  const fs::path folder = dir_ / "my towers";
  fs::create_directories(folder);
  const std::string plain = (folder / "a b.sav").string(), padded = (folder / " both ends ").string(),
                    slashed = (folder / "back\\slash.sav").string();
  std::ofstream(dir_ / "s.txt", std::ios::binary)
      << "\xEF\xBB\xBFstep 2\n"
      << "save " << plain << "\nload " << plain << "\n"
      << "save \"" << padded << "\"\nload   \"" << padded << "\"  \n"
      << "save " << slashed << "\n"
      << "save \"" << folder.string() << "/x\" \"y\"\n"
      << "load \"" << folder.string() << "/unclosed\n"
      << "save \"\"\n";
  const Result r = Run(Args{"--towers", "2", "--script", (dir_ / "s.txt").string()} + Out());
  EXPECT_EQ(r.status, 1) << "three lines refused\n" << r.output;
  EXPECT_TRUE(Has(r.output, "> step 2\nframe 2\n")) << "the mark is no part of the first command\n" << r.output;
  for (const std::string& file : {plain, padded, slashed}) {
    EXPECT_TRUE(Has(r.output, "saved 2 towers to " + file + "\n")) << file << "\n" << r.output;
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
  }
  for (const std::string& file : {plain, padded})
    EXPECT_TRUE(Has(r.output, "loaded 2 towers from " + file + "\n")) << file << "\n" << r.output;
  EXPECT_EQ(Count(r.output, "error: usage: save FILE (the rest of the line), or save \"FILE\" (blanks at its ends "
                            "kept; no quote inside)\n"),
            2)
      << r.output;
  EXPECT_EQ(Count(r.output, "error: usage: load FILE"), 1) << r.output;
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3) << "no other file made";
}

// A plug-in whose path holds a backslash and a line break is named alike in every message of
// the run: a control byte escaped once, a backslash as it is.
TEST_F(Towerhost, APluginsPathIsShownAlikeInEveryMessage) {
  const fs::path folder = dir_ / "a\\b\nc";
  fs::create_directories(folder);
  fs::copy_file(FAKE_THROW4_MODULE, folder / "thrower.so");
  const std::string shown = (dir_ / "a\\b\\nc" / "thrower.so").string();
  const Result r = Run(Args{"--plugin", (folder / "thrower.so").string(), "--towers", "1", "--frames", "2"} + Out());
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(Has(r.output, "towerhost: plug-in " + shown + "\n")) << r.output;
  EXPECT_TRUE(Has(r.output, "towerhost: the plug-in '" + shown + "' failed: an actor's Update threw")) << r.output;
}

// A module file named without an extension is loaded as the file it is, by its path or by its
// bare name in the current folder.
TEST_F(Towerhost, APluginWithoutAnExtensionIsLoaded) {
  fs::copy_file(TOWER_PLUGIN, dir_ / "actTower");
  for (const std::string& given : {(dir_ / "actTower").string(), std::string("actTower")}) {
    fs::remove_all(dir_ / "out");
    const Result r = Run(Args{"--plugin", given, "--towers", "1", "--frames", "2"} + Out(), {}, {}, dir_.string());
    EXPECT_EQ(r.status, 0) << given << "\n" << r.output;
  }
}

// Two hosts save their scenes to one file 100 times each, at once, while this process reads
// the file over and over as any other program would. Every save is reported and leaves a
// whole save file of one host or the other; the reader never finds none, nor part of one (a
// temporary of one host taken for another's stale one and removed, or a file written in
// place, would show here).
TEST_F(Towerhost, TwoHostsSavingOneFileWhileItIsReadKeepItWhole) {
  constexpr int kEach = 100;
  const fs::path shared = dir_ / "shared.sav";
  std::vector<Args> hosts;
  for (int host : {0, 1}) {
    const std::string id = std::to_string(host);
    std::ofstream script(dir_ / ("s" + id + ".txt"));
    script << "save " << (dir_ / ("own" + id + ".sav")).string() << "\n";
    for (int i = 0; i < kEach; ++i) script << "save " << shared.string() << "\n";
    hosts.push_back(Args{TOWERHOST_PROGRAM, "--towers", std::to_string(host + 1), "--script",
                         (dir_ / ("s" + id + ".txt")).string(), "--out", (dir_ / ("out" + id)).string()});
  }
  // The file is there before the race, as host 0 saves it.
  ASSERT_EQ(testsupport::RunChild(hosts[0]).Status(), 0);
  std::atomic<int> running{2};
  std::vector<testsupport::ChildResult> results(2);
  std::vector<std::thread> threads;
  for (int host : {0, 1})
    threads.emplace_back([&, host] {
      results[host] = testsupport::RunChild(hosts[host]);
      --running;
    });
  std::set<std::string> found;
  long reads = 0, missing = 0;
  while (running > 0) {
    ++reads;
    std::ifstream in(shared, std::ios::binary);
    if (!in) {
      ++missing;
      continue;
    }
    found.insert(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  for (auto& thread : threads) thread.join();
  for (const testsupport::ChildResult& result : results) {
    EXPECT_EQ(result.Status(), 0) << result.Describe();
    EXPECT_EQ(Count(result.out, "saved "), kEach + 1) << result.out;
  }
  EXPECT_EQ(missing, 0) << "of " << reads << " reads";
  const std::set<std::string> whole = {ReadFile((dir_ / "own0.sav").string()), ReadFile((dir_ / "own1.sav").string())};
  ASSERT_EQ(whole.size(), 2u) << "the hosts' scenes differ";
  for (const std::string& bytes : found) EXPECT_EQ(whole.count(bytes), 1u) << "a read of " << bytes.size() << " bytes";
  EXPECT_EQ(whole.count(ReadFile(shared.string())), 1u);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_))
    if (entry.is_regular_file() && entry.path().extension() != ".txt" && entry.path().extension() != ".sav")
      left.push_back(entry.path().filename().string());
  EXPECT_TRUE(left.empty()) << "a temporary left: " << left.front();
}

// Targets a save cannot replace: each is named with what is wrong, nothing waits, and
// nothing changes. A file of /proc lies in a folder that takes no new files, whatever its
// permissions say (as root /proc/self/status opens for writing; for another user it is
// read-only itself).
TEST_F(Towerhost, SpecialTargetsAreNamedAndLeftAsTheyWere) {
  const fs::path fifo = dir_ / "fifo", folder = dir_ / "folder";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(folder);
  fs::create_symlink(fifo, dir_ / "fifoLink");
  fs::create_symlink(folder, dir_ / "folderLink");
  fs::create_symlink("/proc/self/comm", dir_ / "procLink");
  const std::string noNewFiles = "its folder '/proc/self' takes no new files: the file is replaced whole, by a new "
                                 "file beside it, or not at all";
  const struct {
    std::string target, said;
  } cases[] = {
      {"/proc/self/status", ::geteuid() == 0 ? noNewFiles : "Permission denied"},
      {"/proc/self/comm", noNewFiles},
      {(dir_ / "procLink").string(), noNewFiles},
      {fifo.string(), "the FIFO has no reader"},
      {(dir_ / "fifoLink").string(), "the FIFO has no reader"},
      {folder.string(), "is a directory, not a regular file"},
      {(dir_ / "folderLink").string(), "is a directory, not a regular file"},
      {"/dev/full", "No space left on device"},
  };
  std::string script;
  for (const auto& c : cases) script += "save " + c.target + "\n";
  std::ofstream(dir_ / "s.txt") << script;
  const Result r = Run(Args{"--towers", "1", "--script", (dir_ / "s.txt").string()} + Out());
  EXPECT_EQ(r.status, 1) << r.output;
  for (const auto& c : cases) {
    const size_t at = r.output.find("> save " + c.target + "\nerror: ");
    const size_t end = at == std::string::npos ? at : r.output.find('\n', r.output.find('\n', at) + 1);
    const std::string line = at == std::string::npos ? std::string() : r.output.substr(at, end - at);
    EXPECT_TRUE(Has(line, "'" + c.target + "'") && Has(line, c.said)) << c.target << ":\n" << r.output;
  }
  EXPECT_FALSE(Has(r.output, "saved ")) << r.output;
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_empty(folder));
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_EQ(kivFileOut_TemporaryPid(entry.path().filename().c_str()), 0) << entry.path();
}

// Places a save or an output folder cannot be written: a read-only folder, a read-only file
// and a writable one in it (as a user whom permissions bind: as root, in a child that drops
// to nobody), a name longer than a folder entry holds and a path longer than the system
// takes. Each is refused with the reason and fails the run; the files already there and the
// folder stay as they were. The writable file is not written in place, where a reader could
// find part of it and a kill cut it: the folder is named as what refuses.
TEST_F(Towerhost, UnwritablePlacesFailTheSaveAndChangeNothing) {
  const fs::path locked = dir_ / "locked";
  fs::create_directories(locked);
  WriteFile((locked / "kept.sav").string(), "kept");
  WriteFile((locked / "writable.sav").string(), "writable");
  const std::string longName = (dir_ / (std::string(256, 'n') + ".sav")).string();
  std::string longPath = dir_.string();
  while (longPath.size() <= 4096) longPath += "/deep";
  longPath += "/x.sav";
  std::ofstream(dir_ / "s.txt") << "save " << (locked / "kept.sav").string() << "\nsave "
                                << (locked / "new.sav").string() << "\nsave " << (locked / "writable.sav").string()
                                << "\nsave " << longName << "\nsave " << longPath << "\n";
  ASSERT_TRUE(unprivileged::HandOver(dir_));
  fs::permissions(locked / "kept.sav", fs::perms::owner_read);
  fs::permissions(locked / "writable.sav", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  const std::string folderRefuses = "its folder '" + locked.string() +
                                    "' is read-only to this user: the file is replaced whole, by a new file beside "
                                    "it, or not at all\n";
  const std::string failed = unprivileged::Run([&]() -> std::string {
    std::string wrong;
    const testsupport::ChildResult console = testsupport::RunChild(
        {TOWERHOST_PROGRAM, "--towers", "1", "--script", (dir_ / "s.txt").string(), "--out", (dir_ / "out").string()});
    if (console.Status() != 1) wrong += "the console's run ended with " + std::to_string(console.Status()) + "\n";
    for (const std::string& error :
         {"error: cannot create '" + (locked / "kept.sav").string() + "': Permission denied\n",
          "error: cannot create '" + (locked / "new.sav").string() + "': " + folderRefuses,
          "error: cannot create '" + (locked / "writable.sav").string() + "': " + folderRefuses,
          "error: cannot examine '" + longName + "': File name too long\n",
          "error: cannot examine '" + longPath + "': File name too long\n"})
      if (!Has(console.out, error)) wrong += "no \"" + error + "\"";
    if (Has(console.out, "saved ")) wrong += "a save reported\n";
    if (!wrong.empty()) return wrong + console.Describe();
    for (const fs::path& out : {locked, locked / "out"}) {
      const testsupport::ChildResult run =
          testsupport::RunChild({TOWERHOST_PROGRAM, "--towers", "1", "--frames", "1", "--out", out.string()});
      if (run.Status() != 1 || !Has(run.out + run.err, "Permission denied"))
        wrong += "--out " + out.string() + ": " + run.Describe() + "\n";
    }
    return wrong;
  });
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_EQ(failed, "");
  EXPECT_EQ(ReadFile((locked / "kept.sav").string()), "kept");
  EXPECT_EQ(ReadFile((locked / "writable.sav").string()), "writable");
  EXPECT_EQ(std::distance(fs::directory_iterator(locked), fs::directory_iterator()), 2) << "a file made in the folder";
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_NE(entry.path().filename().string().rfind("nnn", 0), 0u) << "a file under a shortened name";
  EXPECT_FALSE(fs::exists(dir_ / "deep")) << "a folder made on the way";
}

}  // namespace

