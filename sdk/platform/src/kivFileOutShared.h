// The writer of kivFileOut.h as every platform has it (kivFileOutShared.cpp), and the few
// steps each platform's source supplies: its system calls, opening a file, a write that took
// nothing, the line ends of formatted text, and what makes a finished rename durable.
#pragma once

#include <cstddef>
#include <string>

#include "kivFileOut.h"

// How the file is written.
enum class kivFileOutWay {
  Replace,  // a temporary beside the target, put in its place in one rename when whole
  Stream,   // a device, a FIFO or one of the process's own standard streams, written in place
};

struct kivFileOut {
  const kivFileOutOps* ops;
  int fd;
  kivFileOutWay way;
  bool failed;
  std::string target;
  std::string temp;
  std::string dir;  // the target's folder where a rename in it must be synced; known before writing
  int stream = -1;  // the standard stream written through, or -1
};

namespace kivFileOutShared {

// The system calls table in use now (kivFileOut_SetOps).
const kivFileOutOps* CurrentOps();

// Keeps `error` as the first failure of standard stream `stream` (kivFileOut_StreamError);
// a `stream` of -1 is no standard stream.
void NoteStreamError(int stream, int error);

// Drops the writer, keeping the errno of the failure that made us give it up.
void Discard(kivFileOut* out);

// Writes all `bytes`; false with errno set when the file took less.
bool WriteAll(kivFileOut* out, const char* data, size_t bytes);

// Keeps, for kivFileOut_OpenReason, why an open that fails with `error` failed: the folder
// `dir` of the target kept it from being replaced whole, as `what` says ("takes no new
// files"). Sets errno to `error`.
void RefusedByFolder(int error, const std::string& dir, const char* what);

}  // namespace kivFileOutShared

// Supplied by each platform's kivFileOut.cpp.
namespace kivFileOutPlatform {

// The platform's own system calls (kivFileOut_SystemOps).
int SysOpen(const char* path, int flags, int mode);
long SysWrite(int fd, const void* data, size_t bytes);
int SysFsync(int fd);
int SysClose(int fd);
int SysRename(const char* from, const char* to);
int SysUnlink(const char* path);

// A new descriptor on the process's standard stream `stream`; -1 with errno set when none
// can be had.
int DupStream(int stream);

// kivFileOut_Open (`followLinks`) and kivFileOut_OpenName of a `name` that is no standard
// stream; `*made` is the record once it exists, for the caller to discard should an
// allocation throw.
kivFileOut* Open(const char* name, bool followLinks, kivFileOut** made);

// After a write that took nothing, `written` 0 or -1 with errno set: whether to write again.
// False with errno set, and a standard stream's failure noted, when the write failed.
bool WriteAgain(kivFileOut* out, long written);

// Writes the `length` characters of formatted text as the platform's text files have them.
// May throw std::bad_alloc.
bool WriteText(kivFileOut* out, const char* text, size_t length);

// Makes the rename that put the finished file in place durable.
void KeepRename(const kivFileOut* out);

}  // namespace kivFileOutPlatform
