#include "kivFileOut.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <memory>
#include <string>
#include <vector>

#include "kivTempFile.h"

// How the file is written.
enum class kivFileOutWay {
  Replace,  // a temporary beside the target, renamed over it when whole
  InPlace,  // the regular target itself, when no temporary can be made beside it
  Stream,   // a device or FIFO, which can only be written in place
};

struct kivFileOut {
  const kivFileOutOps* ops;
  int fd;
  kivFileOutWay way;
  bool failed;
  std::string target;
  std::string temp;
  std::string dir;  // the target's folder, synced after the rename; known before writing
  int stream = -1;  // the standard stream written through, or -1
};

namespace {

int SysOpen(const char* path, int flags, int mode) { return ::open(path, flags, mode); }
long SysWrite(int fd, const void* data, size_t bytes) { return static_cast<long>(::write(fd, data, bytes)); }
int SysFsync(int fd) { return ::fsync(fd); }
int SysClose(int fd) { return ::close(fd); }
int SysRename(const char* from, const char* to) { return ::rename(from, to); }
int SysUnlink(const char* path) { return ::unlink(path); }

const kivFileOutOps systemOps = {&SysOpen, &SysWrite, &SysFsync, &SysClose, &SysRename, &SysUnlink};
std::atomic<const kivFileOutOps*> currentOps{&systemOps};
// The first errno of a failed flush or write of each standard stream (0: none yet): stdio
// keeps only that the stream failed, and a later report needs why.
std::atomic<int> streamErrors[3] = {0, 0, 0};

void NoteStreamError(int stream, int error) {
  int none = 0;
  if (stream >= 0 && stream <= 2 && error != 0) streamErrors[stream].compare_exchange_strong(none, error);
}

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

bool WriteAll(kivFileOut* out, const char* data, size_t bytes) {
  while (bytes > 0) {
    const long written = out->ops->write(out->fd, data, bytes);
    if (written < 0 && errno == EINTR) continue;
    // A standard stream may be non-blocking (its flags are shared with whoever else holds
    // it): a full pipe is waited for, not taken for a failure.
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{out->fd, POLLOUT, 0};
      if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
      return false;
    }
    if (written <= 0) {
      if (written < 0) NoteStreamError(out->stream, errno);
      return false;
    }
    data += written;
    bytes -= static_cast<size_t>(written);
  }
  return true;
}

// Drops the writer, keeping the errno of the failure that made us give it up.
void Discard(kivFileOut* out) {
  const int error = errno;
  if (out->fd >= 0) out->ops->close(out->fd);
  if (!out->temp.empty()) out->ops->unlink(out->temp.c_str());
  delete out;
  errno = error;
}

// Whether a failure to make a temporary file beside the target still leaves writing the
// target in place: the folder is not writable for us, or names there are too long.
// Anything else (a full disk, no descriptors) would fail in place as well, after the
// old content was already cut.
bool TempRefusedByFolder(int error) {
  return error == EACCES || error == EPERM || error == ENAMETOOLONG || error == EEXIST || error == EROFS;
}

// In a sticky folder (/tmp) only the owner of a file, or root, may rename over it: a
// writable file of another user there can only be written in place.
bool RenameRefusedBySticky(const std::string& dir, const struct stat& target) {
  struct stat folder;
  const uid_t me = ::geteuid();
  return me != 0 && target.st_uid != me && ::stat(dir.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 &&
         folder.st_uid != me;
}

// Writing into one of the process's own standard streams: a copy of its descriptor, so
// the text lands where the stream stands (after what was printed, before what follows)
// instead of replacing the file the stream writes to.
kivFileOut* OpenStandardStream(int stream, const std::string& name) {
  auto record = std::make_unique<kivFileOut>(
      kivFileOut{currentOps.load(), -1, kivFileOutWay::Stream, false, name, std::string(), std::string(), stream});
  errno = 0;
  if (std::fflush(stream == STDERR_FILENO ? stderr : stdout) != 0) NoteStreamError(stream, errno);
  record->fd = ::fcntl(stream, F_DUPFD_CLOEXEC, 3);
  if (record->fd < 0) return nullptr;
  return record.release();
}

// kivFileOut_Open and kivFileOut_OpenName; `*made` is the record once it exists. Every
// allocation comes before a descriptor is opened or a temporary file made, so one that
// fails leaves nothing open.
kivFileOut* Open(const char* name, bool followLinks, kivFileOut** made) {
  if (name == nullptr || name[0] == '\0') {
    errno = ENOENT;
    return nullptr;
  }
  const int stream = kivFileOut_StandardStream(name);
  if (stream >= 0) return OpenStandardStream(stream, name);
  const std::string target = followLinks ? ResolveLinks(name) : std::string(name);
  if (target.empty()) {
    errno = ELOOP;
    return nullptr;
  }

  auto* out = new kivFileOut{currentOps.load(), -1, kivFileOutWay::Replace, false, target, std::string(),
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
  if (!(exists && RenameRefusedBySticky(dir, st))) {
    out->fd = kivTemp::Create(dir, exists ? 0600 : 0666, out->ops->open, &out->temp);
    if (out->fd >= 0) {
      if (exists) kivTemp::TakeOwnerAndMode(out->fd, st);
      return out;
    }
    if (!TempRefusedByFolder(errno)) {
      Discard(out);
      return nullptr;
    }
  }
  out->way = kivFileOutWay::InPlace;
  out->fd = out->ops->open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW), 0666);
  if (out->fd < 0) {
    Discard(out);
    return nullptr;
  }
  // Emptying a file in place empties it under every name it has: one with a hard link
  // elsewhere (another folder, another user's file) is refused before it is cut.
  struct stat opened;
  if (::fstat(out->fd, &opened) != 0) {
    Discard(out);
    return nullptr;
  }
  if (opened.st_nlink > 1) {
    errno = EMLINK;
    Discard(out);
    return nullptr;
  }
  if (::ftruncate(out->fd, 0) != 0) {
    Discard(out);
    return nullptr;
  }
  return out;
}

