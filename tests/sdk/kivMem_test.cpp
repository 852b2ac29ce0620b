/*
 * Tests the tracked allocator. kivMem_Alloc and kivMem_Free go through a platform layer whose
 * requests kivGlobalMem_FailNth can make fail, and a leak tracker records each block with the file
 * and line that asked for it and counts allocations, frees, failures and frees of blocks it does
 * not know. Each test takes a statistics snapshot before acting and compares against it, so blocks
 * left live by other tests do not matter. KIV_NEW carries the creating statement's site into
 * objects and arrays and yields null without running a constructor when the block cannot be had.
 * SweepAllocFailures reruns a body with each allocation in turn made to fail.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "AllocFailureSweep.h"
#include "ConsoleCapture.h"
#include "kivQObjClass.h"

namespace {

// Returned by value, so a test can hold a "before" snapshot while later calls change the tracker.
kivMemLeakStats Stats() {
  kivMemLeakStats stats;
  kivMemLeak_GetStats(&stats);
  return stats;
}

TEST(TrackedAlloc, ZeroBytesGiveNullWithoutAnyTrackerCall) {
  const kivMemLeakStats before = Stats();
  // The first platform request is armed to fail. A zero-byte allocation must never reach the
  // platform, so the injected-failure count stays 0.
  kivGlobalMem_FailNth(1, 0);
  EXPECT_EQ(kivMem_Alloc(0, "zero.cpp", 1), nullptr);
  EXPECT_EQ(kivGlobalMem_InjectedFailures(), 0u) << "the platform was asked";
  // Disarmed at once, so the still-armed failure cannot strike a later allocation.
  kivGlobalMem_NoFaults();
  const kivMemLeakStats after = Stats();
  EXPECT_EQ(after.allocs, before.allocs);
  EXPECT_EQ(after.failures, before.failures);
}

TEST(TrackedAlloc, BlockIsZeroFilledAndRecordedWithItsSite) {
  const kivMemLeakStats before = Stats();
  auto* block = static_cast<unsigned char*>(kivMem_Alloc(1000, "site.cpp", 42));
  ASSERT_NE(block, nullptr);
  // ASSERT stops at the first nonzero byte instead of logging up to 1000 failures.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(block[i], 0) << "byte " << i;
  const char* file = nullptr;
  int line = 0;
  ASSERT_TRUE(kivMemLeak_FindBlock(block, &file, &line));
  EXPECT_STREQ(file, "site.cpp");
  EXPECT_EQ(line, 42);
  EXPECT_EQ(Stats().allocs, before.allocs + 1);

  kivMem_Free(block);
  // After the free the tracker no longer knows the address, and the lookup accepts null
  // out-parameters.
  EXPECT_FALSE(kivMemLeak_FindBlock(block, nullptr, nullptr));
  EXPECT_EQ(Stats().frees, before.frees + 1);
  EXPECT_EQ(Stats().live, before.live);
}

TEST(TrackedAlloc, FailedRequestIsReportedOnceWithItsSize) {
  const kivMemLeakStats before = Stats();
  kivGlobalMem_FailNth(1, 0);
  // 77 bytes is checked below, which shows the failure record keeps the size that was asked for.
  EXPECT_EQ(kivMem_Alloc(77, "fail.cpp", 9), nullptr);
  kivGlobalMem_NoFaults();
  const kivMemLeakStats after = Stats();
  EXPECT_EQ(after.failures, before.failures + 1);
  EXPECT_EQ(after.allocs, before.allocs);
  size_t bytes = 0;
  const char* file = nullptr;
  int line = 0;
  ASSERT_TRUE(kivMemLeak_LastFailure(&bytes, &file, &line));
  EXPECT_EQ(bytes, 77u);
  EXPECT_STREQ(file, "fail.cpp");
  EXPECT_EQ(line, 9);
}

TEST(TrackedAlloc, FreeOfNullDoesNothing) {
  const kivMemLeakStats before = Stats();
  kivMem_Free(nullptr);
  // Both overloads, with and without a site, must leave the free and unknown-free counts unchanged
  // on null.
  kivMem_Free(nullptr, "x.cpp", 1);
  EXPECT_EQ(Stats().frees, before.frees);
  EXPECT_EQ(Stats().unknownFrees, before.unknownFrees);
}

// The tracker's answer is not examined: a block it does not know (taken from the platform
// behind its back) is reported by the tracker and given back all the same.
TEST(TrackedAlloc, BlockTheTrackerDoesNotKnowIsReportedAndStillGivenBack) {
  ConsoleCapture console;
  const kivMemLeakStats before = Stats();
  // Taken straight from the platform layer, so the tracker has no record of this block.
  void* block = kivGlobalMem_Alloc(8);
  ASSERT_NE(block, nullptr);
  const unsigned long live = kivGlobalMem_LiveBlocks();
  kivMem_Free(block);
  // The block still goes back: the platform's live count drops by one even though the tracker did
  // not know it.
  EXPECT_EQ(kivGlobalMem_LiveBlocks(), live - 1);
  EXPECT_EQ(Stats().unknownFrees, before.unknownFrees + 1);
  EXPECT_NE(console.Urgent().find("unknown block"), std::string::npos);
}

struct Counted : kivObj {
  KIV_DELETING_DESTRUCTOR(Counted)
  explicit Counted(kivObjClass* cls, bool fail = false) : kivObj(cls) {
    if (fail) throw std::runtime_error("constructor failed");
    // Counted only after a constructor completes, so a thrown or skipped construction leaves alive
    // unchanged.
    ++alive;
  }
  ~Counted() KIV_DESTRUCTOR_OVERRIDE { --alive; }
  static int alive;
};
int Counted::alive = 0;

TEST(TrackedAlloc, ObjectsCarryTheCreatingStatementsSite) {
  kivObjClass cls;
  // __LINE__ + 1 is the line holding KIV_NEW, which is the site the tracker must record.
  const int line = __LINE__ + 1;
  kivObj* object = KIV_NEW Counted(&cls);
  const char* file = nullptr;
  int recorded = 0;
  ASSERT_TRUE(kivMemLeak_FindBlock(object, &file, &recorded));
  EXPECT_EQ(std::string(file), __FILE__);
  // Named from the source root, as every build records it: no folder of the build machine.
  // (A compiler cache may hand the compiler the path relative to the build folder instead.)
  const std::string recordedFile = file;
  EXPECT_TRUE(std::filesystem::path(recordedFile).is_relative()) << recordedFile;
  EXPECT_TRUE(recordedFile.ends_with("tests/sdk/kivMem_test.cpp")) << recordedFile;
  EXPECT_EQ(recorded, line);
  kivDelete(object);
  EXPECT_FALSE(kivMemLeak_FindBlock(object, nullptr, nullptr));
}

TEST(TrackedAlloc, FailedCreationRunsNoConstructor) {
  kivObjClass cls;
  kivGlobalMem_FailNth(1, 0);
  kivObj* object = KIV_NEW Counted(&cls);
  kivGlobalMem_NoFaults();
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(Counted::alive, 0);
  // kivObj's constructor takes a reference on cls. A count of 0 shows no constructor ran after the
  // failed allocation.
  EXPECT_EQ(cls.GetRefCount(), 0);
}

TEST(TrackedAlloc, ThrowingConstructorGivesItsBlockBack) {
  kivObjClass cls;
  const unsigned long long live = LiveBlocks();
  const kivMemLeakStats before = Stats();
  // The exception escapes only after the block is returned: one free is counted and the live count
  // is back where it was.
  EXPECT_THROW((void)(KIV_NEW Counted(&cls, true)), std::runtime_error);
  EXPECT_EQ(LiveBlocks(), live);
  EXPECT_EQ(Stats().frees, before.frees + 1);
  EXPECT_EQ(cls.GetRefCount(), 0) << "the base constructor's reference is released by its destructor";
}

TEST(TrackedAlloc, ArraysTakeAndReturnOneBlock) {
  const kivMemLeakStats before = Stats();
  // One allocation holds all three elements, and delete[] gives back that single block.
  kivParam* params = KIV_NEW kivParam[3]{{"a", PARAM_OPAQUE, nullptr}, {"b", PARAM_OPAQUE, nullptr},
                                         {"c", PARAM_OPAQUE, nullptr}};
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(Stats().allocs, before.allocs + 1);
  EXPECT_STREQ(params[2].name, "c");
  delete[] params;
  EXPECT_EQ(Stats().frees, before.frees + 1);
  EXPECT_EQ(Stats().live, before.live);
}

TEST(TrackedAlloc, SweepHelperDrivesEveryFailure) {
  // Three blocks: every run either gets all three or gives back what it got.
  std::vector<unsigned long> failedAt;
  const int runs = SweepAllocFailures([&](const SweepRun& run) {
    void* blocks[3];
    bool ok = true;
    for (void*& block : blocks) {
      // Three requests per run. run.nth is the allocation number the sweep arms to fail.
      block = kivMem_Alloc(16, __FILE__, __LINE__);
      ok = ok && block != nullptr;
    }
    if (!ok) failedAt.push_back(run.nth);
    // All three are freed, null ones included, which kivMem_Free ignores as tested above.
    for (void* block : blocks) kivMem_Free(block);
  });
  // Trace: nth 1, 2 and 3 each run twice, once failing alone and once failing together with the
  // later requests, making 6 runs. nth 4 then lies past the three requests, nothing fails, and the
  // sweep stops after 7 runs.
  EXPECT_EQ(runs, 7);  // 1..3 alone and with the later ones, then 4 needs no failure
  EXPECT_EQ(failedAt, (std::vector<unsigned long>{1, 1, 2, 2, 3, 3}));
}

}  // namespace
