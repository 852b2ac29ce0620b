// The child-process runner: arguments untouched by any shell, output captured apart or
// merged in order, standard input, environment, how the child ended, and the time limit.
#include "ChildProcess.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TempDir.h"

namespace {

using testsupport::ChildOptions;
using testsupport::ChildResult;
using testsupport::RunChild;

ChildResult Probe(std::vector<std::string> steps, const ChildOptions& options = {}) {
  steps.insert(steps.begin(), CHILD_PROBE);
  return RunChild(steps, options);
}

TEST(RunChild, ArgumentsReachTheChildAsTheyAre) {
  const ChildResult r = Probe({"args", "two words", "'quoted'", "\"double\"", "$HOME", "", "a;b|c>d", "*"});
  ASSERT_EQ(r.Status(), 0) << r.Describe();
  EXPECT_EQ(r.out, "[two words]\n['quoted']\n[\"double\"]\n[$HOME]\n[]\n[a;b|c>d]\n[*]\n");
}

TEST(RunChild, OutputAndErrorApartOrMergedInOrder) {
  const std::vector<std::string> steps = {"out", "1", "err", "2", "out", "3", "err", "4"};
  ChildResult r = Probe(steps);
  EXPECT_EQ(r.out, "13");
  EXPECT_EQ(r.err, "24");
  ChildOptions merged;
  merged.mergeOutput = true;
  r = Probe(steps, merged);
  EXPECT_EQ(r.out, "1234");
  EXPECT_EQ(r.err, "");
}

TEST(RunChild, OutputLargerThanAPipeIsReadWhole) {
  // Each argument stays under the system's limit for one; together more than a pipe holds.
  const std::string big(100000, 'x');
  const ChildResult r = Probe({"out", big, "err", big, "out", big});
  ASSERT_EQ(r.Status(), 0) << r.error;
  EXPECT_EQ(r.out.size(), 2 * big.size());
  EXPECT_EQ(r.err.size(), big.size());
}

TEST(RunChild, StandardInputIsTheFileOrNothing) {
  TempDir dir;
  WriteFile(dir.File("in.txt"), "typed\nlines\n");
  ChildOptions options;
  options.stdinFile = dir.File("in.txt");
  EXPECT_EQ(Probe({"stdin"}, options).out, "typed\nlines\n");
  EXPECT_EQ(Probe({"stdin"}).out, "");

  options.stdinFile = dir.File("absent.txt");
  const ChildResult r = Probe({"out", "ran"}, options);
  EXPECT_EQ(r.Status(), -1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.error, "cannot open '" + dir.File("absent.txt") + "' as standard input: No such file or directory");
}

TEST(RunChild, EnvironmentSetReplacesAndUnsetRemoves) {
  ::setenv("CHILD_PROBE_KEPT", "inherited", 1);
  ::setenv("CHILD_PROBE_REPLACED", "inherited", 1);
  ::setenv("CHILD_PROBE_REMOVED", "inherited", 1);
  ChildOptions options;
  options.setEnv = {"CHILD_PROBE_REPLACED=new", "CHILD_PROBE_ADDED=a=b"};
  options.unsetEnv = {"CHILD_PROBE_REMOVED"};
  const ChildResult r = Probe({"env", "CHILD_PROBE_KEPT", "env", "CHILD_PROBE_REPLACED", "env", "CHILD_PROBE_ADDED",
                               "env", "CHILD_PROBE_REMOVED"},
                              options);
  EXPECT_EQ(r.out,
            "CHILD_PROBE_KEPT=inherited\nCHILD_PROBE_REPLACED=new\nCHILD_PROBE_ADDED=a=b\nCHILD_PROBE_REMOVED unset\n");
  ::unsetenv("CHILD_PROBE_KEPT");
  ::unsetenv("CHILD_PROBE_REPLACED");
  ::unsetenv("CHILD_PROBE_REMOVED");
}

TEST(RunChild, ExitCodesAndSignalsAreReported) {
  const struct {
    std::vector<std::string> steps;
    bool exited;
    int exitCode, signal, status;
  } cases[] = {
      {{"exit", "0"}, true, 0, 0, 0},
      {{"exit", "3"}, true, 3, 0, 3},
      {{"exit", "255"}, true, 255, 0, 255},
      {{"out", "x", "signal", std::to_string(SIGABRT)}, false, -1, SIGABRT, 128 + SIGABRT},
      {{"signal", std::to_string(SIGTERM)}, false, -1, SIGTERM, 128 + SIGTERM},
  };
  for (const auto& c : cases) {
    const ChildResult r = Probe(c.steps);
    SCOPED_TRACE(r.Describe());
    EXPECT_EQ(r.exited, c.exited);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_EQ(r.Status(), c.status);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.error, "");
  }
}

TEST(RunChild, AChildPastItsTimeLimitIsKilledWithWhatItSaid) {
  // A short limit, so that the test is short. A machine too busy for the child to start and
  // say it within the limit (seconds, under the user-mode emulator, for an aarch64 program
  // and its C++ library) gets another run with twice the limit; the sleep outlasts them all.
  ChildOptions options;
  ChildResult r;
  for (options.timeout = std::chrono::seconds(1);; options.timeout *= 2) {
    r = Probe({"out", "started", "sleep", "100"}, options);
    if (r.out == "started" || options.timeout >= std::chrono::seconds(16)) break;
  }
  EXPECT_TRUE(r.timedOut);
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_EQ(r.out, "started");
  EXPECT_NE(r.Describe().find("killed after its time limit"), std::string::npos) << r.Describe();
}

TEST(RunChild, AMissingProgramFailsWithoutRunning) {
  const ChildResult r = RunChild({"/nonexistent/program"});
  EXPECT_FALSE(r.exited && r.exitCode == 0) << r.Describe();
  EXPECT_NE(r.Status(), 0);
  EXPECT_EQ(RunChild({}).error, "no program to run");
}

}  // namespace
