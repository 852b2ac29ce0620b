// Runs part of a test as an unprivileged user. Permissions do not bind the superuser, and
// CI runs the suite as root, so a test of what a permission prevents must not run as root:
// there the part runs in a child that first drops to the user and group nobody, and the
// folders it works in are handed to that user.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace unprivileged {

constexpr uid_t kNobody = 65534;

// Gives `folder` and everything in it to the user `Run` runs as (nothing when the process
// is not root, since it is that user itself). A test calls it once it has set the folder
// up and before it takes permissions away. False when a file could not be handed over.
[[nodiscard]] inline bool HandOver(const std::filesystem::path& folder) {
  if (::geteuid() != 0) return true;
  bool handed = ::chown(folder.c_str(), kNobody, kNobody) == 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    handed = ::lchown(entry.path().c_str(), kNobody, kNobody) == 0 && handed;
  return handed;
}

// Runs `part` in a forked child and returns what it returned ("" when all went as expected),
// handed back through a pipe; `who` names the child in a failure of its own.
inline std::string InChild(const std::string& who, const std::function<std::string()>& part) {
  int channel[2];
  if (::pipe(channel) != 0) return "cannot make a pipe for the " + who;
  const pid_t child = ::fork();
  if (child < 0) return "cannot fork the " + who;
  if (child == 0) {
    ::close(channel[0]);
    std::string result = part();
    if (result.empty()) result = "ok";
    const ssize_t written = ::write(channel[1], result.data(), result.size());
    ::_exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
  }
  ::close(channel[1]);
  std::string result;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(channel[0], buffer, sizeof buffer)) > 0) result.append(buffer, static_cast<size_t>(n));
  ::close(channel[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the " + who + " did not end normally" + (result.empty() ? "" : ": " + result);
  return result == "ok" ? std::string() : result;
}

// Runs `part` as an unprivileged user and returns what it returns: "" when all went as
// expected, else what did not. In this process when it is not root; otherwise in a child
// that drops to nobody first.
inline std::string Run(const std::function<std::string()>& part) {
  if (::geteuid() != 0) return part();
  return InChild("unprivileged child", [&part] {
    return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0
               ? part()
               : std::string("the child could not drop to nobody");
  });
}

}  // namespace unprivileged
