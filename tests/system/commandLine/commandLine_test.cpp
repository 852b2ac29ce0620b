// The command lines every small program of the package takes and refuses, in the same words
// and with the same statuses: 0 for --help and --version alone, 2 for a wrong command line,
// which names what is wrong and prints the usage; and output that is lost fails the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"

namespace {

using testsupport::ChildOptions;
using testsupport::ChildResult;
using testsupport::RunChild;

struct Program {
  const char* name;
  const char* path;
  std::vector<std::string> words;  // a command line it runs with
  const char* wordsExpected;       // its usage error for another number of words
};

const Program kPrograms[] = {
    {"towermodels", TOWERMODELS_PROGRAM, {"folder"}, "one folder expected"},
    {"acttower-demo", DEMO_PROGRAM, {"folder"}, "one folder expected"},
    {"engineHost", ENGINE_HOST_PROGRAM, {"plugin.so", "models"}, "a plug-in module and a model folder expected"},
};

ChildResult RunProgram(const Program& program, std::vector<std::string> args, const ChildOptions& options = {}) {
  args.insert(args.begin(), program.path);
  return RunChild(args, options);
}

TEST(CommandLine, EveryProgramRefusesAWrongCommandLineAlike) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    std::vector<std::string> withBogus = p.words, withVersion = p.words, tooMany = p.words;
    withBogus.insert(withBogus.begin(), "--bogus");
    withVersion.insert(withVersion.begin(), "--version");
    tooMany.push_back("extra");
    const struct {
      std::vector<std::string> args;
      std::string said;
    } cases[] = {
        {withBogus, "unknown option '--bogus' (see --help)"},
        {{"-"}, "unknown option '-' (see --help)"},
        {{"--help=x"}, "unknown option '--help=x' (see --help)"},
        {withVersion, "--version takes no other argument"},
        {{p.words[0], "--help"}, "--help takes no other argument"},
        {{"--help", "--version"}, "--help takes no other argument"},
        {{}, p.wordsExpected},
        {tooMany, p.wordsExpected},
    };
    for (const auto& c : cases) {
      const ChildResult r = RunProgram(p, c.args);
      EXPECT_EQ(r.Status(), 2) << c.said << "\n" << r.Describe();
      EXPECT_EQ(r.err.rfind(std::string(p.name) + ": " + c.said + "\nUsage: " + p.name + " ", 0), 0u)
          << c.said << "\n" << r.Describe();
      EXPECT_EQ(r.out, "") << c.said;
    }
    const ChildResult help = RunProgram(p, {"--help"});
    EXPECT_EQ(help.Status(), 0) << help.Describe();
    EXPECT_EQ(help.out.rfind(std::string("Usage: ") + p.name + " ", 0), 0u) << help.Describe();
    EXPECT_EQ(help.err, "");
    // -h is --help, as most programs take it.
    const ChildResult shortHelp = RunProgram(p, {"-h"});
    EXPECT_EQ(shortHelp.Status(), 0) << shortHelp.Describe();
    EXPECT_EQ(shortHelp.out, help.out);
  }
}

// A folder that is not there, or is no folder, is named once: nothing is tried in it.
TEST(CommandLine, TowermodelsNamesAFolderItCannotWriteInOnce) {
  TempDir dir;
  const std::string file = dir.File("file");
  WriteFile(file, "");
  const struct {
    std::string folder, said;
  } cases[] = {
      {"/nonexistent/folder", "towermodels: no folder '/nonexistent/folder': No such file or directory\n"},
      {file, "towermodels: no folder '" + file + "': it is not a folder\n"},
  };
  for (const auto& c : cases) {
    const ChildResult r = RunProgram(kPrograms[0], {c.folder});
    EXPECT_EQ(r.Status(), 1) << r.Describe();
    EXPECT_EQ(r.err, c.said) << r.Describe();
    EXPECT_EQ(r.out, "") << r.Describe();
  }
}

// Standard output on a full disk: the program says so and fails, whatever it was doing.
TEST(CommandLine, LostOutputFailsEveryProgram) {
  TempDir dir;
  ChildOptions full;
  full.stdoutFile = "/dev/full";
  for (const Program& p : kPrograms) {
    const ChildResult r = RunProgram(p, {"--help"}, full);
    EXPECT_EQ(r.Status(), 1) << p.name << "\n" << r.Describe();
    EXPECT_EQ(r.err, std::string(p.name) + ": cannot write standard output: No space left on device\n") << r.Describe();
  }
  // The demo's listing and report, as it runs.
  const ChildResult demo = RunProgram(kPrograms[1], {dir.Path().string()}, full);
  EXPECT_EQ(demo.Status(), 1) << demo.Describe();
  EXPECT_NE(demo.err.find("acttower-demo: cannot write standard output: No space left on device\n"), std::string::npos)
      << demo.Describe();
}

}  // namespace
