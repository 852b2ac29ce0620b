// The output folder's lock on Windows: LockFileEx on "towerhost.lock", which holds the pid of
// the host that has it. The lock is on one byte far beyond the text, so that the pid stays
// readable to a host that waits: a lock on the text itself would keep other processes from
// reading it. The holder keeps a second open of the file that shares no deletion, so that
// the file cannot be removed or renamed while it runs, which would let a second host make a
// new one and lock that.
#include "outputFolder.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "folderLockWait.h"
#include "kivFileCheck.h"
#include "kivFileOut.h"

namespace towerhost {
namespace {

constexpr DWORD kLockedByte = 0x7FFFFFFF;

std::string LockPath(const std::string& dir) { return kivFile_Name(kivFile_Path(dir) / kLockFileName); }

// The UTF-16 name of a UTF-8 path, for the system's calls.
std::wstring Wide(const std::string& path) { return kivFile_Path(path).wstring(); }

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

std::string Reason(DWORD code) {
  char text[512] = "";
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text,
                 nullptr);
  std::string reason = text;
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.')) reason.pop_back();
  return reason;
}

bool SystemError(const std::string& what, std::string* error) {
  if (error != nullptr) *error = what + ": " + Reason(GetLastError());
  return false;
}

// Takes the lock of an open lock file without waiting: 1 taken, 0 held by another, -1 error.
int TryLock(int fd) {
  OVERLAPPED at{};
  at.Offset = kLockedByte;
  if (LockFileEx(HandleOf(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return 1;
  return GetLastError() == ERROR_LOCK_VIOLATION ? 0 : -1;
}

// The pid a towerhost wrote into the lock file; 0 when there is none.
long HolderPid(int fd) {
  char text[32] = {};
  DWORD read = 0;
  OVERLAPPED start{};
  if (!ReadFile(HandleOf(fd), text, sizeof text - 1, &read, &start) || read == 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  return end != text && pid > 0 ? pid : 0;
}

bool Running(long pid) {
  if (static_cast<DWORD>(pid) == GetCurrentProcessId()) return false;  // this host writes one file at a time
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

// The folder's identity: the volume and the file index.
bool FolderIdentity(const std::string& dir, uint64_t* volume, uint64_t* index) {
  const HANDLE h = CreateFileW(Wide(dir).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  *volume = info.dwVolumeSerialNumber;
  *index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return known;
}

}  // namespace

FolderLock::~FolderLock() {
  if (fd_ >= 0) _close(fd_);
  if (hold_ >= 0) _close(hold_);
}

bool FolderLock::Acquire(const std::string& dir, int waitSeconds, std::string* error) {
  // A device's name, or one Windows would change ("od2 " made as "od2"), is refused before
  // any folder on the way is made.
  std::string why;
  if (!kivFile_PathCanBeMade(dir, &why)) {
    if (error != nullptr) *error = "the output folder: " + why;
    return false;
  }
  std::error_code ec;
  const std::filesystem::path folder = kivFile_Path(dir);
  if (std::filesystem::exists(folder, ec) && !std::filesystem::is_directory(folder, ec)) {
    if (error != nullptr) *error = "the output folder '" + dir + "' is not a folder";
    return false;
  }
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    if (error != nullptr) *error = "cannot create the output folder '" + dir + "': " + ec.message();
    return false;
  }
  const std::string path = LockPath(dir);
  // Never through a link: the pid written below would land on whatever it points to.
  const int fd =
      NoLinkAt(path, error) ? kivFile_OpenChecked(path, O_RDWR | O_CREAT, 0666, kivFileKinds::Regular, error) : -1;
  if (fd < 0) {
    if (error != nullptr) *error = "the lock file: " + *error;
    return false;
  }
  // Nor through a hard link: the file would be another name of a file outside the folder.
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(HandleOf(fd), &info)) {
    SystemError("cannot examine '" + path + "'", error);
    _close(fd);
    return false;
  }
  if (info.nNumberOfLinks > 1) {
    _close(fd);
    if (error != nullptr)
      *error = "the lock file '" + path + "' has " + std::to_string(info.nNumberOfLinks) +
               " names: a hard link to a file elsewhere is never written";
    return false;
  }
  const int locked = WaitForLock(waitSeconds, [fd] { return TryLock(fd); });
  if (locked != 1) {
    const DWORD code = GetLastError();
    const long holder = locked == 0 ? HolderPid(fd) : 0;
    _close(fd);
    if (locked < 0) {
      SetLastError(code);
      return SystemError("cannot lock '" + path + "'", error);
    }
    if (error != nullptr)
      *error = FolderInUse(dir, path, holder, waitSeconds);
    return false;
  }
  // Readers and writers share it; a removal, which asks for deletion, is refused.
  const HANDLE pin = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (pin == INVALID_HANDLE_VALUE) {
    SystemError("cannot hold '" + path + "' against its removal", error);
    _close(fd);
    return false;
  }
  const int hold = _open_osfhandle(reinterpret_cast<intptr_t>(pin), _O_RDONLY);
  if (hold < 0) {
    CloseHandle(pin);
    _close(fd);
    if (error != nullptr) *error = "cannot hold '" + path + "' against its removal: too many open files";
    return false;
  }
  const std::string pid = std::to_string(GetCurrentProcessId()) + "\n";
  DWORD written = 0;
  OVERLAPPED start{};
  uint64_t volume = 0, index = 0;
  if (_chsize_s(fd, 0) != 0 || !WriteFile(HandleOf(fd), pid.data(), static_cast<DWORD>(pid.size()), &written, &start) ||
      written != pid.size() || !FolderIdentity(dir, &volume, &index)) {
    SystemError("cannot write '" + path + "'", error);
    _close(fd);
    _close(hold);
    return false;
  }
  if (fd_ >= 0) _close(fd_);
  if (hold_ >= 0) _close(hold_);
  fd_ = fd;
  hold_ = hold;
  device_ = volume;
  inode_ = index;
  return true;
}

bool FolderLock::Holds(const std::string& dir) const {
  uint64_t volume = 0, index = 0;
  return fd_ >= 0 && FolderIdentity(dir, &volume, &index) && volume == device_ && index == inode_;
}

bool NoLinkAt(const std::string& path, std::string* error) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  if (error != nullptr)
    *error = "cannot write '" + path + "': it is a link (a reparse point), which the host never writes through";
  return false;
}

void RemoveStaleTemporaries(const std::string& dir, const FolderLock* held) {
  int lockFd = -1;
  if (held == nullptr || !held->Holds(dir)) {
    const std::string path = LockPath(dir);
    if (GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
      lockFd = kivFile_OpenChecked(path, O_RDONLY, 0, kivFileKinds::Regular, nullptr);
      if (lockFd < 0) return;
      if (TryLock(lockFd) != 1) {
        _close(lockFd);
        return;
      }
    }
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(kivFile_Path(dir), ec)) {
    const long pid = kivFileOut_TemporaryPid(kivFile_Name(entry.path().filename()).c_str());
    if (pid == 0 || Running(pid)) continue;
    std::error_code ignored;
    if (entry.is_regular_file(ignored) && !entry.is_symlink(ignored)) std::filesystem::remove(entry.path(), ignored);
  }
  if (lockFd >= 0) _close(lockFd);
}

}  // namespace towerhost
