// The example engine as a program on Windows: the plug-in DLLs from load to shutdown, the
// command line, and modules it must refuse or that fail it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"

namespace {

testsupport::ChildResult RunEngineHost(std::vector<std::string> args) {
  args.insert(args.begin(), ENGINE_HOST_PROGRAM);
  return testsupport::RunChild(args);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Windows' loader runs DllMain as it loads the module: LOD_range is there before any call.
TEST(EngineHostWindows, HostsEachPluginFromLoadToShutdown) {
  for (const char* plugin : {TOWER_PLUGIN, BEACON_PLUGIN}) {
    SCOPED_TRACE(plugin);
    const testsupport::ChildResult r = RunEngineHost({plugin, TOWER_MODELS});
    ASSERT_EQ(r.Status(), 0) << r.Describe();
    EXPECT_EQ(r.err, "");
    for (const char* line : {"': 3 actors of ", "saved 3 actors of ", "loaded them into new actors: the same state\n",
                             "kivMemLeak: no leaks\n"})
      EXPECT_TRUE(Has(r.out, line)) << line << "\n" << r.Describe();
  }
  const testsupport::ChildResult tower = RunEngineHost({TOWER_PLUGIN, TOWER_MODELS});
  EXPECT_TRUE(Has(tower.out, "console variables it registered: LOD_range = 40.0f\n")) << tower.Describe();
}

// The plug-in and the models in folders with blanks and a character that no Western ANSI code
// page has ("\u5854"): the command line is read in UTF-16, as the system holds it, and the
// names passed on in UTF-8.
TEST(EngineHostWindows, PathsWithBlanksAndCharactersBeyondTheCodePage) {
  TempDir dir;
  const std::filesystem::path plugins = dir.Path() / u8"Program Files" / u8"\u5854 plug-ins";
  const std::filesystem::path models = dir.Path() / u8"Jo Smith" / u8"\u5854 models";
  std::filesystem::create_directories(plugins);
  std::filesystem::create_directories(models.parent_path());
  std::filesystem::copy(TOWER_MODELS, models, std::filesystem::copy_options::recursive);
  std::filesystem::copy_file(TOWER_PLUGIN, plugins / "actTower.dll");
  const auto utf8 = [](const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  };
  const testsupport::ChildResult r = RunEngineHost({utf8(plugins / "actTower.dll"), utf8(models)});
  ASSERT_EQ(r.Status(), 0) << r.Describe();
  EXPECT_TRUE(Has(r.out, "kivMemLeak: no leaks\n")) << r.Describe();
}

TEST(EngineHostWindows, CommandLineAndModulesItCannotUse) {
  testsupport::ChildResult r = RunEngineHost({"--help"});
  EXPECT_EQ(r.Status(), 0) << r.Describe();
  r = RunEngineHost({"a", "b", "c"});
  EXPECT_EQ(r.Status(), 2) << r.Describe();
  TempDir dir;
  const struct {
    std::string module;
    const char* reason;
  } cases[] = {
      {dir.Path().string(), "is a directory, not a regular file"},
      {dir.File("missing.dll"), "cannot open"},
      {dir.File("NUL"), "names the device NUL"},
      {NOT_A_PLUGIN, "has no SDK description (GetSdkInfo)"},
      {FAKE_THROW2_MODULE, "' failed: CreateObjClass threw an exception: no class today\n"},
      {FAKE_THROW4_MODULE, "' failed: an actor's Update threw an exception: no update today\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module);
    r = RunEngineHost({c.module, TOWER_MODELS});
    EXPECT_EQ(r.Status(), 1) << r.Describe();
    EXPECT_TRUE(Has(r.err, c.reason)) << r.Describe();
  }
}

// A plug-in that runs out of memory stops the run as memory the host ran out of does, status
// 1: the exception the host ends it with is its own, not the plug-in's, whose destruction is
// the plug-in's code and would run after the host unloaded the DLL. A destructor that throws
// (declared noexcept(false), which Windows' slot 0 lets through) is named as on Linux, and the
// process stops (abort: status 3).
TEST(EngineHostWindows, APluginThatRunsOutOfMemoryOrThrowsFromADestructorIsNamed) {
  const std::string plugin = std::string("engineHost: the plug-in '") + FAKE_ACTOR_MODULE + "' ";
  const struct {
    const char* fault;
    int status;
    std::string message;
  } cases[] = {
      {"no-memory-create", 1, "engineHost: out of memory: the run stopped\n"},
      {"no-memory-update", 1, "engineHost: out of memory: the run stopped\n"},
      {"throw-destructor", 3,
       plugin + "failed: an actor's destructor threw an exception: no destruction today; the process stops\n"},
      {"throw-classdestructor", 3,
       plugin + "failed: the class's destructor threw an exception: no class destruction today; the process stops\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    testsupport::ChildOptions options;
    options.setEnv = {std::string("FAKE_ACTOR=") + c.fault};
    const testsupport::ChildResult r =
        testsupport::RunChild({ENGINE_HOST_PROGRAM, FAKE_ACTOR_MODULE, TOWER_MODELS}, options);
    EXPECT_EQ(r.Status(), c.status) << r.Describe();
    EXPECT_TRUE(Has(r.err, c.message)) << r.Describe();
    EXPECT_FALSE(Has(r.err, "terminate called")) << r.Describe();
    EXPECT_FALSE(Has(r.err, "Unhandled")) << "no crash report of the system's\n" << r.Describe();
  }
}

}  // namespace
