// Text output that says whether the whole file was written, and that never leaves a
// half-written regular file behind.
//
// Which guarantee each way of writing gives:
//
// - Replace (a regular file, or a name that does not exist yet, in a folder where we may
//   create files): the text goes to a new file beside the target with a short name
//   (".kivPID_" and six letters or digits, made like mkstemp's, so any target name that fits
//   the folder can be saved). Closing checks every write, the fsync and the close, then
//   renames the file over the target and syncs the folder. Any failure removes the
//   temporary file and leaves the old file as it was; a process killed at any moment
//   leaves the old file or the new one whole, never a mix (at most a stray temporary
//   ".kiv" file). A replaced file keeps its permission bits, and its owner and group
//   where the process may give them (as root; otherwise the file becomes the writer's
//   own).
// - A regular file is never written in place: where no temporary can be made beside it
//   (a folder this user may not write, one that takes no new files such as /proc's, names
//   too long there) or it could not be renamed over the target (another user's file in a
//   sticky folder), the open fails and the file stays as it was. Writing it in place would
//   let a reader find part of the new text, and a process killed meanwhile cut the file.
//   kivFileOut_OpenReason says what kept the file from being replaced, naming the folder.
// - Devices and FIFOs are written in place and never replaced; every write and the
//   close are checked. A FIFO without a reader fails to open instead of blocking.
// - One of the process's own standard streams (the same file as descriptor 0, 1 or 2,
//   opened for writing, e.g. `/dev/stdout`) is written through a copy of its descriptor,
//   after what the stream holds is flushed: the text joins the stream where it stands.
//   A non-blocking stream that is full is waited for.
//
// A symbolic link is followed, so the file it points to is replaced. A file we may not
// write is not replaced either. A temporary file that cannot be made for another reason
// (a full disk, no descriptors left) fails the open likewise.
//
// The system calls go through a replaceable table so that tests can make each step
// fail.
#pragma once

#include <cstddef>

#include "kivTypes.h"

extern "C" {

struct kivFileOut;

// The system calls the writer makes; each follows the POSIX call of the same name.
struct kivFileOutOps {
  int (*open)(const char* path, int flags, int mode);     // open(2)
  long (*write)(int fd, const void* data, size_t bytes);  // write(2)
  int (*fsync)(int fd);                                   // fsync(2)
  int (*close)(int fd);                                   // close(2)
  int (*rename)(const char* from, const char* to);        // rename(2)
  int (*unlink)(const char* path);                        // unlink(2)
};

// Starts writing `name`; null when it cannot be opened.
kivFileOut* kivFileOut_Open(const char* name);
// As kivFileOut_Open, but a symbolic link at `name` is not followed: the new file
// replaces the link, and what it points to is never opened.
kivFileOut* kivFileOut_OpenName(const char* name);
// Why the last kivFileOut_Open or kivFileOut_OpenName of the calling thread failed, when it
// failed with the errno `error`, for a message that names the file ("cannot write 'x':
// <reason>"): where the file could not be replaced whole, what kept it from that, naming
// the folder ("its folder '/proc/self' takes no new files: ..."); otherwise the system's
// reason (kivFile_Reason). The text stays valid until the thread's next open.
const char* kivFileOut_OpenReason(int error);
// The standard stream (0, 1 or 2) open for writing on the file that `name` names, or -1.
// Such a target is written through the stream, where it stands, instead of replacing the
// file behind it: `/dev/stdout` redirected to a log file adds to the log.
int kivFileOut_StandardStream(const char* name);
// The errno of the first failed flush or write of standard stream `stream` (0, 1 or 2) that
// this layer made, writing through it; 0 when none failed.
int kivFileOut_StreamError(int stream);
// Makes the standard streams safe for a program whose output must not be lost unannounced.
// SIGPIPE (and SIGXFSZ) are ignored, so a write to a pipe whose reader has gone fails with
// EPIPE instead of ending the program. A standard stream the caller closed would be taken by
// the next file opened (output would go into it): /dev/null holds each one instead, and
// *stdoutClosed says that standard output had nowhere to go. Returns 0 with errno when
// /dev/null cannot be opened, 1 otherwise.
int kivFileOut_HoldStandardStreams(int* stdoutClosed);
// Makes standard output and error blocking. Their mode belongs to the open file, which the
// caller may have handed over non-blocking; stdio takes EAGAIN from a slow reader for a
// write error and drops the text, so writing waits for the reader instead. (Windows' handles
// have no such mode: nothing to do there.)
void kivFileOut_BlockingStandardOutput(void);
// Ends a program's use of standard output: flushes it and, when a write to it failed (a full
// disk, a pipe without a reader, a stream the caller closed: stdoutClosed), prints
// "<program>: cannot write standard output: <the system's reason>" on standard error and
// returns 1. Returns `status` otherwise.
int kivFileOut_FinishStandardOutput(const char* program, int status, int stdoutClosed);
// printf-style write; 1 when every byte was written, 0 on failure (the writer then
// refuses every later write and its close fails).
int kivFileOut_Printf(kivFileOut* out, const char* format, ...)
    KIV_PRINTF_FORMAT(2, 3);
// Writes `bytes` bytes as they are, for binary content; 1 and 0 as for kivFileOut_Printf.
int kivFileOut_Write(kivFileOut* out, const void* data, size_t bytes);
// Finishes the file and releases the writer: 1 when the new content is in place,
// 0 when anything failed (the old content is then untouched).
int kivFileOut_Close(kivFileOut* out);
// Drops the new content and releases the writer.
void kivFileOut_Abort(kivFileOut* out);

// The temporary files of this layer are named ".kivPID_XXXXXX" (the writing process's pid,
// six letters or digits) in the target's folder. Returns the pid in such a file name, or 0
// when the name is not one, so that a host can clear what a killed writer left behind.
long kivFileOut_TemporaryPid(const char* fileName);

// Installs a table of system calls (tests); null restores the real ones. Returns the
// table in use before.
const kivFileOutOps* kivFileOut_SetOps(const kivFileOutOps* ops);
// The real system calls.
const kivFileOutOps* kivFileOut_SystemOps(void);

}  // extern "C"
