// The example engine as a user runs it: the tower plug-in hosted from start to a clean
// shutdown, and every module or folder it must refuse refused with the host's message,
// a non-zero status and nothing leaked.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ChildOptions;
using testsupport::ChildResult;
using testsupport::RunChild;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// `env` adds "NAME=VALUE" settings to the environment.
ChildResult RunEngineHost(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  std::vector<std::string> command{ENGINE_HOST_PROGRAM};
  command.insert(command.end(), args.begin(), args.end());
  ChildOptions options;
  options.setEnv = env;
  options.timeout = std::chrono::seconds(120);
  return RunChild(command, options);
}

// The tower module names no engine library (DT_NEEDED): the example, which links the
// engine's libraries itself, provides every engine symbol it calls.
TEST(EngineHost, HostsTheTowerPluginFromLoadToShutdown) {
  const ChildResult r = RunEngineHost({TOWER_PLUGIN, TOWER_MODELS});
  ASSERT_EQ(r.Status(), 0) << r.Describe();
  EXPECT_EQ(r.err, "");
  // The entry ran at dlopen; three towers drawn with their rotors in every frame; their
  // state saved and loaded; every block given back once the module is unloaded.
  for (const char* line : {"SDK version 2, console variables it registered: LOD_range = 40.0f\n",
                           "': 3 actors of ", "frame 0: 6 draws, triangles per actor:",
                           "frame 3: 6 draws", "saved 3 actors of ", "loaded them into new actors: the same state\n",
                           "kivMemLeak: no leaks\n"})
    EXPECT_TRUE(Has(r.out, line)) << line << "\n" << r.Describe();
  // Frames run before and after the load: eight frame lines.
  size_t frames = 0;
  for (size_t at = r.out.find("\nframe "); at != std::string::npos; at = r.out.find("\nframe ", at + 1)) ++frames;
  EXPECT_EQ(frames, 8u) << r.out;
  // The camera moves away from the first towers: their level, and so their triangles, change.
  const size_t first = r.out.find("frame 0:"), last = r.out.find("frame 3:");
  ASSERT_NE(last, std::string::npos);
  EXPECT_NE(r.out.substr(first + 8, r.out.find('\n', first) - first - 8),
            r.out.substr(last + 8, r.out.find('\n', last) - last - 8))
      << r.out;
}

// Nothing in the example knows the tower: another kind of actor runs the same way.
TEST(EngineHost, HostsAnotherKindOfActor) {
  const ChildResult r = RunEngineHost({BEACON_PLUGIN, TOWER_MODELS});
  ASSERT_EQ(r.Status(), 0) << r.Describe();
  EXPECT_EQ(r.err, "");
  for (const char* line : {"': 3 actors of ", "saved 3 actors of ", "loaded them into new actors: the same state\n",
                           "kivMemLeak: no leaks\n"})
    EXPECT_TRUE(Has(r.out, line)) << line << "\n" << r.Describe();
}

TEST(EngineHostProgram, CommandLine) {
  ChildResult r = RunEngineHost({"--help"});
  EXPECT_EQ(r.Status(), 0) << r.Describe();
  EXPECT_TRUE(Has(r.out, "Usage: engineHost PLUGIN MODELS\n")) << r.Describe();
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {TOWER_PLUGIN}, {"a", "b", "c"}}) {
    r = RunEngineHost(args);
    EXPECT_EQ(r.Status(), 2) << args.size() << " arguments\n" << r.Describe();
    EXPECT_TRUE(Has(r.err, "Usage: engineHost PLUGIN MODELS\n")) << r.Describe();
  }
}

