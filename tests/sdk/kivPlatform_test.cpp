// The platform stand-ins: global memory with fault injection, files and the clock.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "TempDir.h"
#include "kivFile.h"
#include "kivGlobalMem.h"
#include "kivText.h"

namespace fs = std::filesystem;

namespace {

// Which of `requests` requests fail with the given injection.
std::string FailurePattern(unsigned long nth, int andLater, int requests) {
  kivGlobalMem_FailNth(nth, andLater);
  std::string pattern;
  for (int i = 0; i < requests; ++i) {
    void* block = kivGlobalMem_Alloc(8);
    pattern += block == nullptr ? 'x' : '.';
    kivGlobalMem_Free(block);
  }
  kivGlobalMem_NoFaults();
  return pattern;
}

int Sign(int v) { return (v > 0) - (v < 0); }

// The one comparison behind parameter lookup and sorting, console variables and actor
// class names.
TEST(NameCompare, FoldsOnlyAsciiLettersAndComparesUnsignedBytes) {
  const struct {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"LOD_range", "lod_RANGE", 0}, {"", "", 0},          {"a", "B", -1},       {"Z", "a", 1},
      {"_c", "a", -1},               {"ab", "a", 1},       {"a", "ab", -1},      {"@", "`", -1},
      {"[", "{", -1},                {"\xC4", "\xE4", -1}, {"\xFF", "z", 1},    {"x\x80", "X", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sign(kivName_Compare(c.a, c.b)), c.sign) << c.a << " vs " << c.b;
    EXPECT_EQ(Sign(kivName_Compare(c.b, c.a)), -c.sign) << c.b << " vs " << c.a;
  }
}

TEST(GlobalMem, NthRequestFromNowFails) {
  EXPECT_EQ(FailurePattern(1, 0, 4), "x...");
  EXPECT_EQ(FailurePattern(3, 0, 5), "..x..");
  EXPECT_EQ(FailurePattern(3, 1, 5), "..xxx");
  EXPECT_EQ(FailurePattern(0, 1, 3), "...") << "0 switches injection off";
  kivGlobalMem_FailNth(2, 1);
  kivGlobalMem_Free(kivGlobalMem_Alloc(1));
  kivGlobalMem_Alloc(1);
  kivGlobalMem_Alloc(1);
  EXPECT_EQ(kivGlobalMem_InjectedFailures(), 2u);
  kivGlobalMem_NoFaults();
  void* block = kivGlobalMem_Alloc(1);
  EXPECT_NE(block, nullptr);
  kivGlobalMem_Free(block);
}

TEST(File, ExistsForAnythingWithThatName) {
  TempDir dir;
  WriteFile(dir.File("file"), "x");
  fs::create_directory(dir.Path() / "folder");
  // Where the system lets a program make links (not MinGW's runtime on Windows).
  std::error_code noLinks;
  fs::create_symlink("nowhere", dir.Path() / "dangling", noLinks);
  EXPECT_EQ(kivFile_Exists(dir.File("file").c_str()), 1);
  EXPECT_EQ(kivFile_Exists(dir.File("folder").c_str()), 1);
  EXPECT_EQ(kivFile_Exists(dir.File("dangling").c_str()), 0);
  EXPECT_EQ(kivFile_Exists(dir.File("none").c_str()), 0);
  EXPECT_EQ(kivFile_Exists(""), 0);
  EXPECT_EQ(kivFile_Exists(nullptr), 0);
}

TEST(File, CopyReplacesTheTargetAndRefusesFolders) {
  TempDir dir;
  WriteFile(dir.File("from"), "new content");
  WriteFile(dir.File("to"), "old");
  EXPECT_EQ(kivFile_Copy(dir.File("from").c_str(), dir.File("to").c_str()), 1);
  EXPECT_EQ(ReadFile(dir.File("to")), "new content");
  fs::create_directory(dir.Path() / "folder");
  EXPECT_EQ(kivFile_Copy(dir.File("folder").c_str(), dir.File("copy").c_str()), 0);
  EXPECT_EQ(kivFile_Copy(dir.File("none").c_str(), dir.File("copy").c_str()), 0);
  EXPECT_EQ(kivFile_Copy(dir.File("from").c_str(), dir.File("missing/copy").c_str()), 0);
  EXPECT_FALSE(fs::exists(dir.Path() / "copy"));
}

// A copy to a new name takes only a name that nothing has: an existing file, folder or link
// (one that reaches nothing included) is left as it was, with EEXIST.
TEST(File, CopyNewTakesOnlyAFreeName) {
  TempDir dir;
  WriteFile(dir.File("from"), "new content");
  WriteFile(dir.File("file"), "old");
  fs::create_directory(dir.Path() / "folder");
  std::error_code noLinks;  // where the system lets a program make links (not MinGW's runtime on Windows)
  fs::create_symlink("nowhere", dir.Path() / "dangling", noLinks);
  for (const char* taken : {"file", "folder", "dangling"}) {
    if (std::string(taken) == "dangling" && noLinks) continue;
    SCOPED_TRACE(taken);
    errno = 0;
    EXPECT_EQ(kivFile_CopyNew(dir.File("from").c_str(), dir.File(taken).c_str()), 0);
    EXPECT_EQ(errno, EEXIST);
  }
  EXPECT_EQ(ReadFile(dir.File("file")), "old");
  EXPECT_TRUE(fs::is_empty(dir.Path() / "folder"));
  EXPECT_EQ(kivFile_CopyNew(dir.File("from").c_str(), dir.File("copy").c_str()), 1);
  EXPECT_EQ(ReadFile(dir.File("copy")), "new content");
  EXPECT_EQ(kivFile_CopyNew(dir.File("none").c_str(), dir.File("other").c_str()), 0);
  EXPECT_EQ(errno, ENOENT);
  const std::vector<std::string> expected = noLinks ? std::vector<std::string>{"copy", "file", "folder", "from"}
                                                    : std::vector<std::string>{"copy", "dangling", "file", "folder", "from"};
  EXPECT_EQ(dir.Entries(), expected) << "a temporary left";
}

TEST(File, LocalTimeIsACalendarTime) {
  kivLocalTime now;
  kivFile_LocalTime(&now);
  EXPECT_GE(now.year, 2000);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_GE(now.day, 1);
  EXPECT_LE(now.day, 31);
  EXPECT_LE(now.hour, 23);
  EXPECT_LE(now.minute, 59);
  EXPECT_LE(now.second, 60);
}

}  // namespace
