// File system and clock services used by settings-file backups, and how the platform layer
// reads the names it is given.
#pragma once

extern "C" {

// Local calendar time to the second.
struct kivLocalTime {
  int year;    // e.g. 2004
  int month;   // 1..12
  int day;     // 1..31
  int hour;    // 0..23
  int minute;  // 0..59
  int second;  // 0..60
};

// 1 when anything (file, directory, device...) exists under the name, else 0.
int kivFile_Exists(const char* name);
// Copies a regular file to `to`, replacing whatever has that name. The copy is written
// to a new file beside `to` (short unique name, opened with O_EXCL|O_NOFOLLOW), synced,
// given the source's owner (where the process may) and mode, and only then renamed to
// `to`: `to` is the whole copy or stays as it was, never empty or partial, even when
// the process is killed or the disk fills; a symbolic link at `to` is replaced, and the
// file it points to is never written. 1 on success; 0 with errno set on failure (no
// source, a source that is not a regular file, a folder where no file can be made, a
// write error).
int kivFile_Copy(const char* from, const char* to);
// Copies a regular file to a name that nothing has yet, as kivFile_Copy copies, but the
// whole copy takes the name only where no entry of any kind has it (a dangling link
// included), in one step that no other process can come between: of two processes copying
// to one new name, one succeeds and the other gets EEXIST. 0 with errno EEXIST when the
// name is taken, and nothing is changed then; otherwise as kivFile_Copy.
int kivFile_CopyNew(const char* from, const char* to);
// How the names given to this layer, and those it gives back, are read: on Windows, in the
// code page the system's A functions read names in (the process's ANSI code page, or the
// OEM one after SetFileApisToOEM), as the engine passes them and as the layer reads them
// until told otherwise; or, once `utf8` is nonzero, in UTF-8, which this project's programs
// pass (kivProcess_Utf8CommandLine says so for them). Linux takes a name's bytes as they are:
// nothing changes there. Returns whether UTF-8 was read before.
int kivFile_SetUtf8Names(int utf8);
// The reason a message gives for the errno value `error` of a call of this layer: the
// system's text (strerror), except on Windows for EBUSY, which this layer gives for a file
// another process holds: "the file is in use by another process (a sharing violation)".
const char* kivFile_Reason(int error);
// The current local time.
void kivFile_LocalTime(kivLocalTime* out);
// Replaces the clock (tests); null restores the system clock.
void kivFile_SetClock(void (*clock)(kivLocalTime* out));

}  // extern "C"
