#include "options.h"

#include <gtest/gtest.h>

#include <vector>

namespace towerhost {
namespace {

bool Parse(std::vector<const char*> args, HostOptions& options, std::string& error) {
  args.insert(args.begin(), "towerhost");
  return ParseOptions(static_cast<int>(args.size()), args.data(), &options, &error);
}

TEST(Options, DefaultsWithoutArguments) {
  HostOptions o;
  std::string error;
  ASSERT_TRUE(Parse({}, o, error));
  EXPECT_EQ(o.towers, 4);
  EXPECT_EQ(o.frames, 240);
  EXPECT_FALSE(o.console);
  EXPECT_TRUE(o.plugin.empty());
  EXPECT_FALSE(o.help);
}

TEST(Options, EveryOptionInBothSpellings) {
  HostOptions o;
  std::string error;
  ASSERT_TRUE(Parse({"--towers", "7", "--frames=30", "--out", "o", "--plugin=lib/p.so", "--models", "m",
                     "--script", "s.txt", "--lock-wait", "0", "--help", "--version"},
                    o, error))
      << error;
  EXPECT_EQ(o.towers, 7);
  EXPECT_EQ(o.frames, 30);
  EXPECT_EQ(o.out, "o");
  EXPECT_EQ(o.plugin, "lib/p.so");
  EXPECT_EQ(o.lockWait, 0);
  EXPECT_EQ(o.models, "m");
  EXPECT_EQ(o.script, "s.txt");
  EXPECT_TRUE(o.help);
  EXPECT_TRUE(o.version);
}

// -h is --help, as most programs take it.
TEST(Options, ShortHelpIsHelp) {
  HostOptions o;
  std::string error;
  ASSERT_TRUE(Parse({"-h"}, o, error)) << error;
  EXPECT_TRUE(o.help);
}

TEST(Options, RefusesBadCommandLines) {
  const struct {
    std::vector<const char*> args;
    const char* reason;
  } cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      // A word that is no option is not called one.
      {{"towers"}, "'towers' is no option, and the program takes no other argument (see --help)"},
      {{"--towers", "2", "extra"}, "'extra' is no option"},
      {{"--towers"}, "needs a value"},
      {{"--towers", "0"}, "from 1 to 1000000"},
      {{"--towers", "1000001"}, "from 1 to 1000000,"},
      {{"--lock-wait", "3601"}, "from 0 to 3600"},
      {{"--towers", "3x"}, "not '3x'"},
      {{"--towers", "-2"}, "from 1"},
      {{"--towers", "99999999999999999999"}, "whole number"},
      {{"--frames", ""}, "whole number"},
      {{"--out", ""}, "non-empty"},
      {{"--console=yes"}, "takes no value"},
      {{"--version=2"}, "takes no value"},
      {{"--console", "--script", "f"}, "exclude each other"},
  };
  for (const auto& c : cases) {
    HostOptions o;
    std::string error;
    EXPECT_FALSE(Parse(c.args, o, error)) << c.args[0];
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.args[0] << ": " << error;
  }
}

// dlopen searches the library path for a name without a slash; the host means the file
// in the current folder, as every other file name on its command line does.
// The plug-in's path as the platform's loader needs it: Linux's dlopen searches its library
// path for a name without '/', so a bare name gets "./"; Windows' loader is handed the file
// as the user names it, in any of Windows' spellings.
TEST(Options, PluginWithoutSlashIsTheFileInTheCurrentFolder) {
  const struct {
    const char* given;
    const char* used;
  } cases[] = {
#if defined(_WIN32)
      {"actTower.dll", "actTower.dll"}, {".\\actTower.dll", ".\\actTower.dll"}, {"C:\\x\\y.dll", "C:\\x\\y.dll"},
      {"\\x\\y.dll", "\\x\\y.dll"}, {"sub/y.dll", "sub/y.dll"}, {"C:y.dll", "C:y.dll"}};
#else
      {"actTower.so", "./actTower.so"}, {"./actTower.so", "./actTower.so"}, {"/x/y.so", "/x/y.so"},
      {"sub/y.so", "sub/y.so"}, {"x\\y.so", "./x\\y.so"}};
#endif
  for (const auto& c : cases) {
    HostOptions o;
    std::string error;
    ASSERT_TRUE(Parse({"--plugin", c.given}, o, error)) << error;
    EXPECT_EQ(o.plugin, c.used);
  }
}

TEST(Options, UsageListsEveryOption) {
  const std::string usage = UsageText("towerhost");
  for (const char* name : {"--towers N", "--frames N", "--out DIR", "--plugin PATH", "--models DIR",
                           "--console", "--script FILE", "--lock-wait SECONDS", "--help", "--version"})
    EXPECT_NE(usage.find(name), std::string::npos) << name;
}

}  // namespace
}  // namespace towerhost
