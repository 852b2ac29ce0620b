// The output folder's lock and the clearing of temporaries that killed saves left.
#include "outputFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "TempDir.h"

namespace towerhost {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A pid that names no running process: a child that has ended and been reaped.
long DeadPid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(FolderLock, SecondHolderWaitsThenRefusesNamingTheFirst) {
  TempDir dir;
  const std::string out = dir.File("out");
  FolderLock first, second;
  std::string error;
  ASSERT_TRUE(first.Acquire(out, 0, &error)) << error;
  EXPECT_TRUE(first.Holds(out));
  std::ifstream lockFile(out + "/" + kLockFileName);
  long written = 0;
  lockFile >> written;
  EXPECT_EQ(written, ::getpid());
  // A lock on another open of the same file conflicts, within one process too.
  EXPECT_FALSE(second.Acquire(out, 1, &error));
  EXPECT_TRUE(Has(error, "the output folder '" + out + "' is in use: process " + std::to_string(::getpid()) +
                             " holds its lock file '" + out + "/towerhost.lock' (waited 1 s)"))
      << error;
  EXPECT_FALSE(second.Holds(out));
}

// The lock file gets the holder's pid written into it: a link planted at its name must not
// make that write land on (or create) the file it points to.
TEST(FolderLock, LinkPlantedAtTheLockFileIsRefusedAndItsTargetUntouched) {
  TempDir dir;
  const std::string out = dir.File("out"), target = dir.File("target"), absent = dir.File("absent");
  WriteFile(target, "keep me");
  for (const std::string& pointsTo : {target, absent}) {
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    std::filesystem::create_symlink(pointsTo, out + "/" + kLockFileName);
    FolderLock lock;
    std::string error;
    EXPECT_FALSE(lock.Acquire(out, 0, &error)) << pointsTo;
    EXPECT_TRUE(Has(error, "'" + out + "/towerhost.lock'")) << error;
    EXPECT_EQ(ReadFile(target), "keep me");
    EXPECT_FALSE(std::filesystem::exists(absent)) << "the lock was created through a dangling link";
  }
}

TEST(FolderLock, LockHeldByAnotherProgramNamesThatProgram) {
  TempDir dir;
  FolderLock mine;
  std::string error;
  ASSERT_TRUE(mine.Acquire(dir.File("out"), 0, &error)) << error;
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const std::string lockPath = dir.File("out") + "/" + kLockFileName;
  TempDir other;
  const std::string otherOut = other.File("out");
  std::filesystem::create_directories(otherOut);
  const pid_t child = ::fork();
  if (child == 0) {
    // Not a towerhost: it takes the lock and writes no pid into the file. It holds the lock
    // until told to let go or until this test process ends (the pipe then reads its end).
    ::close(release[1]);
    ::close(ready[0]);
    const int fd = ::open((otherOut + "/" + kLockFileName).c_str(), O_RDWR | O_CREAT, 0600);
    ::flock(fd, LOCK_EX);
    char c = 1;
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  FolderLock second;
  EXPECT_FALSE(second.Acquire(otherOut, 0, &error));
  EXPECT_TRUE(Has(error, "process " + std::to_string(child) + " holds its lock file")) << error;
  ASSERT_EQ(::write(release[1], &c, 1), 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Once the holder has ended, the lock is free.
  EXPECT_TRUE(second.Acquire(otherOut, 0, &error)) << error;
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

// Whatever sits at the lock file's name is named as the lock file, and left as it was.
TEST(FolderLock, LockFileThatIsNotARegularFileIsRefused) {
  const struct {
    const char* kind;
    std::function<int(const std::string&)> make;
    std::string said;
  } cases[] = {
      {"FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600); }, "' is a FIFO, not a regular file"},
      {"folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0700); }, "' is a directory, not a regular file"},
      {"link", [](const std::string& p) { return ::symlink("elsewhere", p.c_str()); },
       "': it is a symbolic link, which the host never writes through"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.File(kLockFileName);
    ASSERT_EQ(c.make(path), 0) << c.kind;
    FolderLock lock;
    std::string error;
    EXPECT_FALSE(lock.Acquire(dir.Path().string(), 0, &error)) << c.kind;
    EXPECT_EQ(error.rfind("the lock file: ", 0), 0u) << error;
    EXPECT_TRUE(Has(error, path + c.said)) << error;
    EXPECT_FALSE(std::filesystem::exists(dir.File("elsewhere"))) << "written through the link";
  }
  FolderLock lock;
  std::string error;
  EXPECT_FALSE(lock.Acquire("/proc/version/x", 0, &error));
  EXPECT_TRUE(Has(error, "cannot create the output folder '/proc/version/x'")) << error;
}

// What the output layer leaves when killed mid-write: ".kivPID_XXXXXX".
TEST(StaleTemporaries, RemovedWhenTheirWriterIsGoneAndNoOtherHostHoldsTheFolder) {
  TempDir dir;
  const std::string folder = dir.Path().string();
  const std::string dead = std::to_string(DeadPid());
  const std::vector<std::string> stale = {".kiv" + dead + "_abcdef", ".kiv" + dead + "_Z9y8X7",
                                          ".kiv" + std::to_string(::getpid()) + "_000000"};
  // Kept: a writer that still runs (pid 1), names that are not temporaries, a folder.
  const std::vector<std::string> kept = {".kiv1_abcdef", "towers.sav", ".kiv", ".kiv" + dead, ".kiv" + dead + "_",
                                         ".kiv" + dead + "_abcde", ".kiv" + dead + "_abcdefg", ".kiv" + dead + "_abc.ef",
                                         "x.kiv" + dead + "_abcdef", ".kiv_abcdef"};
  for (const auto& name : stale) std::ofstream(dir.File(name)) << "partial";
  for (const auto& name : kept) std::ofstream(dir.File(name)) << "keep";
  std::filesystem::create_directory(dir.File(".kiv" + dead + "_folder"));

  // Another host holds the folder: nothing is touched.
  FolderLock other;
  std::string error;
  ASSERT_TRUE(other.Acquire(folder, 0, &error)) << error;
  RemoveStaleTemporaries(folder, nullptr);
  for (const auto& name : stale) EXPECT_TRUE(std::filesystem::exists(dir.File(name))) << name;

  // This host holds it.
  RemoveStaleTemporaries(folder, &other);
  for (const auto& name : stale) EXPECT_FALSE(std::filesystem::exists(dir.File(name))) << name;
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(dir.File(name))) << name;
  EXPECT_TRUE(std::filesystem::is_directory(dir.File(".kiv" + dead + "_folder")));
}

TEST(StaleTemporaries, RemovedInAFolderWithoutALockFile) {
  TempDir dir;
  const std::string name = ".kiv" + std::to_string(DeadPid()) + "_s4v3d7";
  std::ofstream(dir.File(name)) << "partial";
  RemoveStaleTemporaries(dir.Path().string(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir.File(name)));
  EXPECT_FALSE(std::filesystem::exists(dir.File(kLockFileName)));
}

}  // namespace
}  // namespace towerhost