TEST(EngineHostProgram, RefusesModulesItCannotUse) {
  TempDir dir;
  const std::string missing = dir.File("missing.so"), fifo = dir.File("fifo.so"), text = dir.File("text.so");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::copy_file(fs::path(TOWER_MODELS) / "tower.gltf", text);
  const struct {
    std::string module;
    std::string message;
  } cases[] = {
      {missing, "engineHost: cannot load the plug-in: cannot open '" + missing + "': No such file or directory\n"},
      {dir.Path().string(), "engineHost: cannot load the plug-in: '" + dir.Path().string() +
                                "' is a directory, not a regular file\n"},
      // Refused without opening it: dlopen would wait for a writer.
      {fifo, "engineHost: cannot load the plug-in: '" + fifo + "' is a FIFO, not a regular file\n"},
      {text, "engineHost: cannot load the plug-in '" + text + "': "},
      {NOT_A_PLUGIN, "engineHost: the plug-in '" NOT_A_PLUGIN "' has no SDK description (GetSdkInfo); refusing it\n"},
      {FAKE_VERSION_MODULE, "engineHost: the plug-in '" FAKE_VERSION_MODULE
                            "' was built against another SDK layout: the SDK version is 3 in the module, 2 in "
                            "this host; refusing it\n"},
      {FAKE_OTHER_ABI_MODULE, "engineHost: the plug-in '" FAKE_OTHER_ABI_MODULE
                              "' speaks the MSVC C++ ABI, this host the Itanium one; refusing it\n"},
      {FAKE_SIZE_MODULE, "' was built against another SDK layout: sizeof(kivActor) is "},
      {FAKE_NO_FACTORY_MODULE, "engineHost: the plug-in '" FAKE_NO_FACTORY_MODULE "' exports no CreateObjClass\n"},
      // Called, a constant would be jumped into.
      {FAKE_DATA_INFO_MODULE, "engineHost: the plug-in '" FAKE_DATA_INFO_MODULE
                              "' exports GetSdkInfo as data, not as a function; refusing it\n"},
      {FAKE_DATA_FACTORY_MODULE, "engineHost: the plug-in '" FAKE_DATA_FACTORY_MODULE
                                 "' exports CreateObjClass as data, not as a function; refusing it\n"},
  };
  for (const auto& c : cases) {
    const ChildResult r = RunEngineHost({c.module, TOWER_MODELS});
    EXPECT_EQ(r.Status(), 1) << c.module << "\n" << r.Describe();
    EXPECT_TRUE(Has(r.err, c.message)) << c.message << "\n" << r.Describe();
    EXPECT_TRUE(Has(r.out, "kivMemLeak: no leaks")) << r.Describe();
    EXPECT_FALSE(Has(r.out, "frame 0")) << r.Describe();
  }
}

// Output that never arrived (a full disk, a reader gone, a closed stream) fails the run with
// the system's reason, like any other failure.
TEST(EngineHostProgram, LostStandardOutputFailsTheRun) {
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  ::close(pipeEnds[0]);  // no reader: every write fails with EPIPE
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string stdoutFile;
    bool close;
    int fd;
    const char* reason;
  } cases[] = {
      {"a full disk", {TOWER_PLUGIN, TOWER_MODELS}, "/dev/full", false, -1, "No space left on device"},
      {"help on a full disk", {"--help"}, "/dev/full", false, -1, "No space left on device"},
      {"a closed stream", {TOWER_PLUGIN, TOWER_MODELS}, "", true, -1, "Bad file descriptor"},
      {"a pipe without a reader", {TOWER_PLUGIN, TOWER_MODELS}, "", false, pipeEnds[1], "Broken pipe"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> command{ENGINE_HOST_PROGRAM};
    command.insert(command.end(), c.args.begin(), c.args.end());
    ChildOptions options;
    options.stdoutFile = c.stdoutFile;
    options.closeStdout = c.close;
    options.stdoutFd = c.fd;
    const ChildResult r = RunChild(command, options);
    EXPECT_EQ(r.Status(), 1) << c.name << "\n" << r.Describe();
    EXPECT_TRUE(Has(r.err, std::string("engineHost: cannot write standard output: ") + c.reason + "\n"))
        << c.name << "\n" << r.Describe();
  }
  ::close(pipeEnds[1]);
}

