// Opening files that may turn out to be anything, on Windows: what a name reaches is looked
// at through the handle that was opened, and the handle becomes a C runtime descriptor, as
// callers expect. Names of devices are refused before anything is opened (reading "CON"
// would wait for the console), as are device paths, which is all a FIFO can be here.
#include "kivFileCheck.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>

#include "kivWinPath.h"

namespace {

bool Refuse(const std::string& path, const char* kind, std::string* error) {
  if (error != nullptr) *error = "'" + path + "' is " + kind + ", not a regular file";
  return false;
}

bool SystemError(const std::string& doing, const std::string& path, std::string* error) {
  const DWORD code = GetLastError();
  errno = kivWin::ErrnoOf(code);
  if (error != nullptr) *error = "cannot " + doing + " '" + path + "': " + kivWin::Reason(code);
  return false;
}

bool Accepted(bool regular, const char* kind, kivFileKinds kinds) {
  return regular || (kinds != kivFileKinds::Regular && std::string(kind) == "a character device");
}

// Opens `path` for the access of the open(2) `flags`, following links, sharing it with
// every other reader and writer as a POSIX open does.
HANDLE Open(const std::wstring& wide, int flags) {
  const int access = flags & (O_RDONLY | O_WRONLY | O_RDWR);
  const DWORD rights = access == O_RDONLY ? GENERIC_READ : access == O_WRONLY ? GENERIC_WRITE : GENERIC_READ | GENERIC_WRITE;
  DWORD disposition = OPEN_EXISTING;
  if ((flags & O_CREAT) != 0)
    disposition = (flags & O_EXCL) != 0 ? CREATE_NEW : (flags & O_TRUNC) != 0 ? CREATE_ALWAYS : OPEN_ALWAYS;
  else if ((flags & O_TRUNC) != 0)
    disposition = TRUNCATE_EXISTING;
  return CreateFileW(wide.c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

bool kivFile_CheckKind(const std::string& path, kivFileKinds /*kinds*/, std::string* error) {
  std::wstring wide;
  if (!kivWin::SystemPath(path, &wide, error)) return false;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
    SetLastError(code);
    return SystemError("examine", path, error);
  }
  // Every kind but files and folders was refused by its name (SystemPath): what remains
  // to tell is a folder, which no kind accepts.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Refuse(path, "a directory", error);
  return true;
}

int kivFile_OpenChecked(const std::string& path, int flags, int /*mode*/, kivFileKinds kinds, std::string* error) {
  // Looked at first so that a folder is named as one rather than refused for access.
  if (!kivFile_CheckKind(path, kinds, error)) return -1;
  std::wstring wide;
  if (!kivWin::SystemPath(path, &wide, error)) return -1;
  kivWin::Handle file(Open(wide, flags));
  if (!file.valid()) {
    SystemError((flags & (O_WRONLY | O_RDWR)) == 0 ? "open" : "open for writing", path, error);
    return -1;
  }
  // The name may have been replaced between the look and the open.
  bool regular = false;
  const char* kind = kivWin::KindOf(file.get(), &regular);
  if (!Accepted(regular, kind, kinds)) {
    Refuse(path, kind, error);
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.get()), flags & (O_RDONLY | O_WRONLY | O_RDWR | O_APPEND));
  if (fd < 0) {
    if (error != nullptr) *error = "cannot open '" + path + "': no descriptor is left";
    errno = EMFILE;
    return -1;
  }
  file.release();
  return fd;
}

bool kivFile_ReadAll(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>* bytes, std::string* error) {
  bytes->clear();
  const int fd = kivFile_OpenChecked(path, O_RDONLY, 0, kivFileKinds::Regular, error);
  if (fd < 0) return false;
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  LARGE_INTEGER size{};
  bool ok = GetFileSizeEx(h, &size) || SystemError("examine", path, error);
  if (ok && static_cast<uint64_t>(size.QuadPart) > maxBytes) {
    if (error != nullptr)
      *error = "'" + path + "' is " + std::to_string(size.QuadPart) + " bytes, more than the " +
               std::to_string(maxBytes) + " this file can legally hold";
    ok = false;
  }
  if (ok) bytes->resize(static_cast<size_t>(size.QuadPart));
  // Reads on past the size found, up to one byte beyond the bound, so a file that grew
  // since is noticed.
  size_t done = 0;
  while (ok) {
    if (done == bytes->size()) {
      if (done > maxBytes) break;
      bytes->resize(static_cast<size_t>(std::min<uint64_t>(done + 65536, maxBytes + 1)));
    }
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes->size() - done, 1u << 30));
    if (!ReadFile(h, bytes->data() + done, want, &n, nullptr)) {
      ok = SystemError("read", path, error);
    } else if (n == 0) {
      bytes->resize(done);
      break;
    } else {
      done += n;
    }
  }
  if (ok && done > maxBytes) {
    if (error != nullptr)
      *error = "'" + path + "' grew past the " + std::to_string(maxBytes) + " bytes this file can legally hold";
    ok = false;
  }
  _close(fd);
  if (!ok) bytes->clear();
  return ok;
}

