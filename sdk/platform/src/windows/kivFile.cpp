// File existence, copy and local time through the Windows calls the settings backups use:
// GetFileAttributes, CopyFile and GetLocalTime (their UTF-16 forms, the names read as
// kivFile_SetUtf8Names says).
#include "kivFile.h"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "kivTempName.h"
#include "kivWinPath.h"

namespace {

void SystemClock(kivLocalTime* out) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  *out = {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

std::atomic<void (*)(kivLocalTime*)> clockSource{&SystemClock};

// Removes a copy that will not be renamed, keeping the errno of the failure.
int GiveUp(const std::wstring& temp) {
  const int error = errno;
  SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(temp.c_str());
  errno = error;
  return 0;
}

}  // namespace

extern "C" int kivFile_Exists(const char* name) {
  std::wstring wide;
  if (name == nullptr || !kivWin::SystemPath(name, &wide, nullptr)) return 0;
  // A symbolic link whose target is gone names nothing that could be read.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return 1;
  kivWin::Handle followed(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return followed.valid() ? 1 : 0;
}

namespace {

// Copies the regular file `from` to a new file beside `to`, flushed to the disk, then puts it
// at `to` (kivWin::Move, replacing or taking a new name): the copy is the whole file or is not
// made, and a link at the name is never written through.
int CopyBeside(const char* from, const char* to, bool replace) {
  if (from == nullptr || to == nullptr || from[0] == '\0' || to[0] == '\0') {
    errno = ENOENT;
    return 0;
  }
  std::wstring source, target;
  if (!kivWin::SystemPath(from, &source, nullptr) || !kivWin::FullSystemPath(to, &target, nullptr)) return 0;
  // Only a regular file is copied: a folder, or whatever else the name may reach, is refused.
  const DWORD attributes = GetFileAttributesW(source.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return kivWin::Fail();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    errno = EISDIR;
    return 0;
  }
  std::wstring temp;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!kivWin::FullSystemPath(kivWin::Beside(to, kivTemp::UniqueName()), &temp, nullptr)) return 0;
    // A writer that holds the source a moment (one writing it in place) is waited for.
    if (kivWin::WhileHeld([&] { return CopyFileW(source.c_str(), temp.c_str(), TRUE) != 0; }, false)) break;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      errno = kivWin::ErrnoOf(error);
      return 0;
    }
    temp.clear();
  }
  if (temp.empty()) {
    errno = EEXIST;
    return 0;
  }
  {
    // A copy of a read-only file is read-only too and cannot be opened for writing; the
    // move below then still writes through.
    kivWin::Handle copy(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (copy.valid() && !FlushFileBuffers(copy.get())) {
      kivWin::Fail();
      return GiveUp(temp);
    }
  }
  if (!kivWin::Move(temp, target, replace)) return GiveUp(temp);
  return 1;
}

}  // namespace

extern "C" int kivFile_Copy(const char* from, const char* to) { return CopyBeside(from, to, true); }

extern "C" int kivFile_CopyNew(const char* from, const char* to) { return CopyBeside(from, to, false); }

extern "C" const char* kivFile_Reason(int error) {
  return error == EBUSY ? "the file is in use by another process (a sharing violation)" : std::strerror(error);
}

extern "C" int kivFile_SetUtf8Names(int utf8) { return kivWin::UseUtf8Names(utf8 != 0) ? 1 : 0; }

extern "C" void kivFile_LocalTime(kivLocalTime* out) { clockSource.load()(out); }

extern "C" void kivFile_SetClock(void (*clock)(kivLocalTime* out)) {
  clockSource.store(clock != nullptr ? clock : &SystemClock);
}
