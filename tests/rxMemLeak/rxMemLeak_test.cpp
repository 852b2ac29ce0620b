/*
 * Checks the block tracker through its C functions: recording allocations by address with their
 * file and line, counting failed allocations, forgetting released blocks, and reporting the blocks
 * still live. The tracker's counts persist across tests, so each test compares a snapshot from
 * Stats() before and after its calls. Releases of unknown addresses return a negative status and
 * print an urgent message, which ConsoleCapture collects.
 */
#include "rxMemLeak.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConsoleCapture.h"

namespace {

// Distinct addresses the tracker only records; it never touches them.
char blocks[8];

// Copies the tracker's current counters into a value the test can compare with a later snapshot.
kivMemLeakStats Stats() {
  kivMemLeakStats stats;
  kivMemLeak_GetStats(&stats);
  return stats;
}

TEST(Tracker, RecordsCountsAndForgets) {
  const kivMemLeakStats before = Stats();
  kivMemLeak_Alloc(&blocks[0], "a.cpp", 1);
  // A failed allocation adds to failures but not to live, because no block exists to free.
  kivMemLeak_AllocFailed(64, "b.cpp", 2);
  const kivMemLeakStats middle = Stats();
  EXPECT_EQ(middle.allocs, before.allocs + 1);
  EXPECT_EQ(middle.failures, before.failures + 1);
  EXPECT_EQ(middle.live, before.live + 1);
  kivMemLeak_Free(&blocks[0]);
  const kivMemLeakStats after = Stats();
  EXPECT_EQ(after.frees, before.frees + 1);
  EXPECT_EQ(after.live, before.live);
  EXPECT_FALSE(kivMemLeak_FindBlock(&blocks[0], nullptr, nullptr));
}

// The release helper hands a block to the heap unless the status is negative, so a known
// block must answer S_OK and only an unknown one a negative status.
TEST(Tracker, StatusesFollowTheEngineConvention) {
  ConsoleCapture console;
  EXPECT_EQ(kivMemLeak_Alloc(&blocks[7], "a.cpp", 1), S_OK);
  EXPECT_EQ(kivMemLeak_AllocFailed(16, "a.cpp", 2), S_OK);
  EXPECT_EQ(kivMemLeak_Free(&blocks[7]), S_OK);
  // The second release of the same block is unknown by then, so it gets a negative status.
  EXPECT_LT(kivMemLeak_Free(&blocks[7]), 0) << "released twice";
  char foreign = 0;
  EXPECT_LT(kivMemLeak_Free(&foreign), 0) << "never recorded";
  // Releasing null is accepted as S_OK.
  EXPECT_EQ(kivMemLeak_Free(nullptr), S_OK);
}

TEST(Tracker, UnknownReleaseIsReportedOnTheUrgentConsole) {
  ConsoleCapture console;
  const kivMemLeakStats before = Stats();
  kivMemLeak_Alloc(&blocks[1], "a.cpp", 1);
  kivMemLeak_Free(&blocks[1]);
  kivMemLeak_Free(&blocks[1]);  // twice
  kivMemLeak_Free(&blocks[2]);  // never recorded
  // The double release and the never-recorded block each count as an unknown free, and only the
  // first release counts as a free.
  EXPECT_EQ(Stats().unknownFrees, before.unknownFrees + 2);
  EXPECT_EQ(Stats().frees, before.frees + 1);
  ASSERT_EQ(console.Messages().size(), 2u);
  EXPECT_TRUE(console.Messages()[0].urgent);
  EXPECT_NE(console.Urgent().find("unknown block"), std::string::npos);
}

TEST(Tracker, FileTextIsKeptEvenWhenTheCallersCopyGoesAway) {
  std::string file = "transient.cpp";
  kivMemLeak_Alloc(&blocks[3], file.c_str(), 5);
  // The tracker keeps a copy of the file name, so changing the caller's string does not alter the
  // record.
  file.assign("overwritten");
  const char* recorded = nullptr;
  ASSERT_TRUE(kivMemLeak_FindBlock(&blocks[3], &recorded, nullptr));
  EXPECT_STREQ(recorded, "transient.cpp");
  kivMemLeak_Free(&blocks[3]);
}

TEST(Tracker, ReportGroupsBySiteMostBlocksFirst) {
  ConsoleCapture console;
  kivMemLeak_Report();
  EXPECT_EQ(console.Normal(), "\nkivMemLeak: no leaks");
  EXPECT_EQ(console.Urgent(), "");

  console.Clear();
  kivMemLeak_Alloc(&blocks[4], "one.cpp", 10);
  kivMemLeak_Alloc(&blocks[5], "two.cpp", 20);
  kivMemLeak_Alloc(&blocks[6], "two.cpp", 20);
  kivMemLeak_Report();
  const std::string& report = console.Urgent();
  EXPECT_NE(report.find("3 leaked block(s) from 2 site(s)"), std::string::npos) << report;
  // Sites are sorted by block count: two.cpp with 2 blocks comes before one.cpp with 1.
  const size_t two = report.find("\n  two.cpp:20: 2 block(s)");
  const size_t one = report.find("\n  one.cpp:10: 1 block(s)");
  ASSERT_NE(two, std::string::npos) << report;
  ASSERT_NE(one, std::string::npos) << report;
  EXPECT_LT(two, one);

  std::vector<std::string> live;
  kivMemLeak_ForEachLive(
      [](void* context, const void*, const char* file, int line) {
        static_cast<std::vector<std::string>*>(context)->push_back(std::string(file) + ":" + std::to_string(line));
      },
      &live);
  EXPECT_EQ(live, (std::vector<std::string>{"one.cpp:10", "two.cpp:20", "two.cpp:20"})) << "oldest first";
  for (int i = 4; i <= 6; ++i) kivMemLeak_Free(&blocks[i]);
}

}  // namespace
