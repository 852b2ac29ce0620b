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

// Takes the lock of an open lock file without waiting: 1 taken, 0 held by another, -1 error.
int TryLock(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return 0;
    if (errno != EINTR) return -1;
  }
  return 1;
}

// The process holding the flock of the open file: the kernel's lock table names it even
// when the holder is not a towerhost; the pid a towerhost writes into the file is the
// fallback. 0 when neither knows.
long HolderPid(int fd) {
  struct stat st;
  std::vector<uint8_t> table;
  if (::fstat(fd, &st) == 0 && kivFile_ReadAll("/proc/locks", 1 << 20, &table, nullptr)) {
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
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  return end != text && pid > 0 ? pid : 0;
}

bool Running(long pid) {
  if (pid == static_cast<long>(::getpid())) return false;  // this host writes one file at a time
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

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
  const int locked = WaitForLock(fd, waitSeconds, &TryLock);
  if (locked != 1) {
    const int code = errno;
    const long holder = locked == 0 ? HolderPid(fd) : 0;
    ::close(fd);
    if (locked < 0) return SystemError("cannot lock '" + path + "'", code, error);
    if (error != nullptr)
      *error = FolderInUse(dir, path, holder, waitSeconds);
    return false;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()) ||
      ::stat(dir.c_str(), &st) != 0) {
    const int code = errno;
    ::close(fd);
    return SystemError("cannot write '" + path + "'", code, error);
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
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
  int lockFd = -1;
  if (held == nullptr || !held->Holds(dir)) {
    const std::string path = LockPath(dir);
    if (::access(path.c_str(), F_OK) == 0) {
      lockFd = kivFile_OpenChecked(path, O_RDONLY, 0, kivFileKinds::Regular, nullptr);
      if (lockFd < 0) return;
      if (TryLock(lockFd) != 1) {
        ::close(lockFd);
        return;
      }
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
  if (lockFd >= 0) ::close(lockFd);
}

}  // namespace towerhost
