// Runs part of a test on a real file system that is full: a small tmpfs mounted in a mount
// namespace of a child's own, so that nothing outside the child sees it and nothing is left
// to clean up, however the child ends. As root (CI) the child makes a mount namespace;
// otherwise it makes a user namespace first, in which it may mount.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "Unprivileged.h"

namespace fullfs {

namespace detail {

inline bool WriteText(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && written;
}

// A mount namespace of this process's own, where mounts reach no other process.
inline std::string OwnMounts() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return std::string("unshare(CLONE_NEWUSER | CLONE_NEWNS): ") + std::strerror(errno);
    if (!WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteText("/proc/self/setgroups", "deny") ||
        !WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return std::string("cannot map the user namespace's ids: ") + std::strerror(errno);
  } else if (::unshare(CLONE_NEWNS) != 0) {
    return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
  }
  // Mounts shared with the namespace copied from would carry ours back into it.
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("cannot make the mounts private: ") + std::strerror(errno);
  return "";
}

}  // namespace detail

// Fills the file system that holds `filler` with that file, until a write fails for want of
// room (a tmpfs takes whole pages: no smaller write fits then). "" when it is full, else why
// not.
inline std::string Fill(const std::filesystem::path& filler) {
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot open the filler: " + std::string(std::strerror(errno));
  static const char block[4096] = {};
  while (::write(fd, block, sizeof block) > 0) {
  }
  const int error = errno;
  ::close(fd);
  return error == ENOSPC ? "" : "the filler stopped without ENOSPC: " + std::string(std::strerror(error));
}

// Mounts a tmpfs of `kilobytes` on the existing, empty `folder` in a child of its own mount
// namespace and runs `part` there: "" when all went as expected, else what did not.
inline std::string Run(const std::filesystem::path& folder, int kilobytes, const std::function<std::string()>& part) {
  return unprivileged::InChild("child", [&] {
    std::string result = detail::OwnMounts();
    if (result.empty() &&
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + std::to_string(kilobytes) + "k").c_str()) != 0)
      result = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    return result.empty() ? part() : result;
  });
}

}  // namespace fullfs
