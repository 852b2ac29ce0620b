#include "kivWinPath.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwctype>

namespace kivWin {

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool Refuse(int code, std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
  errno = code;
  return false;
}

bool SystemFailure(const std::string& path, std::string* error) {
  const DWORD code = GetLastError();
  return Refuse(ErrnoOf(code), error, "cannot use the path '" + path + "': " + Reason(code));
}

}  // namespace

namespace {

// 0 for the A functions' code page, which may change while the process runs.
std::atomic<UINT> namePage{0};

}  // namespace

UINT NameCodePage() {
  const UINT page = namePage.load();
  return page != 0 ? page : AreFileApisANSI() ? CP_ACP : CP_OEMCP;
}

bool UseUtf8Names(bool utf8) { return namePage.exchange(utf8 ? CP_UTF8 : 0) == CP_UTF8; }

bool Widen(const std::string& narrow, std::wstring* wide) {
  wide->clear();
  if (narrow.empty()) return true;
  const UINT page = NameCodePage();
  const int length = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, narrow.data(), static_cast<int>(narrow.size()),
                                         nullptr, 0);
  if (length <= 0) return false;
  wide->resize(static_cast<size_t>(length));
  return MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, narrow.data(), static_cast<int>(narrow.size()),
                             wide->data(), length) == length;
}

bool Narrow(const std::wstring& wide, std::string* narrow) {
  narrow->clear();
  if (wide.empty()) return true;
  const UINT page = NameCodePage();
  // UTF-8 has a form for every character; the other pages report one they lack.
  BOOL lacking = FALSE;
  BOOL* lacks = page == CP_UTF8 ? nullptr : &lacking;
  const int length =
      WideCharToMultiByte(page, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, lacks);
  if (length <= 0) return false;
  narrow->resize(static_cast<size_t>(length));
  WideCharToMultiByte(page, 0, wide.data(), static_cast<int>(wide.size()), narrow->data(), length, nullptr, lacks);
  return !lacking;
}

std::string Narrow(const std::wstring& wide) {
  std::string narrow;
  Narrow(wide, &narrow);
  return narrow;
}

namespace {

// Where the last component of `path` begins: after its last separator, or after a drive's
// colon ("C:CON" names CON in drive C's current folder).
size_t LastComponent(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"/\\");
  return slash != std::wstring::npos ? slash + 1 : path.size() >= 2 && path[1] == L':' ? 2 : 0;
}

// What a narrow name must be to be read, for a message.
std::string NameText() {
  const UINT page = NameCodePage();
  return page == CP_UTF8 ? "UTF-8 text" : "text of the code page " + std::to_string(page == CP_OEMCP ? GetOEMCP() : GetACP());
}

}  // namespace

const char* ReservedDevice(const std::wstring& wide) {
  static const char* const devices[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM0", "COM1", "COM2", "COM3",
                                        "COM4", "COM5", "COM6", "COM7", "COM8", "COM9", "LPT0", "LPT1",
                                        "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
                                        "CONIN$", "CONOUT$"};
  // The name ends at its first dot, and at a colon, which Windows reads after a device's
  // name as the device ("CON:", "lpt1:x").
  std::wstring stem = wide.substr(LastComponent(wide));
  stem = stem.substr(0, stem.find_first_of(L".:"));
  while (!stem.empty() && stem.back() == L' ') stem.pop_back();
  // COM and LPT with a superscript digit (U+00B9, U+00B2, U+00B3) are devices too.
  if (stem.size() == 4 && (stem[3] == L'\u00B9' || stem[3] == L'\u00B2' || stem[3] == L'\u00B3')) stem[3] = L'1';
  for (const char* device : devices) {
    const std::wstring name(device, device + std::strlen(device));
    if (CompareStringOrdinal(stem.c_str(), static_cast<int>(stem.size()), name.c_str(), static_cast<int>(name.size()),
                             TRUE) == CSTR_EQUAL)
      return device;
  }
  return nullptr;
}

const char* ReservedDevice(const std::string& path) {
  std::wstring wide;
  return Widen(path, &wide) ? ReservedDevice(wide) : nullptr;
}

namespace {

// The first name on `path` that ends in a dot or a blank, which Windows' path rules drop
// ("x.sav." reaches "x.sav", "od2 \a" reaches "od2\a"); empty when there is none. "." and
// ".." are no names.
std::wstring NameWithDroppedEnd(const std::wstring& path) {
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find_first_of(L"/\\", start);
    if (end == std::wstring::npos) end = path.size();
    const std::wstring name = path.substr(start, end - start);
    if (!name.empty() && name != L"." && name != L".." && (name.back() == L'.' || name.back() == L' ')) return name;
    start = end + 1;
  }
  return std::wstring();
}

}  // namespace