// Windows' descriptors have no non-blocking mode.
long kivFile_Read(int fd, void* buffer, size_t bytes) {
  return _read(fd, buffer, static_cast<unsigned>(bytes < (1u << 30) ? bytes : (1u << 30)));
}

// A console shows the sequences as text unless its virtual-terminal mode is on.
bool kivFile_RewritableLine(int fd) {
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  if (h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int kivFile_EntryExists(const std::string& path) {
  std::wstring wide;
  // A device name is an entry of its own kind; whoever opens it hears why it is refused.
  if (kivWin::ReservedDevice(path) != nullptr) return 1;
  if (!kivWin::SystemPath(path, &wide, nullptr)) return -1;
  // The attributes of a link are its own: a dangling one exists as an entry.
  if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return 1;
  const DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return 0;
  errno = kivWin::ErrnoOf(code);
  return -1;
}

std::string kivFile_Canonical(const std::string& path) {
  std::wstring wide;
  if (!kivWin::SystemPath(path, &wide, nullptr)) return std::string();
  kivWin::Handle file(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return kivWin::Fail(), std::string();
  std::wstring final(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(file.get(), final.data(), static_cast<DWORD>(final.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return kivWin::Fail(), std::string();
    if (length < final.size()) {
      final.resize(length);
      break;
    }
    final.resize(length + 1);
  }
  // "\\?\C:\x" is "C:\x", "\\?\UNC\server\x" is "\\server\x".
  if (final.compare(0, 8, L"\\\\?\\UNC\\") == 0)
    final = L"\\\\" + final.substr(8);
  else if (final.compare(0, 4, L"\\\\?\\") == 0)
    final = final.substr(4);
  std::replace(final.begin(), final.end(), L'\\', L'/');
  return kivWin::Narrow(final);
}

namespace {

// FILETIME counts 100 ns from 1601; the stamps count ns from 1970.
int64_t Nanoseconds(int64_t fileTime) { return (fileTime - 116444736000000000LL) * 100; }

int64_t Nanoseconds(const FILETIME& t) {
  return Nanoseconds(static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime));
}

bool StampOf(HANDLE h, kivFileStamp* stamp) {
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandle(h, &info)) return kivWin::Fail();
  // The change time moves with renames and attribute changes as well; where the file system
  // keeps none, the last write stands in.
  const bool changed = GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) != 0;
  bool regular = false;
  kivWin::KindOf(h, &regular);
  *stamp = {info.dwVolumeSerialNumber,
            (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
            (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
            info.dwFileAttributes,
            regular,
            Nanoseconds(info.ftLastWriteTime),
            changed ? Nanoseconds(basic.ChangeTime.QuadPart) : Nanoseconds(info.ftLastWriteTime)};
  return true;
}

}  // namespace

bool kivFile_StampOf(int fd, kivFileStamp* stamp) {
  const intptr_t h = _get_osfhandle(fd);
  if (h == -1) {
    errno = EBADF;
    return false;
  }
  return StampOf(reinterpret_cast<HANDLE>(h), stamp);
}

bool kivFile_Stamp(const std::string& path, kivFileStamp* stamp) {
  std::wstring wide;
  if (!kivWin::SystemPath(path, &wide, nullptr)) return false;
  kivWin::Handle file(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return file.valid() ? StampOf(file.get(), stamp) : kivWin::Fail();
}

int kivFile_IsLink(const std::string& path) {
  std::wstring wide;
  if (!kivWin::SystemPath(path, &wide, nullptr)) return -1;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return kivWin::Fail(), -1;
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? 1 : 0;
}

std::string kivFile_FolderOfName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
  // The root of a drive or of the current drive keeps its slash.
  if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

int64_t kivFile_Now() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  return Nanoseconds(now);
}

bool kivFile_NoDeviceInPath(const std::string& path, std::string* error) {
  std::wstring wide;
  // Every folder on the way, each refused by its own path, then the whole path (which also
  // refuses device paths).
  for (size_t end = path.find_first_of("/\\"); end != std::string::npos; end = path.find_first_of("/\\", end + 1)) {
    const std::string folder = path.substr(0, end);
    if (kivWin::ReservedDevice(folder) != nullptr) return kivWin::SystemPath(folder, &wide, error);
  }
  return kivWin::SystemPath(path, &wide, error);
}
