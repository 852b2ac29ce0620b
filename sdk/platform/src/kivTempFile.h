// What the settings writer and the file copy share: new files made beside a target under
// short unique names, then given the target's owner and mode.
#pragma once

#include <sys/stat.h>

#include <string>

namespace kivTemp {

// The folder part of a path: "." for a bare name, "/" for a name in the root.
std::string DirectoryOf(const std::string& path);

// Creates and opens for writing a new file in `dir` named ".kivPID_" and six random letters
// or digits, as mkstemp would, so that any target whose own name fits can get one
// beside it whatever the length of that name. Opened with O_CREAT|O_EXCL|O_NOFOLLOW:
// an existing name, a planted link included, is never opened. `open` is the system call
// to use. The descriptor, with its name in `name`; -1 with errno set when no such file
// can be made.
int Create(const std::string& dir, int mode, int (*open)(const char* path, int flags, int mode),
           std::string* name);

// Gives the file open on `fd` the owner, group and permission bits of `like`, as far as
// the process may: only root can give a file to another owner, and a group is given only
// where the owner belongs to it. The owner goes first, since changing it clears the
// set-user-ID bits.
void TakeOwnerAndMode(int fd, const struct stat& like);

// Makes a rename in `dir` durable; a folder that cannot be synced is harmless.
void SyncDirectory(const std::string& dir);

}  // namespace kivTemp
