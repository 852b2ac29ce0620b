// File system and clock services used by settings-file backups.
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
// The current local time.
void kivFile_LocalTime(kivLocalTime* out);
// Replaces the clock (tests); null restores the system clock.
void kivFile_SetClock(void (*clock)(kivLocalTime* out));

}  // extern "C"
