// Settings files and backups with the writing process killed at random moments: what
// is left under the file's name must be one whole version, never empty or partial.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "TempDir.h"
#include "kivQModule.h"

namespace {

constexpr int kKills = 40;

// Runs `work` over and over in a child process, kills it after a random pause, and
// calls `check` on what it left; `kKills` times.
template <typename Work, typename Check>
void KillRepeatedly(Work work, Check check) {
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> pause(0, 4000);
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE(testing::Message() << "kill " << kill);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) work();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    check();
    if (testing::Test::HasFailure()) return;
  }
}

void FixedSecond(kivLocalTime* out) { *out = {2004, 3, 9, 8, 5, 7}; }

// Backups of one second, numbered one after another, and plain copies over one name: every
// backup there is whole, and so is the copy; a killed copy leaves at most its temporary.
TEST(KillMidWrite, BackupIsAbsentOrWhole) {
  TempDir dir;
  const std::string name = dir.File("settings.txt");
  const std::string content(1 << 20, 'b');
  WriteFile(name, content);
  kivFile_SetClock(&FixedSecond);
  kivModuleClass module;
  const auto check = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
      const std::string file = entry.path().filename().string();
      if (file == "settings.txt") continue;
      if (kivFileOut_TemporaryPid(file.c_str()) == 0) {
        EXPECT_EQ(ReadFile(entry.path().string()), content) << file;
      }
      std::filesystem::remove(entry.path());
    }
  };
  KillRepeatedly([&] { module.backup_file(name.c_str()); }, check);
  const std::string copy = name + ".copy";
  KillRepeatedly([&] { kivFile_Copy(name.c_str(), copy.c_str()); }, check);
  kivFile_SetClock(nullptr);
}

TEST(KillMidWrite, SettingsFileHoldsOneWholeVersion) {
  TempDir dir;
  const std::string name = dir.File("settings.txt");
  static char values[300][200];
  kivModuleClass module;
  module.Setup("m", name.c_str(), "killed", nullptr);
  for (int i = 0; i < 300; ++i) module.AddParam(KIV_NEW kivParam(("p" + std::to_string(i)).c_str(), PARAM_STRING, values[i]));
  auto version = [&](char c) {
    for (auto& value : values) {
      std::memset(value, c, sizeof value - 1);
      value[sizeof value - 1] = '\0';
    }
    EXPECT_EQ(module.Save(nullptr), 1);
    return ReadFile(name);
  };
  const std::string first = version('a'), second = version('b');
  ASSERT_NE(first, second);
  char next = 'a';
  KillRepeatedly(
      [&] {
        version(next);
        next = next == 'a' ? 'b' : 'a';
      },
      [&] {
        const std::string left = ReadFile(name);
        EXPECT_TRUE(left == first || left == second) << left.size() << " bytes";
      });
}

}  // namespace
