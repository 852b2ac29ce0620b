// Text output that says whether the whole file was written, on Linux: opening and writing
// the file; what every platform does alike is in kivFileOutShared.cpp.
#include "kivFileOut.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kivFileOutShared.h"
#include "kivTempFile.h"

using kivFileOutShared::Discard;
using kivFileOutShared::NoteStreamError;
using kivFileOutShared::WriteAll;

namespace kivFileOutPlatform {

int SysOpen(const char* path, int flags, int mode) { return ::open(path, flags, mode); }
long SysWrite(int fd, const void* data, size_t bytes) { return static_cast<long>(::write(fd, data, bytes)); }
int SysFsync(int fd) { return ::fsync(fd); }
int SysClose(int fd) { return ::close(fd); }
int SysRename(const char* from, const char* to) { return ::rename(from, to); }
int SysUnlink(const char* path) { return ::unlink(path); }

}  // namespace kivFileOutPlatform

namespace {

// Follows symbolic links to the name that is finally written; empty on a loop or an
// unreadable link.
std::string ResolveLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::vector<char> link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
    if (length < 0 || static_cast<size_t>(length) >= link.size()) return std::string();
    std::string to(link.data(), static_cast<size_t>(length));
    path = (to[0] == '/') ? to : kivTemp::DirectoryOf(path) + "/" + to;
  }
  return std::string();
}

// In a sticky folder (/tmp) only the owner of a file, or root, may rename over it: a
// writable file of another user there could only be written in place.
bool RenameRefusedBySticky(const std::string& dir, const struct stat& target) {
  struct stat folder;
  const uid_t me = ::geteuid();
  return me != 0 && target.st_uid != me && ::stat(dir.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 &&
         folder.st_uid != me;
}

}  // namespace

namespace kivFileOutPlatform {

int DupStream(int stream) { return ::fcntl(stream, F_DUPFD_CLOEXEC, 3); }

bool WriteAgain(kivFileOut* out, long written) {
  if (written < 0 && errno == EINTR) return true;
  // A standard stream may be non-blocking (its flags are shared with whoever else holds
  // it): a full pipe is waited for, not taken for a failure.
  if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    pollfd ready{out->fd, POLLOUT, 0};
    return ::poll(&ready, 1, -1) >= 0 || errno == EINTR;
  }
  if (written < 0) NoteStreamError(out->stream, errno);
  return false;
}

bool WriteText(kivFileOut* out, const char* text, size_t length) { return WriteAll(out, text, length); }

// A rename is durable once its folder is synced.
void KeepRename(const kivFileOut* out) { kivTemp::SyncDirectory(out->dir); }

// Every allocation comes before a descriptor is opened or a temporary file made, so one
// that fails leaves nothing open.
kivFileOut* Open(const char* name, bool followLinks, kivFileOut** made) {
  const std::string target = followLinks ? ResolveLinks(name) : std::string(name);
  if (target.empty()) {
    errno = ELOOP;
    return nullptr;
  }

  auto* out = new kivFileOut{kivFileOutShared::CurrentOps(), -1, kivFileOutWay::Replace, false, target, std::string(),
                             std::string(), -1};
  *made = out;
  struct stat st;
  // Without following links, a link at the name is replaced like a name not yet taken,
  // and what it points to is never opened.
  const bool exists = followLinks ? ::stat(target.c_str(), &st) == 0
                                  : ::lstat(target.c_str(), &st) == 0 && !S_ISLNK(st.st_mode);
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or FIFO cannot be replaced by a rename. Not blocking on a FIFO without
    // a reader: the open then fails instead.
    out->way = kivFileOutWay::Stream;
    out->fd = out->ops->open(target.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW), 0);
    if (out->fd < 0) {
      Discard(out);
      return nullptr;
    }
    const int flags = ::fcntl(out->fd, F_GETFL);
    if (flags >= 0) ::fcntl(out->fd, F_SETFL, flags & ~O_NONBLOCK);
    return out;
  }

  // Replacing by rename would bypass a file's write protection: refuse what could not
  // be opened for writing in place either.
  if (exists && ::access(target.c_str(), W_OK) != 0) {
    Discard(out);
    return nullptr;
  }
  // A new file gets the usual mode (umask applied); a replacement starts private and
  // takes the replaced file's owner and mode before anyone could read it.
  out->dir = kivTemp::DirectoryOf(target);
  const std::string& dir = out->dir;
  if (exists && RenameRefusedBySticky(dir, st)) {
    kivFileOutShared::RefusedByFolder(EPERM, dir, "is sticky and the file is another user's, which only its owner may replace");
    Discard(out);
    return nullptr;
  }
  out->fd = kivTemp::Create(dir, exists ? 0600 : 0666, out->ops->open, &out->temp);
  if (out->fd >= 0) {
    if (exists) kivTemp::TakeOwnerAndMode(out->fd, st);
    return out;
  }
  // The folder's own refusals, which the errno alone would put on the file: one we may not
  // write, and one that makes no files at all, whatever its permissions say (/proc says
  // "No such file", /sys "Permission denied").
  const int error = errno;
  struct stat folder;
  const bool isFolder = ::stat(dir.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode);
  if ((error == EACCES || error == EPERM) && ::access(dir.c_str(), W_OK) != 0)
    kivFileOutShared::RefusedByFolder(error, dir, "is read-only to this user");
  else if ((error == EACCES || error == EPERM || error == ENOENT) && isFolder)
    kivFileOutShared::RefusedByFolder(error, dir, "takes no new files");
  errno = error;
  Discard(out);
  return nullptr;
}

}  // namespace kivFileOutPlatform

extern "C" int kivFileOut_StandardStream(const char* name) {
  struct stat target;
  if (name == nullptr || ::stat(name, &target) != 0) return -1;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    struct stat stream;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY || ::fstat(fd, &stream) != 0) continue;
    if (stream.st_dev == target.st_dev && stream.st_ino == target.st_ino) return fd;
  }
  return -1;
}

namespace {

// Why standard output failed, once a write to it has: the errno of the failing call, or
// for a write that failed earlier, this layer's first failure on it, a pipe whose reader
// has gone (EPIPE) or the failure of a further write.
const char* StdoutFailure() {
  if (errno != 0 || (errno = kivFileOut_StreamError(STDOUT_FILENO)) != 0) return std::strerror(errno);
  pollfd out{STDOUT_FILENO, 0, 0};
  if (::poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0) return std::strerror(EPIPE);
  // A line-buffered stream failed at a line long gone, its errno with it: one more line
  // break, onto output already incomplete, brings the system's reason back.
  if (::write(STDOUT_FILENO, "\n", 1) < 0) return std::strerror(errno);
  return "an earlier write failed";
}

}  // namespace

int kivFileOut_HoldStandardStreams(int* stdoutClosed) {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);  // likewise a file size limit: the write fails with EFBIG
  *stdoutClosed = 0;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) return 0;
    if (fd == STDOUT_FILENO) *stdoutClosed = 1;
  }
  return 1;
}

void kivFileOut_BlockingStandardOutput(void) {
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) != 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
}

int kivFileOut_FinishStandardOutput(const char* program, int status, int stdoutClosed) {
  errno = stdoutClosed ? EBADF : 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) || stdoutClosed) {
    std::fprintf(stderr, "%s: cannot write standard output: %s\n", program, StdoutFailure());
    return 1;
  }
  return status;
}
