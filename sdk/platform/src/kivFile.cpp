#include "kivFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include "kivFileOut.h"
#include "kivTempFile.h"

namespace fs = std::filesystem;

namespace {

void SystemClock(kivLocalTime* out) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  out->year = local.tm_year + 1900;
  out->month = local.tm_mon + 1;
  out->day = local.tm_mday;
  out->hour = local.tm_hour;
  out->minute = local.tm_min;
  out->second = local.tm_sec;
}

std::atomic<void (*)(kivLocalTime*)> clockSource{&SystemClock};
std::atomic<bool> utf8Names{false};

bool CopyAll(int from, int to) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t put = 0; put < got;) {
      const ssize_t written = ::write(to, buffer + put, static_cast<size_t>(got - put));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        if (written == 0) errno = EIO;
        return false;
      }
      put += written;
    }
  }
}

// Closes and removes a temporary file that will not be renamed, keeping the errno of
// the failure that made us give it up.
int GiveUp(int fd, const std::string& temp) {
  const int error = errno;
  if (fd >= 0) ::close(fd);
  if (!temp.empty()) ::unlink(temp.c_str());
  errno = error;
  return 0;
}

}  // namespace

extern "C" int kivFile_Exists(const char* name) {
  if (name == nullptr || name[0] == '\0') return 0;
  std::error_code error;
  // A dangling symbolic link names nothing that could be read.
  return fs::exists(fs::status(name, error)) ? 1 : 0;
}

namespace {

// Copies the regular file `from` to a new temporary file beside `to`, whole and synced, with
// the source's owner and mode; then `place` puts it at `to`. 1 on success; 0 with errno set,
// the temporary removed.
int CopyBeside(const char* from, const char* to, int (*place)(const char* temp, const char* to)) {
  if (from == nullptr || to == nullptr || from[0] == '\0' || to[0] == '\0') {
    errno = ENOENT;
    return 0;
  }
  // Not blocking on a FIFO: it is refused below like every other non-regular file.
  const int source = ::open(from, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (source < 0) return 0;
  struct stat st;
  if (::fstat(source, &st) != 0) return GiveUp(source, std::string());
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return GiveUp(source, std::string());
  }
  std::string temp;
  const int copy = kivTemp::Create(kivTemp::DirectoryOf(to), 0600, kivFileOut_SystemOps()->open, &temp);
  if (copy < 0) return GiveUp(source, std::string());
  const bool whole = CopyAll(source, copy) && ::fsync(copy) == 0;
  const int copyError = errno;
  ::close(source);
  errno = copyError;
  if (!whole) return GiveUp(copy, temp);
  kivTemp::TakeOwnerAndMode(copy, st);
  if (::close(copy) != 0) return GiveUp(-1, temp);
  if (place(temp.c_str(), to) != 0) return GiveUp(-1, temp);
  kivTemp::SyncDirectory(kivTemp::DirectoryOf(to));
  return 1;
}

// The rename replaces whatever has the name, a planted link included, and never writes
// through it.
int Replace(const char* temp, const char* to) { return ::rename(temp, to); }

// The name is taken only where no entry has it, in one step no other process can come
// between. A file system without such a rename (NFS) takes a second name for the file
// instead, which fails just the same when the name is taken.
int TakeNew(const char* temp, const char* to) {
  if (::renameat2(AT_FDCWD, temp, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (::link(temp, to) != 0) return -1;
  ::unlink(temp);
  return 0;
}

}  // namespace

extern "C" int kivFile_Copy(const char* from, const char* to) { return CopyBeside(from, to, &Replace); }

extern "C" int kivFile_CopyNew(const char* from, const char* to) { return CopyBeside(from, to, &TakeNew); }

// Names are bytes here; the setting is kept only to be reported.
extern "C" int kivFile_SetUtf8Names(int utf8) { return utf8Names.exchange(utf8 != 0) ? 1 : 0; }

extern "C" const char* kivFile_Reason(int error) { return std::strerror(error); }

extern "C" void kivFile_LocalTime(kivLocalTime* out) { clockSource.load()(out); }

extern "C" void kivFile_SetClock(void (*clock)(kivLocalTime* out)) {
  clockSource.store(clock != nullptr ? clock : &SystemClock);
}
