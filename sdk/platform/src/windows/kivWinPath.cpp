#include "kivWinPath.h"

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

bool Widen(const std::string& utf8, std::wstring* wide) {
  wide->clear();
  if (utf8.empty()) return true;
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                         nullptr, 0);
  if (length <= 0) return false;
  wide->resize(static_cast<size_t>(length));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                             wide->data(), length) == length;
}

std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string utf8(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length, nullptr, nullptr);
  return utf8;
}

const char* ReservedDevice(const std::string& path) {
  static const char* const devices[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM0", "COM1", "COM2", "COM3",
                                        "COM4", "COM5", "COM6", "COM7", "COM8", "COM9", "LPT0", "LPT1",
                                        "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
                                        "CONIN$", "CONOUT$"};
  const size_t slash = path.find_last_of("/\\");
  // A drive-relative name ("C:CON") names its last component after the drive.
  const size_t start = slash != std::string::npos ? slash + 1 : path.size() >= 2 && path[1] == ':' ? 2 : 0;
  // The name ends at its first dot, and at a colon, which Windows reads after a device's
  // name as the device ("CON:", "lpt1:x").
  std::string stem = path.substr(start);
  stem = stem.substr(0, stem.find_first_of(".:"));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  // COM and LPT with a superscript digit (U+00B9, U+00B2, U+00B3) are devices too.
  for (const char* superscript : {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"}) {
    if (stem.size() == 5 && stem.compare(3, 2, superscript) == 0) stem.replace(3, 2, "1");
  }
  for (const char* device : devices) {
    if (stem.size() == std::strlen(device) && CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, stem.data(),
                                                             static_cast<int>(stem.size()), device, -1) == CSTR_EQUAL)
      return device;
  }
  return nullptr;
}

namespace {

bool Resolve(const std::string& path, std::wstring* wide, std::string* error, bool full) {
  if (path.empty()) return Refuse(ENOENT, error, "no file name was given");
  if (!Widen(path, wide)) return Refuse(EILSEQ, error, "'" + path + "' is not UTF-8 text");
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
  if (const char* device = ReservedDevice(path))
    return Refuse(EINVAL, error,
                  "'" + path + "' names the device " + device + ", which Windows keeps for itself: no file has that name");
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
  const size_t slash = path.find_last_of("/\\");
  if (slash != std::string::npos) return path.substr(0, slash + 1) + name;
  return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) + name : name;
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
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_CANNOT_MAKE:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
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