// A failed allocation fails the open, with nothing left behind.
kivFileOut* OpenChecked(const char* name, bool followLinks) {
  kivFileOut* out = nullptr;
  try {
    return Open(name, followLinks, &out);
  } catch (const std::bad_alloc&) {
    if (out != nullptr) {
      out->temp.clear();  // a name tried, not a file of ours
      Discard(out);
    }
    errno = ENOMEM;
    return nullptr;
  }
}

}  // namespace

extern "C" kivFileOut* kivFileOut_Open(const char* name) { return OpenChecked(name, true); }

extern "C" kivFileOut* kivFileOut_OpenName(const char* name) { return OpenChecked(name, false); }

extern "C" int kivFileOut_StreamError(int stream) {
  return stream >= 0 && stream <= 2 ? streamErrors[stream].load() : 0;
}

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

extern "C" int kivFileOut_Printf(kivFileOut* out, const char* format, ...) {
  if (out == nullptr || out->failed) return 0;
  char small[512];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length < 0) {
    out->failed = true;
    return 0;
  }
  if (static_cast<size_t>(length) < sizeof small) {
    out->failed = !WriteAll(out, small, static_cast<size_t>(length));
  } else {
    try {
      std::vector<char> large(static_cast<size_t>(length) + 1);
      va_start(args, format);
      std::vsnprintf(large.data(), large.size(), format, args);
      va_end(args);
      out->failed = !WriteAll(out, large.data(), static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
      errno = ENOMEM;
      out->failed = true;
    }
  }
  return out->failed ? 0 : 1;
}

extern "C" int kivFileOut_Write(kivFileOut* out, const void* data, size_t bytes) {
  if (out == nullptr || out->failed) return 0;
  out->failed = !WriteAll(out, static_cast<const char*>(data), bytes);
  return out->failed ? 0 : 1;
}

extern "C" int kivFileOut_Close(kivFileOut* out) {
  if (out == nullptr) return 0;
  if (out->failed) {
    Discard(out);
    return 0;
  }
  // Devices and FIFOs have nothing to sync; only the close can still fail.
  if (out->way != kivFileOutWay::Stream && out->ops->fsync(out->fd) != 0) {
    Discard(out);
    return 0;
  }
  const int closed = out->ops->close(out->fd);
  out->fd = -1;
  if (out->way != kivFileOutWay::Replace) {
    delete out;
    return closed == 0 ? 1 : 0;
  }
  if (closed != 0 || out->ops->rename(out->temp.c_str(), out->target.c_str()) != 0) {
    Discard(out);
    return 0;
  }
  kivTemp::SyncDirectory(out->dir);
  delete out;
  return 1;
}

extern "C" void kivFileOut_Abort(kivFileOut* out) {
  if (out != nullptr) Discard(out);
}

extern "C" const kivFileOutOps* kivFileOut_SetOps(const kivFileOutOps* ops) {
  return currentOps.exchange(ops != nullptr ? ops : &systemOps);
}

extern "C" const kivFileOutOps* kivFileOut_SystemOps(void) { return &systemOps; }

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
