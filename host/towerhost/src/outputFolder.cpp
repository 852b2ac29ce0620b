#include "outputFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <vector>

#include "folderLockWait.h"
#include "kivFileCheck.h"
#include "kivFileOut.h"

namespace towerhost {
namespace {

std::string LockPath(const std::string& dir) { return (std::filesystem::path(dir) / kLockFileName).string(); }

bool SystemError(const std::string& what, int code, std::string* error) {
  if (error != nullptr) *error = what + ": " + std::strerror(code);
  return false;
}

// Takes the flock of an open file without waiting: 1 taken, 0 held by another, -1 error.
int TryFlock(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return 0;
    if (errno != EINTR) return -1;
  }
  return 1;
}

// Takes a folder's lock without waiting: the lock file's flock and the folder's own, 1 taken,
// 0 held by another, -1 error. The folder's lock is what holds when the lock file is removed
// or replaced while a host runs: a second host then makes a new lock file, free to lock,
// but finds the folder locked. A file system that locks no folders (NFS) keeps the file's
// lock alone.
int TryLock(int fileFd, int folderFd) {
  const int file = TryFlock(fileFd);
  if (file != 1 || folderFd < 0) return file;
  const int folder = TryFlock(folderFd);
  if (folder == 0) ::flock(fileFd, LOCK_UN);
  return folder == 0 ? 0 : 1;
}

// The process holding the flock of the open lock file or of the folder: the kernel's lock
// table names it even when the holder is not a towerhost; the pid a towerhost writes into
// the file is the fallback. 0 when neither knows.
long HolderPid(int fd, int folderFd) {
  std::vector<uint8_t> table;
  if (kivFile_ReadAll("/proc/locks", 1 << 20, &table, nullptr)) {
    for (int locked : {fd, folderFd}) {
      struct stat st;
      if (locked < 0 || ::fstat(locked, &st) != 0) continue;
      // Lines such as "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF".
      std::istringstream lines(std::string(table.begin(), table.end()));
      std::string line;
      char wanted[64];
      std::snprintf(wanted, sizeof wanted, " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
                    static_cast<unsigned long long>(st.st_ino));
      while (std::getline(lines, line)) {
        if (line.find(" FLOCK ") == std::string::npos || line.find(wanted) == std::string::npos) continue;
        std::istringstream words(line);
        std::string word;
        long pid = 0;
        for (int i = 0; i < 5 && words >> word; ++i) pid = std::strtol(word.c_str(), nullptr, 10);
        if (pid > 0) return pid;
      }
    }
  }
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  return end != text && pid > 0 ? pid : 0;
}

// The folder open for its lock; -1 when it cannot be opened so (a folder we may not read),
// which leaves the lock file's lock alone.
int OpenFolder(const std::string& dir) { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

void CloseBoth(int fd, int folderFd) {
  if (fd >= 0) ::close(fd);
  if (folderFd >= 0) ::close(folderFd);
}

bool Running(long pid) {
  if (pid == static_cast<long>(::getpid())) return false;  // this host writes one file at a time
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

FolderLock::~FolderLock() { CloseBoth(fd_, hold_); }

bool FolderLock::Acquire(const std::string& dir, int waitSeconds, std::string* error) {
  // A name the system keeps for a device (none on Linux) is refused before any folder is made.
  std::string why;
  if (!kivFile_PathCanBeMade(dir, &why)) {
    if (error != nullptr) *error = "the output folder: " + why;
    return false;
  }
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    if (error != nullptr) *error = "the output folder '" + dir + "' is not a folder";
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    if (error != nullptr) *error = "cannot create the output folder '" + dir + "': " + ec.message();
    return false;
  }
  const std::string path = LockPath(dir);
  // Never through a link: the pid written below would land on whatever it points to. A link
  // is named as one before the open, whose O_NOFOLLOW would only say ELOOP.
  const int fd = NoLinkAt(path, error)
      ? kivFile_OpenChecked(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0666, kivFileKinds::Regular, error)
      : -1;
  if (fd < 0) {
    if (error != nullptr) *error = "the lock file: " + *error;
    return false;
  }
  // Nor through a hard link: the file would be another name of a file outside the folder.
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    return SystemError("cannot examine '" + path + "'", code, error);
  }
  if (st.st_nlink > 1) {
    ::close(fd);
    if (error != nullptr)
      *error = "the lock file '" + path + "' has " + std::to_string(st.st_nlink) +
               " names: a hard link to a file elsewhere is never written";
    return false;
  }
  const int folderFd = OpenFolder(dir);
  const int locked = WaitForLock(waitSeconds, [&] { return TryLock(fd, folderFd); });
  if (locked != 1) {
    const int code = errno;
    const long holder = locked == 0 ? HolderPid(fd, folderFd) : 0;
    CloseBoth(fd, folderFd);
    if (locked < 0) return SystemError("cannot lock '" + path + "'", code, error);
    if (error != nullptr)
      *error = FolderInUse(dir, path, holder, waitSeconds);
    return false;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()) ||
      ::stat(dir.c_str(), &st) != 0) {
    const int code = errno;
    CloseBoth(fd, folderFd);
    return SystemError("cannot write '" + path + "'", code, error);
  }
  CloseBoth(fd_, hold_);
  fd_ = fd;
  hold_ = folderFd;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  return true;
}

bool FolderLock::Holds(const std::string& dir) const {
  struct stat st;
  return fd_ >= 0 && ::stat(dir.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

bool NoLinkAt(const std::string& path, std::string* error) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
  if (error != nullptr) *error = "cannot write '" + path + "': it is a symbolic link, which the host never writes through";
  return false;
}

void RemoveStaleTemporaries(const std::string& dir, const FolderLock* held) {
  int lockFd = -1, folderFd = -1;
  if (held == nullptr || !held->Holds(dir)) {
    const std::string path = LockPath(dir);
    if (::access(path.c_str(), F_OK) == 0) {
      lockFd = kivFile_OpenChecked(path, O_RDONLY, 0, kivFileKinds::Regular, nullptr);
      if (lockFd < 0) return;
    }
    // A host whose lock file was removed still holds the folder.
    folderFd = OpenFolder(dir);
    const int locked = lockFd >= 0 ? TryLock(lockFd, folderFd) : folderFd >= 0 && TryFlock(folderFd) == 0 ? 0 : 1;
    if (locked != 1) {
      CloseBoth(lockFd, folderFd);
      return;
    }
  }
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* entry = ::readdir(d)) {
      const long pid = kivFileOut_TemporaryPid(entry->d_name);
      if (pid == 0 || Running(pid)) continue;
      const std::string path = (std::filesystem::path(dir) / entry->d_name).string();
      struct stat st;
      if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
    }
    ::closedir(d);
  }
  CloseBoth(lockFd, folderFd);
}

}  // namespace towerhost
