// The builds without pictures (Windows, aarch64): towerhost refuses the picture options by
// name before the run, does nothing else, and does not list them in its help.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

// Runs the built towerhost with these arguments after its own path; mergeOutput is set so the test
// looks for the refusal in run.out alone, whichever stream carries it.
testsupport::ChildResult RunTowerhost(std::vector<std::string> args) {
  args.insert(args.begin(), TOWERHOST_PROGRAM);
  testsupport::ChildOptions options;
  options.mergeOutput = true;
  return testsupport::RunChild(args, options);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(PicturesAbsent, PicturesAreRefusedBeforeTheRunAndNotListed) {
  TempDir dir;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--png", dir.File("pictures")}, std::vector<std::string>{"--size", "320x200"},
        std::vector<std::string>{"--png-every", "2"}}) {
    SCOPED_TRACE(args[0]);
    std::vector<std::string> all = args;
    // An --out folder is named only so that its absence afterwards shows the run stopped before
    // creating anything.
    all.insert(all.end(), {"--out", dir.File("out")});
    const testsupport::ChildResult run = RunTowerhost(all);
    EXPECT_EQ(run.Status(), 2) << run.Describe();
    // PICTURES_ABSENT_BUILD is a string literal joined to the text at compile time, so the
    // expected message names this build.
    EXPECT_TRUE(Has(run.out, "towerhost: " + args[0] + ": this " PICTURES_ABSENT_BUILD " build makes no pictures"))
        << run.out;
    EXPECT_FALSE(fs::exists(dir.File("pictures")));
    EXPECT_FALSE(fs::exists(dir.File("out"))) << "nothing done before the refusal";
  }
  // --frames must appear, so an empty or failed help output cannot pass the checks for the absent
  // options.
  const testsupport::ChildResult help = RunTowerhost({"--help"});
  EXPECT_EQ(help.Status(), 0) << help.Describe();
  EXPECT_TRUE(Has(help.out, "--frames")) << help.out;
  // Checking "--png" also covers "--png-every", which begins with it.
  for (const char* option : {"--png", "--size"}) EXPECT_FALSE(Has(help.out, option)) << option << "\n" << help.out;
}

}  // namespace
