/*
 * Checks a file's kind before and after opening it, reads whole files within a byte bound, and
 * reports stamps and path facts. kivFile_OpenChecked checks the name with kivFile_CheckKind, opens
 * without blocking, checks the descriptor again with fstat, then clears O_NONBLOCK.
 * kivFile_ReadAll opens through it for regular files only. On failure a message goes to `*error`
 * when it is not null.
 */
#include "kivFileCheck.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

const char* KindName(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a file of a known kind";
}

// Regular files always pass; other kinds pass only when `kinds` is not Regular: character devices
// for any such kinds, FIFOs only for Writable.
bool Accepted(mode_t mode, kivFileKinds kinds) {
  if (S_ISREG(mode)) return true;
  if (kinds == kivFileKinds::Regular) return false;
  return S_ISCHR(mode) || (kinds == kivFileKinds::Writable && S_ISFIFO(mode));
}

// Returns false so it can end an `||` chain.
bool Refuse(const std::string& path, mode_t mode, std::string* error) {
  if (error != nullptr) *error = "'" + path + "' is " + KindName(mode) + ", not a regular file";
  return false;
}

bool SystemError(const std::string& doing, const std::string& path, int code, std::string* error) {
  if (error != nullptr) *error = "cannot " + doing + " '" + path + "': " + std::strerror(code);
  return false;
}

}  // namespace

// A missing name passes, leaving the open to create it or fail; any other stat failure fails with
// a message.
bool kivFile_CheckKind(const std::string& path, kivFileKinds kinds, std::string* error) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    return SystemError("examine", path, errno, error);
  }
  return Accepted(st.st_mode, kinds) || Refuse(path, st.st_mode, error);
}

int kivFile_OpenChecked(const std::string& path, int flags, int mode, kivFileKinds kinds, std::string* error) {
  // Looked at first so that a refused file is not truncated or created by the open; a
  // write-only open of a FIFO without a reader would otherwise fail with a puzzling ENXIO.
  if (!kivFile_CheckKind(path, kinds, error)) return -1;
  // O_NONBLOCK keeps a FIFO open from waiting for its other end; O_NOCTTY keeps a terminal from
  // becoming the controlling terminal.
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) {
    SystemError((flags & O_ACCMODE) == O_RDONLY ? "open" : "open for writing", path, errno, error);
    return -1;
  }
  // The name may have been replaced between the look and the open.
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    SystemError("examine", path, errno, error);
    ::close(fd);
    return -1;
  }
  if (!Accepted(st.st_mode, kinds)) {
    Refuse(path, st.st_mode, error);
    ::close(fd);
    return -1;
  }
  // Cleared after the checks so later reads and writes wait as usual.
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    SystemError("set up", path, errno, error);
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads the whole regular file into `bytes`; false, with `bytes` empty, when it cannot be opened
// or read, or holds more than `maxBytes`.
bool kivFile_ReadAll(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>* bytes, std::string* error) {
  bytes->clear();
  const int fd = kivFile_OpenChecked(path, O_RDONLY, 0, kivFileKinds::Regular, error);
  if (fd < 0) return false;
  struct stat st;
  // SystemError returns false, so a failed fstat leaves `ok` false.
  bool ok = ::fstat(fd, &st) == 0 || SystemError("examine", path, errno, error);
  const uint64_t size = ok ? static_cast<uint64_t>(st.st_size) : 0;
  if (ok && size > maxBytes) {
    if (error != nullptr)
      *error = "'" + path + "' is " + std::to_string(size) + " bytes, more than the " + std::to_string(maxBytes) +
               " this file can legally hold";
    ok = false;
  }
  if (ok) bytes->resize(static_cast<size_t>(size));
  // Reads on past the size found, up to one byte beyond the bound, so a file that grew
  // since is noticed.
  size_t done = 0;
  while (ok) {
    if (done == bytes->size()) {
      if (done > maxBytes) break;
      // With maxBytes 100000 and a stat size of 100000, the filled buffer grows to 100001; a
      // further byte read sets done to 100001 and the loop ends. With size 1000 it grows to 66536.
      bytes->resize(static_cast<size_t>(std::min<uint64_t>(done + 65536, maxBytes + 1)));
    }
    const ssize_t n = ::read(fd, bytes->data() + done, bytes->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = SystemError("read", path, errno, error);
    } else if (n == 0) {
      bytes->resize(done);
      break;
    } else {
      done += static_cast<size_t>(n);
    }
  }
  if (ok && done > maxBytes) {
    if (error != nullptr)
      *error = "'" + path + "' grew past the " + std::to_string(maxBytes) + " bytes this file can legally hold";
    ok = false;
  }
  ::close(fd);
  // Cleared on failure so a caller never sees partial contents.
  if (!ok) bytes->clear();
  return ok;
}

// Retries on EINTR; on a non-blocking descriptor waits in poll until readable and tries again.
// Returns 0 at end of file, -1 with errno on other errors.
long kivFile_Read(int fd, void* buffer, size_t bytes) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, bytes);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    pollfd in{fd, POLLIN, 0};
    if (::poll(&in, 1, -1) < 0 && errno != EINTR) return -1;
  }
}

bool kivFile_RewritableLine(int fd) { return ::isatty(fd) == 1; }

// lstat, so a dangling link counts as an entry; ENOTDIR (a file in the path where a folder should
// be) counts as absent; -1 on other errors.
int kivFile_EntryExists(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return 1;
  return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
}

std::string kivFile_Canonical(const std::string& path) {
  // Held so that the name is freed when copying it runs out of memory too.
  const std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), &std::free);
  // Empty when realpath fails, such as for a name that does not exist.
  if (real == nullptr) return std::string();
  return std::string(real.get());
}

namespace {

// For 2 s and 5 ns this gives 2000000005.
int64_t Nanoseconds(const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

void Stamp(const struct stat& st, kivFileStamp* stamp) {
  *stamp = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),  static_cast<uint64_t>(st.st_size),
            static_cast<uint32_t>(st.st_mode), S_ISREG(st.st_mode),              Nanoseconds(st.st_mtim),
            Nanoseconds(st.st_ctim)};
}

}  // namespace

bool kivFile_StampOf(int fd, kivFileStamp* stamp) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  Stamp(st, stamp);
  return true;
}

// Unlike kivFile_StampOf, stat follows links in the name.
bool kivFile_Stamp(const std::string& path, kivFileStamp* stamp) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  Stamp(st, stamp);
  return true;
}

// -1 when lstat fails, a missing name included.
int kivFile_IsLink(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return S_ISLNK(st.st_mode) ? 1 : 0;
}

// "a/b" gives "a", "b" gives ".", "/b" gives "/".
std::string kivFile_FolderOfName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int64_t kivFile_Now() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now);
}

bool kivFile_NoDeviceInPath(const std::string& /*path*/, std::string* /*error*/) { return true; }
