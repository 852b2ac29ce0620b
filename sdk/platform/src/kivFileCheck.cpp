#include "kivFileCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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

bool Accepted(mode_t mode, kivFileKinds kinds) {
  if (S_ISREG(mode)) return true;
  if (kinds == kivFileKinds::Regular) return false;
  return S_ISCHR(mode) || (kinds == kivFileKinds::Writable && S_ISFIFO(mode));
}

bool Refuse(const std::string& path, mode_t mode, std::string* error) {
  if (error != nullptr) *error = "'" + path + "' is " + KindName(mode) + ", not a regular file";
  return false;
}

bool SystemError(const std::string& doing, const std::string& path, int code, std::string* error) {
  if (error != nullptr) *error = "cannot " + doing + " '" + path + "': " + std::strerror(code);
  return false;
}

}  // namespace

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
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    SystemError("set up", path, errno, error);
    ::close(fd);
    return -1;
  }
  return fd;
}

bool kivFile_ReadAll(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>* bytes, std::string* error) {
  bytes->clear();
  const int fd = kivFile_OpenChecked(path, O_RDONLY, 0, kivFileKinds::Regular, error);
  if (fd < 0) return false;
  struct stat st;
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
  if (!ok) bytes->clear();
  return ok;
}
