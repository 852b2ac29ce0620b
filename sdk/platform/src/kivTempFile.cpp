/*
 * Makes new files beside a target under unique names, then gives them the target's owner and mode.
 * Create keeps trying fresh names while a name is already taken, and TakeOwnerAndMode and
 * SyncDirectory then act on the file it made.
 */
#include "kivTempFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "kivTempName.h"

namespace kivTemp {

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int Create(const std::string& dir, int mode, int (*open)(const char* path, int flags, int mode),
           std::string* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = dir + "/" + UniqueName();
    const int fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    // Any error but EEXIST, such as a missing folder or no permission, would not be cured by
    // another name, so the loop stops.
    if (errno != EEXIST) break;
  }
  name->clear();
  return -1;
}

void TakeOwnerAndMode(int fd, const struct stat& like) {
  struct stat now;
  // When owner and group already match, fchown is skipped.
  if (::fstat(fd, &now) == 0 && (now.st_uid != like.st_uid || now.st_gid != like.st_gid)) {
    // Another owner is for root only; otherwise the file stays the writer's own, with
    // the group kept where the writer belongs to it.
    const bool given =
        ::fchown(fd, like.st_uid, like.st_gid) == 0 || ::fchown(fd, static_cast<uid_t>(-1), like.st_gid) == 0;
    (void)given;
  }
  (void)::fchmod(fd, like.st_mode & 07777);
}

void SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace kivTemp