namespace {

bool Resolve(const std::string& path, std::wstring* wide, std::string* error, bool full) {
  if (path.empty()) return Refuse(ENOENT, error, "no file name was given");
  if (!Widen(path, wide)) return Refuse(EILSEQ, error, "'" + path + "' is not " + NameText());
  const std::wstring& w = *wide;
  // "\\.\x" and "\\?\GLOBALROOT\x" reach devices and pipes, never files.
  if (w.size() >= 4 && IsSeparator(w[0]) && IsSeparator(w[1]) && IsSeparator(w[3]) &&
      (w[2] == L'.' || (w[2] == L'?' && w.size() >= 14 &&
                        CompareStringOrdinal(w.c_str() + 4, 10, L"GLOBALROOT", 10, TRUE) == CSTR_EQUAL)))
    return Refuse(EINVAL, error, "'" + path + "' names a device, not a file");
  // "\??\x" is handed to the system's object manager as it stands: it reaches devices and
  // pipes as well as files, past every check of a file's name.
  if (w.size() >= 4 && w[0] == L'\\' && w[1] == L'?' && w[2] == L'?' && w[3] == L'\\')
    return Refuse(EINVAL, error, "'" + path + "' is a path of the system's object names (\\?\?\\), not a file's name");
  if (const char* device = ReservedDevice(w))
    return Refuse(EINVAL, error,
                  "'" + path + "' names the device " + device + ", which Windows keeps for itself: no file has that name");
  if (const std::wstring name = NameWithDroppedEnd(w); !name.empty()) {
    std::wstring kept = name;
    while (!kept.empty() && (kept.back() == L'.' || kept.back() == L' ')) kept.pop_back();
    return Refuse(EINVAL, error,
                  "'" + path + "': the name '" + Narrow(name) + "' ends in " + (name.back() == L'.' ? "a dot" : "a blank") +
                      ", which Windows drops from a name" +
                      (kept.empty() ? " (nothing would be left of it)" : " (it would reach '" + Narrow(kept) + "')"));
  }
  // Room for a temporary name beside the file, which is longer than many names.
  constexpr size_t kRoom = 24;
  constexpr size_t kLongest = 32767;
  if (w.size() + kRoom >= kLongest)
    return Refuse(ENAMETOOLONG, error, "'" + path + "' is longer than the longest path Windows allows");
  const bool extended = w.size() >= 4 && w.compare(0, 4, L"\\\\?\\") == 0;
  if (extended) return true;
  const DWORD needed = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return SystemFailure(path, error);
  const bool shortPath = needed + kRoom < MAX_PATH && w.size() + kRoom < MAX_PATH;
  if (shortPath && !full) return true;
  std::wstring absolute(needed, L'\0');
  const DWORD length = GetFullPathNameW(w.c_str(), needed, absolute.data(), nullptr);
  if (length == 0 || length >= needed) return SystemFailure(path, error);
  absolute.resize(length);
  if (shortPath)
    *wide = absolute;
  else if (absolute.size() >= 2 && absolute[0] == L'\\' && absolute[1] == L'\\')
    *wide = L"\\\\?\\UNC\\" + absolute.substr(2);
  else
    *wide = L"\\\\?\\" + absolute;
  if (wide->size() + kRoom >= kLongest)
    return Refuse(ENAMETOOLONG, error, "'" + path + "' is longer than the longest path Windows allows");
  return true;
}

}  // namespace

bool SystemPath(const std::string& path, std::wstring* wide, std::string* error) {
  return Resolve(path, wide, error, false);
}

bool FullSystemPath(const std::string& path, std::wstring* wide, std::string* error) {
  return Resolve(path, wide, error, true);
}

std::string Beside(const std::string& path, const std::string& name) {
  // Split in UTF-16: a byte '\\' may be the second half of a character in a double-byte page.
  std::wstring wide;
  if (!Widen(path, &wide)) return name;
  return Narrow(wide.substr(0, LastComponent(wide))) + name;
}

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_MOD_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_CANNOT_MAKE:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    // Another process holds the file (kivFile_Reason says so).
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    default:
      return EINVAL;
  }
}

bool Fail() {
  errno = ErrnoOf(GetLastError());
  return false;
}

std::string Reason(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
  if (text != nullptr) LocalFree(text);
  // The inserts ("%1 is not a valid Win32 application") name what the caller's sentence
  // names already.
  for (size_t at = message.find(L'%'); at != std::wstring::npos; at = message.find(L'%', at)) {
    size_t end = at + 1;
    while (end < message.size() && iswdigit(message[end])) ++end;
    if (end == at + 1) {
      ++at;
      continue;
    }
    message.replace(at, end - at, L"it");
  }
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ' ||
                              message.back() == L'.'))
    message.pop_back();
  if (!message.empty()) return Narrow(message);
  // An exception's code (a DLL's entry that raised one) has no text: shown as codes are.
  char code[40];
  std::snprintf(code, sizeof code, (error & 0xC0000000u) != 0 ? "exception 0x%08lX" : "system error %lu", error);
  return code;
}

bool HeldElsewhere(const std::wstring& path) {
  // Asking to delete it, sharing everything: only another's share mode can refuse that.
  const HANDLE h = CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

bool Move(const std::wstring& from, const std::wstring& to, bool replace) {
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  // A file open without sharing deletion cannot be replaced: Windows answers access denied.
  if (WhileHeld([&] { return MoveFileExW(from.c_str(), to.c_str(), flags) != 0; }, replace)) return true;
  const DWORD code = GetLastError();
  errno = code == ERROR_ACCESS_DENIED && replace && HeldElsewhere(to) ? EBUSY : ErrnoOf(code);
  return false;
}

const char* KindOf(HANDLE h, bool* regular) {
  *regular = false;
  switch (GetFileType(h)) {
    case FILE_TYPE_DISK: {
      BY_HANDLE_FILE_INFORMATION info;
      if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return "a directory";
      *regular = true;
      return "a regular file";
    }
    case FILE_TYPE_CHAR:
      return "a character device";
    case FILE_TYPE_PIPE:
      return "a pipe";
    default:
      return "not a file of a known kind";
  }
}

}  // namespace kivWin
