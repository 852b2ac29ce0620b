// Opening files that may turn out to be anything: a FIFO, a directory, a device, a file
// that grows without end. Nothing here blocks on a FIFO, and a file is read only up to
// a bound the caller gives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The kinds of file an open accepts besides regular files.
enum class kivFileKinds {
  Regular,            // regular files only
  RegularOrCharDevice,  // also character devices such as /dev/null or /dev/full
  Writable              // also FIFOs, which a writer fills in place (an output, never an input)
};

// Opens `path` with the open(2) `flags` and `mode` (O_NONBLOCK added for the open, so a
// FIFO cannot block it, and cleared again), and keeps the descriptor only when it names a
// kind of file that `kinds` accepts. Returns the descriptor, or -1 with one sentence in
// `error` (when not null) naming the file and the reason, e.g. "'x' is a FIFO, not a
// regular file" or "cannot open 'x': No such file or directory".
int kivFile_OpenChecked(const std::string& path, int flags, int mode, kivFileKinds kinds, std::string* error);

// True when nothing exists under `path` or it is of a kind that `kinds` accepts: the check
// before writing a file through another layer.
bool kivFile_CheckKind(const std::string& path, kivFileKinds kinds, std::string* error);

// Reads a whole regular file. A file larger than `maxBytes` is refused before any of it is
// read, and one that grows past `maxBytes` while it is read is refused too.
bool kivFile_ReadAll(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>* bytes, std::string* error);

// Reads up to `bytes` bytes from `fd` as a blocking read does, also when the descriptor is
// in non-blocking mode (the mode belongs to the open file, which others may share) and
// across signals. The count read, 0 at the end, -1 with errno set on failure.
long kivFile_Read(int fd, void* buffer, size_t bytes);

// True when `fd` is a terminal that takes the control sequences of a line that rewrites
// itself (a carriage return, erasing to the line's end): a terminal on Linux; on Windows a
// console whose virtual-terminal mode this turns on, which older consoles refuse. A pipe
// or a file never is.
bool kivFile_RewritableLine(int fd);

// 1 when an entry of any kind exists under `path` (a dangling link included: it is not
// followed), 0 when none does, -1 with errno set when the system cannot tell (a folder it
// may not search).
int kivFile_EntryExists(const std::string& path);

// The path named by a UTF-8 text, for std::filesystem: a narrow text alone is taken in the
// C runtime's code page on Windows, which mangles every name beyond ASCII.
inline std::filesystem::path kivFile_Path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
// The UTF-8 text of a path.
inline std::string kivFile_Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The canonical form of an existing path: absolute, every link resolved, '/' between its
// parts. Empty, with errno set, when there is none.
std::string kivFile_Canonical(const std::string& path);

// What tells a file, and one state of it, from another: which file it is and what every
// change of it updates. Times are nanoseconds since 1970 on the clock of kivFile_Now.
struct kivFileStamp {
  uint64_t device;   // the file system it lies on
  uint64_t file;     // the file within it
  uint64_t size;     // bytes
  uint32_t mode;     // its kind and permissions, as the system keeps them
  bool regular;      // a regular file
  int64_t modified;  // the last write of its content
  int64_t changed;   // the last change of its content, permissions or names
  bool operator==(const kivFileStamp&) const = default;  // the same file, in the same state
};

// The stamp of the file open as `fd`; false with errno set when the system gives none.
bool kivFile_StampOf(int fd, kivFileStamp* stamp);
// The stamp of what `path` names, links followed; false with errno set when nothing does.
bool kivFile_Stamp(const std::string& path, kivFileStamp* stamp);
// 1 when the last part of `path` is a link (on Windows any reparse point), not followed; 0
// when it is not; -1 with errno set when nothing is there or the system cannot tell.
int kivFile_IsLink(const std::string& path);
// The folder that the last part of `path`, as written, lies in ("." for a bare name; on
// Windows either slash separates, and "C:\x" lies in "C:\").
std::string kivFile_FolderOfName(const std::string& path);
// Now, on the clock that file times come from.
int64_t kivFile_Now();

// Whether `path` may name a folder or file to make: false, with one sentence in `error` (when
// not null), when one of its parts is a name the system keeps for a device (on Windows "NUL",
// "x\CON.d", "COM1:"; making such a folder would reach the device or fail without a reason a
// user can act on). Linux keeps no such names.
bool kivFile_NoDeviceInPath(const std::string& path, std::string* error);
