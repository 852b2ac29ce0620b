// Tracked blocks as Windows global memory: movable, zero-filled, locked once, and given back
// through the handle found from the address.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ConsoleCapture.h"
#include "kivGlobalMem.h"
#include "kivMem.h"

namespace {

TEST(WindowsGlobalMemory, BlocksAreMovableZeroFilledAndLockedOnce) {
  std::vector<void*> blocks;
  for (size_t bytes : {size_t{1}, size_t{7}, size_t{64}, size_t{4096}, size_t{100000}}) {
    SCOPED_TRACE(bytes);
    void* block = kivGlobalMem_Alloc(bytes);
    ASSERT_NE(block, nullptr);
    const HGLOBAL handle = GlobalHandle(block);
    ASSERT_NE(handle, nullptr) << "a global memory block";
    // A fixed block's handle is its address; a movable one's is not.
    EXPECT_NE(static_cast<void*>(handle), block) << "GMEM_MOVEABLE";
    EXPECT_EQ(GlobalFlags(handle) & GMEM_LOCKCOUNT, 1u) << "locked once";
    EXPECT_GE(GlobalSize(handle), bytes);
    const auto* bytesOf = static_cast<const unsigned char*>(block);
    EXPECT_TRUE(std::all_of(bytesOf, bytesOf + bytes, [](unsigned char b) { return b == 0; })) << "GMEM_ZEROINIT";
    std::memset(block, 0xA5, bytes);
    blocks.push_back(block);
  }
  const unsigned long live = kivGlobalMem_LiveBlocks();
  for (void* block : blocks) kivGlobalMem_Free(block);
  EXPECT_EQ(kivGlobalMem_LiveBlocks(), live - blocks.size());
  // Blocks taken again where the written ones were are zero-filled too.
  for (int i = 0; i < 5; ++i) {
    auto* block = static_cast<unsigned char*>(kivGlobalMem_Alloc(4096));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(std::all_of(block, block + 4096, [](unsigned char b) { return b == 0; }));
    kivGlobalMem_Free(block);
  }
  // A 0-byte request gets a block of its own, as on every platform.
  void* empty = kivGlobalMem_Alloc(0);
  ASSERT_NE(empty, nullptr);
  EXPECT_NE(GlobalHandle(empty), nullptr);
  kivGlobalMem_Free(empty);
}

// A pointer that is not the start of a live block is not given back and does not lower the
// count of live blocks, which the leak checks read.
TEST(WindowsGlobalMemory, APointerNotABlocksStartIsNotCountedAsGivenBack) {
  void* block = kivGlobalMem_Alloc(64);
  ASSERT_NE(block, nullptr);
  void* foreign = std::malloc(32);
  void* fixed = GlobalAlloc(GMEM_FIXED, 32);
  int onStack = 0;
  const unsigned long live = kivGlobalMem_LiveBlocks();
  for (void* pointer : {foreign, fixed, static_cast<void*>(&onStack), static_cast<void*>(static_cast<char*>(block) + 4)}) {
    SCOPED_TRACE(pointer);
    kivGlobalMem_Free(pointer);
    EXPECT_EQ(kivGlobalMem_LiveBlocks(), live);
  }
  EXPECT_EQ(GlobalLock(GlobalHandle(block)), block) << "the block an interior pointer lies in is still there";
  GlobalUnlock(GlobalHandle(block));
  kivGlobalMem_Free(block);
  EXPECT_EQ(kivGlobalMem_LiveBlocks(), live - 1);
  kivGlobalMem_Free(block);
  EXPECT_EQ(kivGlobalMem_LiveBlocks(), live - 1) << "given back twice";
  std::free(foreign);
  GlobalFree(fixed);
}

// A process's movable handles run out long before its memory (65536 under Wine): the
// platform names the refusal for them, once, and the tracker, told of the failed request,
// says so on the urgent console. (Windows documents a fixed table too, of a size it does not
// state.)
TEST(WindowsGlobalMemory, RunningOutOfMovableHandlesIsNamed) {
  std::vector<HGLOBAL> taken;
  for (HGLOBAL h; taken.size() < 1000000 && (h = GlobalAlloc(GMEM_MOVEABLE, 1)) != nullptr;) taken.push_back(h);
  const unsigned long live = kivGlobalMem_LiveBlocks();
  void* block = kivGlobalMem_Alloc(16);
  const char* why = kivGlobalMem_TakeFailureReason();
  const char* again = kivGlobalMem_TakeFailureReason();
  ConsoleCapture console;
  void* tracked = kivMem_Alloc(16, "here.cpp", 7);
  for (HGLOBAL h : taken) GlobalFree(h);
  ASSERT_LT(taken.size(), 1000000u) << "no limit on movable handles";
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(tracked, nullptr);
  EXPECT_EQ(kivGlobalMem_LiveBlocks(), live);
  ASSERT_NE(why, nullptr);
  EXPECT_NE(std::string(why).find("no movable memory handle is left"), std::string::npos) << why;
  EXPECT_EQ(again, nullptr) << "forgotten once asked";
  EXPECT_NE(console.Urgent().find("kivMemLeak: a block for here.cpp:7 was refused: no movable memory handle is left"),
            std::string::npos)
      << console.Urgent();
  block = kivGlobalMem_Alloc(16);
  EXPECT_NE(block, nullptr);
  kivGlobalMem_Free(block);
  EXPECT_EQ(kivGlobalMem_TakeFailureReason(), nullptr) << "a request given has nothing to add";
}

}  // namespace
