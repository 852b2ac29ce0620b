// What the Windows sources of the platform layer share: texts are UTF-8 inside and UTF-16 at
// the system calls, names Windows keeps for devices are refused, long paths are given the
// form that lifts the MAX_PATH limit, and the system's failures become errno values and
// sentences.
#pragma once

#include <windows.h>

#include <string>

namespace kivWin {

// UTF-16 of a UTF-8 text; false when the text is not valid UTF-8.
bool Widen(const std::string& utf8, std::wstring* wide);
// UTF-8 of a UTF-16 text (an unpaired surrogate becomes U+FFFD).
std::string Narrow(const std::wstring& wide);

// The UTF-16 path the system calls take for the UTF-8 `path`: an absolute "\\?\" path when
// it would reach MAX_PATH, as given otherwise. False, with errno and one sentence in `error`
// (when not null) naming the path, for an empty path, a text that is not UTF-8, a name
// Windows keeps for a device ("NUL", "con.txt", "COM1 ", "\\.\pipe\x": a file of such a
// name cannot exist, and opening one would reach the device) and a path too long even so.
bool SystemPath(const std::string& path, std::wstring* wide, std::string* error);
// As SystemPath, but always the absolute path (GetFullPathNameW), in the "\\?\" form when
// it would reach MAX_PATH: for calls that must not resolve a relative name themselves.
bool FullSystemPath(const std::string& path, std::wstring* wide, std::string* error);

// The device a name stands for ("NUL", "COM1", "CON:", "lpt1:x"), or null: the last
// component of the path, before its first dot or colon and without trailing blanks, matched
// without regard to case.
const char* ReservedDevice(const std::string& path);

// The path of `name` in the folder of `path`, for either separator ("C:x" lies in drive C's
// current folder).
std::string Beside(const std::string& path, const std::string& name);

// The errno value closest to a system error code, for callers that report strerror(errno).
int ErrnoOf(DWORD error);
// Sets errno from GetLastError() and returns false.
bool Fail();
// The system's message for an error code, one line without its final stop, an insert such
// as "%1" read as "it"; "exception 0xE0000001" for an exception's code, which has no text.
std::string Reason(DWORD error);

// What an open handle reaches, as a sentence part ("a regular file", "a directory", "a
// character device", "a pipe"); *regular tells whether it is a regular file.
const char* KindOf(HANDLE h, bool* regular);

// An open handle, closed when it goes.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Reset(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }
  void Reset() {
    if (valid()) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

}  // namespace kivWin
