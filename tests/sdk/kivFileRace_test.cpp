// Processes that write, back up and read one file at once (kivFileRace, a process each): no
// backup replaces another, every save succeeds, and a plain C reader always finds a whole file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ChildResult;
using testsupport::RunChild;

// Runs each command line as a child at once; their results once all have ended.
std::vector<ChildResult> RunTogether(const std::vector<std::vector<std::string>>& commands) {
  std::vector<ChildResult> results(commands.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < commands.size(); ++i)
    threads.emplace_back([&, i] { results[i] = RunChild(commands[i]); });
  for (auto& thread : threads) thread.join();
  return results;
}

long Count(const std::string& report, const std::string& what) {
  const size_t at = report.find(what + " ");
  return at == std::string::npos ? -1 : std::stol(report.substr(at + what.size() + 1));
}

// Two processes back one file up 150 times each, all in one second of a fixed clock: 300
// backups succeed and 300 files hold them, the first backup's name and "_2" to "_300". A
// free name looked for first and then written by a replacing copy lets both processes take
// one name, and both report success.
TEST(FileRace, TwoProcessesBackingUpInOneSecondKeepEveryBackup) {
  TempDir dir;
  const std::string name = dir.File("settings.txt");
  WriteFile(name, "the settings");
  constexpr int kEach = 150;
  const std::vector<ChildResult> results =
      RunTogether({{FILE_RACE, "backup", name, std::to_string(kEach)}, {FILE_RACE, "backup", name, std::to_string(kEach)}});
  for (const ChildResult& result : results) {
    EXPECT_EQ(result.Status(), 0) << result.Describe();
    EXPECT_EQ(Count(result.out, "backups"), kEach) << result.out;
  }
  const std::string first = name + ".2004y03m09d_08_05_07";
  EXPECT_EQ(ReadFile(first), "the settings");
  for (int number = 2; number <= 2 * kEach; ++number)
    EXPECT_EQ(ReadFile(first + "_" + std::to_string(number)), "the settings") << number;
  EXPECT_EQ(dir.Entries().size(), 2u * kEach + 1) << "a backup made beyond the numbers, or a temporary left";
}

// Two processes save one file 200 times each while a plain C program reads it over and over
// (fopen and fread, as any other program reads a file). Every save succeeds, and the reader
// never finds no file, nor part of one: the new file takes the name in one rename.
//
// Windows lets a rename replace a file only while no one holds it open without sharing
// deletion, which a plain fopen does not share: the writer waits for the reader's look to
// end (a bounded wait). For the moment between a rename and the closing of the handle that
// made it, which holds the file with the right to delete it, the reader's open is refused
// with a sharing violation (EACCES), the sharing rules say: that is the one failure a reader
// may meet there. Wine keeps these rules, and its rename is one step of its server, as
// Windows' is one step of the file system: the test relies on Wine for that.
TEST(FileRace, APlainReaderFindsTheOldFileOrTheNewOneWhileTwoProcessesSave) {
  TempDir dir;
  const std::string name = dir.File("shared.ini"), stop = dir.File("stop");
  WriteFile(name, "first 0\n" + std::string(3000, 'x') + "\n");
  ChildResult reader;
  std::thread reading([&] { reader = RunChild({FILE_RACE, "read", name, stop}); });
  const std::vector<ChildResult> writers =
      RunTogether({{FILE_RACE, "save", name, "200", "writer0"}, {FILE_RACE, "save", name, "200", "writer1"}});
  WriteFile(stop, "");
  reading.join();
  for (const ChildResult& writer : writers) EXPECT_EQ(writer.Status(), 0) << writer.Describe();
  ASSERT_EQ(reader.Status(), 0) << reader.Describe();
  EXPECT_GT(Count(reader.out, "opens"), 0) << reader.out;
  EXPECT_EQ(Count(reader.out, "missing"), 0) << reader.out;
  EXPECT_EQ(Count(reader.out, "torn"), 0) << reader.out;
#ifndef _WIN32
  EXPECT_EQ(Count(reader.out, "refused"), 0) << reader.out;
#endif
  std::printf("a plain reader during two processes' saves: %s", reader.out.c_str());
  const std::string last = ReadFile(name);
  EXPECT_TRUE(last.rfind("writer0 199", 0) == 0 || last.rfind("writer1 199", 0) == 0) << last.substr(0, 20);
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"shared.ini", "stop"})) << "a temporary left";
}

}  // namespace