// A plug-in that throws where the engine calls it fails the run with one message naming the
// plug-in and the call; the engine neither aborts nor leaks.
TEST(EngineHostProgram, APluginThatThrowsFailsTheRun) {
  const struct {
    const char* module;
    const char* message;
  } cases[] = {
      {FAKE_THROW1_MODULE, "' failed: GetSdkInfo threw an exception: no description today\n"},
      {FAKE_THROW2_MODULE, "' failed: CreateObjClass threw an exception: no class today\n"},
      {FAKE_THROW3_MODULE, "' failed: CreateObjClass threw something that is not a std::exception\n"},
      {FAKE_THROW4_MODULE, "' failed: an actor's Update threw an exception: no update today\n"},
  };
  for (const auto& c : cases) {
    const ChildResult r = RunEngineHost({c.module, TOWER_MODELS});
    EXPECT_EQ(r.Status(), 1) << c.module << "\n" << r.Describe();
    EXPECT_TRUE(Has(r.err, std::string("engineHost: the plug-in '") + c.module + c.message)) << r.Describe();
    EXPECT_TRUE(Has(r.out, "kivMemLeak: no leaks")) << r.Describe();
  }
}

// Whatever a plug-in does wrong where the engine calls it fails the run with one message
// that names the plug-in and what it did, and a reason is said to be above only when one
// is. A throw out of a destructor aborts the process, after the same message.
TEST(EngineHostProgram, APluginsFaultsFailTheRunNamingThePlugin) {
  const std::string plugin = std::string("engineHost: the plug-in '") + FAKE_ACTOR_MODULE + "' ";
  const struct {
    const char* fault;
    int status;
    std::string message;
  } cases[] = {
      {"left-matrix", 1, plugin + "failed: an actor's RenderActor left 1 matrix on the world-matrix stack\n"},
      {"open-push", 1, plugin + "failed: an actor's RenderActor left 1 matrix on the world-matrix stack\n"},
      {"throw-modelinfo", 1, plugin + "failed: an actor's GetModelInfo threw an exception: no model info today\n"},
      {"throw-setjoint", 1,
       plugin + "failed: an actor's SetPosition or SetJoint threw an exception: no joint today\n"},
      {"throw-destructor", 128 + SIGABRT,
       plugin + "failed: an actor's destructor threw an exception: no destruction today; the process stops\n"},
      {"throw-classdestructor", 128 + SIGABRT,
       plugin + "failed: the class's destructor threw an exception: no class destruction today; the process stops\n"},
      // The plug-in's words are shown escaped even as the process ends.
      {"nasty-destructor", 128 + SIGABRT,
       plugin + "failed: an actor's destructor threw an exception: A\\x1B[2JB\\xC2\\x9BC\\xFF\\nforged: line; "
       "the process stops\n"},
      // The towers drawn before it would be lost unseen.
      {"clear-update", 1, plugin + "failed: an actor's Update cleared the host's draw list, which is no plug-in's to clear\n"},
      {"null-sdk", 1, plugin + "returned no SDK record (its GetSdkInfo answered null); refusing it\n"},
      {"no-reason", 1, "engineHost: the class could not create actor 0 (the plug-in gave no reason)\n"},
      {"no-create", 1, "' (the plug-in gave no reason)\n"},
      {"extra-pop", 1, plugin + "failed: an actor's RenderActor popped 1 matrix more than it pushed\n"},
      {"short-save", 1, "engineHost: actor 0's SaveData wrote 52 bytes, not the 60 its GetDataSize announced\n"},
      // Writes past the block are caught in the guard zone, not in the heap.
      {"overrun-1", 1, "engineHost: actor 0's SaveData wrote 53 bytes, not the 52 its GetDataSize announced\n"},
      {"overrun-4k", 1, "engineHost: actor 0's SaveData wrote 4148 bytes, not the 52 its GetDataSize announced\n"},
      {"stray-write", 1, "engineHost: actor 0's SaveData wrote 152 bytes, not the 52 its GetDataSize announced\n"},
      {"write-before", 1, "engineHost: actor 0's SaveData wrote 8 bytes before its block\n"},
      {"long-load", 1, "engineHost: actor 0's LoadData read 53 bytes, not the 52 of its block\n"},
      {"no-memory-create", 1, "engineHost: out of memory: the run stopped\n"},
      {"no-memory-update", 1, "engineHost: out of memory: the run stopped\n"},
  };
  for (const auto& c : cases) {
    const ChildResult r = RunEngineHost({FAKE_ACTOR_MODULE, TOWER_MODELS}, {std::string("FAKE_ACTOR=") + c.fault});
    EXPECT_EQ(r.Status(), c.status) << c.fault << "\n" << r.Describe();
    EXPECT_TRUE(Has(r.err, c.message)) << c.fault << "\n" << r.Describe();
    EXPECT_FALSE(Has(r.err, "above")) << c.fault << "\n" << r.Describe();
    EXPECT_FALSE(Has(r.err, "terminate called")) << c.fault << "\n" << r.Describe();
  }
}

