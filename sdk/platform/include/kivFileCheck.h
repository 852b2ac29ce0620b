// Opening files that may turn out to be anything: a FIFO, a directory, a device, a file
// that grows without end. Nothing here blocks on a FIFO, and a file is read only up to
// a bound the caller gives.
#pragma once

#include <cstdint>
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
