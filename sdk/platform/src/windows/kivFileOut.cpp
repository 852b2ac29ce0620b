// Text output that says whether the whole file was written, on Windows (kivFileOut.h).
//
// The text goes to a new file beside the target, flushed to the disk, which then replaces the
// target in one rename, MoveFileExW with write-through (SysRename). Formatted
// text is written as a text-mode stream writes it, every "\n" as "\r\n"; raw bytes
// (kivFileOut_Write) as they are. A link or junction at the target is refused by
// kivFileOut_Open, never written through; kivFileOut_OpenName replaces the link itself.
// Device names are refused (kivWinPath.h). The descriptors of the system calls table are C
// runtime descriptors on the handles the calls open, so that tests can make each step fail
// as they do on Linux. What every platform does alike is in kivFileOutShared.cpp.
#include "kivFileOut.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "kivFileCheck.h"
#include "kivFileOutShared.h"
#include "kivTempName.h"
#include "kivWinPath.h"

using kivFileOutShared::Discard;
using kivFileOutShared::NoteStreamError;
using kivFileOutShared::WriteAll;

namespace {

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace

namespace kivFileOutPlatform {

int SysOpen(const char* path, int flags, int /*mode*/) {
  std::wstring wide;
  if (!kivWin::SystemPath(path, &wide, nullptr)) return -1;
  const int access = flags & (O_RDONLY | O_WRONLY | O_RDWR);
  DWORD disposition = OPEN_EXISTING;
  if ((flags & O_CREAT) != 0)
    disposition = (flags & O_EXCL) != 0 ? CREATE_NEW : (flags & O_TRUNC) != 0 ? CREATE_ALWAYS : OPEN_ALWAYS;
  else if ((flags & O_TRUNC) != 0)
    disposition = TRUNCATE_EXISTING;
  // Readers are let in; another writer in place, which holds the file a moment, is waited for.
  HANDLE h = INVALID_HANDLE_VALUE;
  const bool opened = kivWin::WhileHeld(
      [&] {
        h = CreateFileW(wide.c_str(), access == O_RDONLY ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        return h != INVALID_HANDLE_VALUE;
      },
      false);
  if (!opened) return kivWin::Fail(), -1;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), access);
  if (fd < 0) {
    CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}

long SysWrite(int fd, const void* data, size_t bytes) {
  DWORD written = 0;
  const DWORD chunk = static_cast<DWORD>(bytes < (1u << 30) ? bytes : (1u << 30));
  if (!WriteFile(HandleOf(fd), data, chunk, &written, nullptr)) return kivWin::Fail(), -1;
  return static_cast<long>(written);
}

int SysFsync(int fd) { return FlushFileBuffers(HandleOf(fd)) ? 0 : (kivWin::Fail(), -1); }

int SysClose(int fd) { return _close(fd); }

// Puts `from` in the place of `to` in one rename (kivWin::Move): a reader finds the old file
// or the new one, never none, two writers at once both succeed, and a link at `to` is
// replaced itself, its target never opened. (ReplaceFileW is several steps, which leave no
// file at `to` between them, and under Wine removes a linked file's target and fails for
// relative names without a backslash.) The names go absolute, so that nothing depends on how
// the call resolves a relative one. The hidden, system and archive marks of the file replaced
// are carried over. A file that another process has open without sharing deletion (a reader's
// plain fopen, another writer's look) cannot be replaced: the rename is tried again while the
// hold lasts, for a bounded time, and a file held for good fails with EBUSY.
int SysRename(const char* from, const char* to) {
  std::wstring source, target;
  if (!kivWin::FullSystemPath(from, &source, nullptr) || !kivWin::FullSystemPath(to, &target, nullptr)) return -1;
  const DWORD kept = GetFileAttributesW(target.c_str());
  if (kept != INVALID_FILE_ATTRIBUTES && (kept & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0)
    SetFileAttributesW(source.c_str(), kept & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
  return kivWin::Move(source, target, true) ? 0 : -1;
}

int SysUnlink(const char* path) {
  std::wstring wide;
  if (!kivWin::SystemPath(path, &wide, nullptr)) return -1;
  return DeleteFileW(wide.c_str()) ? 0 : (kivWin::Fail(), -1);
}

}  // namespace kivFileOutPlatform

namespace {

}  // namespace

namespace kivFileOutPlatform {

int DupStream(int stream) { return _dup(stream); }

bool WriteAgain(kivFileOut* out, long written) {
  if (written == 0) errno = EIO;
  NoteStreamError(out->stream, errno);
  return false;
}

// As a text-mode stream writes it.
bool WriteText(kivFileOut* out, const char* text, size_t length) {
  std::string lines;
  lines.reserve(length + 17);
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\n') lines += '\r';
    lines += text[i];
  }
  return WriteAll(out, lines.data(), lines.size());
}

// MoveFileExW wrote the rename through (SysRename): nothing is left to sync.
void KeepRename(const kivFileOut*) {}

// Every allocation comes before a file is opened or made, so one that fails leaves nothing
// open.
kivFileOut* Open(const char* name, bool followLinks, kivFileOut** made) {
  std::wstring wide;
  if (!kivWin::SystemPath(name, &wide, nullptr)) return nullptr;

  auto* out = new kivFileOut{kivFileOutShared::CurrentOps(), -1, kivFileOutWay::Replace, false, name, std::string(),
                             std::string(), -1};
  *made = out;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND) {
      errno = kivWin::ErrnoOf(code);
      Discard(out);
      return nullptr;
    }
  }
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  const bool link = exists && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  // A folder, a junction among them, is never replaced. Writing through a link would reach
  // a file the name does not show; replacing it would change what the link made of the name.
  // A read-only file keeps its protection.
  const int refusal = link && followLinks                                                      ? EPERM
                      : exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0                   ? EISDIR
                      : exists && !link && (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? EACCES
                                                                                                 : 0;
  if (refusal != 0) {
    errno = refusal;
    Discard(out);
    return nullptr;
  }

  for (int attempt = 0; attempt < 100; ++attempt) {
    out->temp = kivWin::Beside(name, kivTemp::UniqueName());
    out->fd = out->ops->open(out->temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (out->fd >= 0 || errno != EEXIST) break;
  }
  if (out->fd >= 0) return out;
  out->temp.clear();
  // A folder the user may not write: the errno alone would put the refusal on the file.
  if (errno == EACCES) kivFileOutShared::RefusedByFolder(EACCES, kivFile_FolderOfName(name), "is read-only to this user");
  Discard(out);
  return nullptr;
}

}  // namespace kivFileOutPlatform

extern "C" int kivFileOut_StandardStream(const char* name) {
  std::wstring wide;
  if (name == nullptr || !kivWin::SystemPath(name, &wide, nullptr)) return -1;
  // Only a stream on a disk file can be one: the name is opened only then, as an open file
  // cannot be replaced by another writer meanwhile.
  bool onDisk = false;
  for (int fd = 1; fd <= 2; ++fd) {
    const HANDLE h = HandleOf(fd);
    onDisk = onDisk || (h != INVALID_HANDLE_VALUE && h != nullptr && GetFileType(h) == FILE_TYPE_DISK);
  }
  if (!onDisk) return -1;
  kivWin::Handle file(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION target;
  if (!file.valid() || !GetFileInformationByHandle(file.get(), &target)) return -1;
  // Standard input is read, never written through.
  for (int fd = 1; fd <= 2; ++fd) {
    const HANDLE h = HandleOf(fd);
    BY_HANDLE_FILE_INFORMATION stream;
    if (h == INVALID_HANDLE_VALUE || h == nullptr || GetFileType(h) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(h, &stream))
      continue;
    if (stream.dwVolumeSerialNumber == target.dwVolumeSerialNumber &&
        stream.nFileIndexHigh == target.nFileIndexHigh && stream.nFileIndexLow == target.nFileIndexLow)
      return fd;
  }
  return -1;
}

int kivFileOut_HoldStandardStreams(int* stdoutClosed) {
  *stdoutClosed = 0;
  for (int fd = 0; fd <= 2; ++fd) {
    if (_get_osfhandle(fd) >= 0) continue;
    const int nul = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
    if (nul < 0) return 0;
    if (nul != fd) {
      const int held = _dup2(nul, fd);
      _close(nul);
      if (held != 0) return 0;
    }
    if (fd == 1) *stdoutClosed = 1;
  }
  return 1;
}

void kivFileOut_BlockingStandardOutput(void) {}

int kivFileOut_FinishStandardOutput(const char* program, int status, int stdoutClosed) {
  errno = stdoutClosed ? EBADF : 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) || stdoutClosed) {
    if (errno == 0) errno = kivFileOut_StreamError(1);
    // A write that failed long before took its errno with it: one more line break, onto
    // output already incomplete, brings the system's reason back.
    if (errno == 0) (void)_write(1, "\n", 1);
    std::fprintf(stderr, "%s: cannot write standard output: %s\n", program,
                 errno != 0 ? std::strerror(errno) : "an earlier write failed");
    return 1;
  }
  return status;
}