// exit() in a call would otherwise end the run with the plug-in's status, 0 here.
TEST(EngineHostProgram, APluginThatEndsTheProcessFailsTheRun) {
  const ChildResult r = RunEngineHost({FAKE_EXITS_MODULE, TOWER_MODELS});
  EXPECT_EQ(r.Status(), 1) << r.Describe();
  EXPECT_TRUE(Has(r.err, "engineHost: the plug-in '" FAKE_EXITS_MODULE
                         "' ended the process (exit 0) during an actor's Update\n"))
      << r.Describe();
}

// What a plug-in names is printed escaped: a line break in it cannot forge a line.
TEST(EngineHostProgram, NamesThePluginGivesCannotForgeLines) {
  const ChildResult r = RunEngineHost({FAKE_ODD_NAMES_MODULE, TOWER_MODELS});
  EXPECT_TRUE(Has(r.out, "console variables it registered: odd\\x1B[2Jvariable = x\\nforged\n")) << r.Describe();
  EXPECT_FALSE(Has(r.out, "\nforged")) << r.Describe();
}

TEST(EngineHostProgram, RefusesModelFoldersItCannotUse) {
  TempDir dir;
  fs::create_directories(dir.Path() / "empty");
  const std::string empty = dir.File("empty"), none = dir.File("none");
  ChildResult r = RunEngineHost({TOWER_PLUGIN, none});
  EXPECT_EQ(r.Status(), 1) << r.Describe();
  EXPECT_TRUE(Has(r.err, "engineHost: no model folder '" + none + "': ")) << r.Describe();
  r = RunEngineHost({TOWER_PLUGIN, empty});
  EXPECT_EQ(r.Status(), 1) << r.Describe();
  // The tower says why; the host names where the reason is, in every host's words.
  EXPECT_TRUE(Has(r.err, "kivActTowerClass::Create(): the model folder has no \"tower\" model (tower.gltf or "
                         "tower.glb)\n"))
      << r.Describe();
  EXPECT_TRUE(Has(r.err, "engineHost: the class 'actTower' could not be created: its Create failed with the model "
                         "folder '" + empty + "' (the engine's reason is above)\n"))
      << r.Describe();
  EXPECT_TRUE(Has(r.out, "kivMemLeak: no leaks")) << r.Describe();
  // Create only counts the files: one that is there but does not load fails the first actor,
  // after the model library has named it and said why.
  fs::copy(TOWER_MODELS, dir.File("broken"));
  std::ofstream(dir.File("broken/tower.gltf"), std::ios::trunc) << "not a model";
  r = RunEngineHost({TOWER_PLUGIN, dir.File("broken")});
  EXPECT_EQ(r.Status(), 1) << r.Describe();
  EXPECT_TRUE(Has(r.err, "rxModel: cannot load '" + dir.File("broken/tower.gltf") + "': ")) << r.Describe();
  EXPECT_TRUE(Has(r.err, "engineHost: the class could not create actor 0 (the engine's reason is above)\n"))
      << r.Describe();
}

}  // namespace
