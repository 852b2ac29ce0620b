// The tracker under memory pressure: every operator new request it makes failing in turn.
// No exception may leave it; a block it cannot record is answered with E_FAIL.
#include <gtest/gtest.h>

#include <string>

#include "FailingNew.h"
#include "rxKernel.h"
#include "rxMemLeak.h"

namespace {

void Quiet(void*, int, const char*) {}

TEST(TrackerWithoutMemory, RecordsFailWithoutThrowing) {
  kivConsole_SetSink(&Quiet, nullptr);
  int blocks[64];
  int next = 0;
  std::string file = "file-0.cpp";
  int answer = 0;
  const int runs = SweepNewFailures(
      [&] { answer = kivMemLeak_Alloc(&blocks[next], file.c_str(), 1); },
      [&] {
        EXPECT_EQ(answer == S_OK, kivMemLeak_FindBlock(&blocks[next], nullptr, nullptr) == 1);
        kivMemLeak_Free(&blocks[next]);
        next = (next + 1) % 64;
        file = "file-" + std::to_string(next) + "-with-a-name-longer-than-a-string-holds.cpp";
      });
  EXPECT_GT(runs, 1);
  SweepNewFailures([&] { kivMemLeak_AllocFailed(10, file.c_str(), 2); }, [] {});
  // The report of live blocks, which it gathers into lists first.
  kivMemLeak_Alloc(&blocks[0], "kept.cpp", 3);
  EXPECT_GT(SweepNewFailures([] { kivMemLeak_Report(); }, [] {}), 1);
  kivMemLeak_Free(&blocks[0]);
  kivConsole_SetSink(nullptr, nullptr);
}

}  // namespace
