// The tracker under memory pressure: every operator new request it makes failing in turn.
// No exception may leave it; a block it cannot record is answered with E_FAIL, counted as
// unrecorded and reported as the last failure, and its release raises no alarm.
#include <gtest/gtest.h>

#include <string>

#include "FailingNew.h"
#include "rxKernel.h"
#include "rxMemLeak.h"

namespace {

std::string g_urgent;
void Quiet(void*, int urgent, const char* text) {
  if (urgent) g_urgent += text;
}

kivMemLeakStats Stats() {
  kivMemLeakStats stats;
  kivMemLeak_GetStats(&stats);
  return stats;
}

TEST(TrackerWithoutMemory, RecordsFailWithoutThrowing) {
  kivConsole_SetSink(&Quiet, nullptr);
  int blocks[64];
  int next = 0;
  std::string file = "file-0.cpp";
  int answer = 0;
  kivMemLeakStats before = Stats();
  unsigned long long unrecordedBefore = kivMemLeak_GetUnrecordedCount();
  const int runs = SweepNewFailures(
      [&] { answer = kivMemLeak_Alloc(&blocks[next], file.c_str(), 1); },
      [&] {
        const bool recorded = answer == S_OK;
        EXPECT_EQ(recorded, kivMemLeak_FindBlock(&blocks[next], nullptr, nullptr) == 1);
        const kivMemLeakStats after = Stats();
        EXPECT_EQ(after.allocs - before.allocs, recorded ? 1u : 0u) << "only a recorded block counts";
        EXPECT_EQ(after.live - before.live, recorded ? 1u : 0u);
        EXPECT_EQ(kivMemLeak_GetUnrecordedCount() - unrecordedBefore, recorded ? 0u : 1u);
        if (!recorded) {
          size_t bytes = 1;
          const char* failedFile = nullptr;
          int line = 0;
          ASSERT_EQ(kivMemLeak_LastFailure(&bytes, &failedFile, &line), 1) << "the failure to record is kept";
          EXPECT_EQ(bytes, 0u);
          EXPECT_EQ(line, 1);
        }
        g_urgent.clear();
        EXPECT_EQ(kivMemLeak_Free(&blocks[next]), S_OK) << "its release is that of a live block";
        EXPECT_EQ(g_urgent, "") << "no alarm for a block it could not record";
        EXPECT_EQ(Stats().unknownFrees, before.unknownFrees);
        before = Stats();
        unrecordedBefore = kivMemLeak_GetUnrecordedCount();
        next = (next + 1) % 64;
        file = "file-" + std::to_string(next) + "-with-a-name-longer-than-a-string-holds.cpp";
      });
  EXPECT_GT(runs, 1);
  // A release it truly cannot place is still reported.
  g_urgent.clear();
  EXPECT_EQ(kivMemLeak_Free(&blocks[next]), E_FAIL);
  EXPECT_NE(g_urgent.find("unknown block"), std::string::npos);
  SweepNewFailures([&] { kivMemLeak_AllocFailed(10, file.c_str(), 2); }, [] {});
  // The report of live blocks, which it gathers into lists first.
  kivMemLeak_Alloc(&blocks[0], "kept.cpp", 3);
  EXPECT_GT(SweepNewFailures([] { kivMemLeak_Report(); }, [] {}), 1);
  kivMemLeak_Free(&blocks[0]);
  kivConsole_SetSink(nullptr, nullptr);
}

// More blocks than it keeps by address: all of them still go back quietly, and once none
// is outstanding an unknown release is reported again.
TEST(TrackerWithoutMemory, ManyUnrecordedBlocksGoBackQuietly) {
  kivConsole_SetSink(&Quiet, nullptr);
  int blocks[100];
  const kivMemLeakStats before = Stats();
  const unsigned long long unrecordedBefore = kivMemLeak_GetUnrecordedCount();
  failingNew::FailNth(1, true);
  int refused = 0;
  for (int& block : blocks) refused += kivMemLeak_Alloc(&block, "many.cpp", 5) == E_FAIL;
  failingNew::NoFaults();
  EXPECT_EQ(refused, 100);
  EXPECT_EQ(kivMemLeak_GetUnrecordedCount() - unrecordedBefore, 100u);
  g_urgent.clear();
  for (int& block : blocks) EXPECT_EQ(kivMemLeak_Free(&block), S_OK);
  EXPECT_EQ(g_urgent, "");
  EXPECT_EQ(Stats().unknownFrees, before.unknownFrees);
  EXPECT_EQ(kivMemLeak_Free(&blocks[0]), E_FAIL) << "freed twice";
  EXPECT_NE(g_urgent.find("unknown block"), std::string::npos);
  kivConsole_SetSink(nullptr, nullptr);
}

}  // namespace
