// What the Windows sources of the platform layer share: narrow texts are read in one code page
// (the A functions' by default, UTF-8 for the programs that say so) and UTF-16 at the system
// calls, names Windows keeps for devices are refused, long paths are given the
// form that lifts the MAX_PATH limit, and the system's failures become errno values and
// sentences.
#pragma once

#include <windows.h>

#include <string>

namespace kivWin {

// The code page the layer reads narrow names in (kivFile_SetUtf8Names): CP_UTF8, or the one
// the system's A functions read them in now (the ANSI code page, the OEM one after
// SetFileApisToOEM).
UINT NameCodePage();
// Reads narrow names in UTF-8 from now on (`utf8`), or in the A functions' code page again;
// whether UTF-8 was read before.
bool UseUtf8Names(bool utf8);
// UTF-16 of a narrow name; false when the text is not valid in the names' code page.
bool Widen(const std::string& narrow, std::wstring* wide);
// The narrow text of a UTF-16 one in the names' code page; false when a character has no
// form there (a name it would mangle). `*narrow` then holds the nearest form, good enough
// for a message.
bool Narrow(const std::wstring& wide, std::string* narrow);
std::string Narrow(const std::wstring& wide);

// The UTF-16 path the system calls take for the narrow `path` (NameCodePage): an absolute
// "\\?\" path when it would reach MAX_PATH, as given otherwise. False, with errno and one
// sentence in `error` (when not null) naming the path, for an empty path, a text the code page
// cannot read, a name Windows keeps for a device ("NUL", "con.txt", "COM1 ", "\\.\pipe\x": a
// file of such a name cannot exist, and opening one would reach the device), a name that ends
// in a dot or a blank (which Windows drops: "x.sav." would reach "x.sav", and a "\\?\" path,
// which keeps it, would make a file that other programs cannot open) and a path too long even so.
bool SystemPath(const std::string& path, std::wstring* wide, std::string* error);
// As SystemPath, but always the absolute path (GetFullPathNameW), in the "\\?\" form when
// it would reach MAX_PATH: for calls that must not resolve a relative name themselves.
bool FullSystemPath(const std::string& path, std::wstring* wide, std::string* error);

// The device a name stands for ("NUL", "COM1", "CON:", "lpt1:x"), or null: the last
// component of the path, before its first dot or colon and without trailing blanks, matched
// without regard to case.
const char* ReservedDevice(const std::string& path);
const char* ReservedDevice(const std::wstring& path);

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

// Calls `attempt` (true on success) again while it fails for a hold another process has on
// the file (a sharing or lock violation; with `accessDenied` also the access denied that a
// rename over a file open elsewhere gets), with growing pauses, for about two seconds at most:
// a reader's look or another writer's step ends sooner. GetLastError() is then the last
// attempt's.
template <class Attempt>
bool WhileHeld(Attempt attempt, bool accessDenied) {
  constexpr ULONGLONG kPatienceMs = 2000;
  const ULONGLONG start = GetTickCount64();
  for (DWORD pause = 1;; pause = pause < 32 ? pause * 2 : 32) {
    if (attempt()) return true;
    const DWORD error = GetLastError();
    const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
                      (accessDenied && error == ERROR_ACCESS_DENIED);
    if (!held || GetTickCount64() - start >= kPatienceMs) {
      SetLastError(error);
      return false;
    }
    Sleep(pause);
  }
}

// Whether another process has the file at `path` open in a way that keeps it from being
// replaced or removed (it does not share deleting, as a plain fopen does not).
bool HeldElsewhere(const std::wstring& path);

// Puts the file `from` in the place of `to` in one rename, both full system paths: replacing
// whatever `to` is (`replace`; a link there is replaced itself, its target never opened), or
// only where no entry has that name, which is taken then in a step no other process can come
// between (ERROR_ALREADY_EXISTS otherwise). A file at `to` that another process holds open
// is waited for (WhileHeld). False with errno set: EEXIST for a name taken, EBUSY when
// `to` stayed held.
bool Move(const std::wstring& from, const std::wstring& to, bool replace);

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
