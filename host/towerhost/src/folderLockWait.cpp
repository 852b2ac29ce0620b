/*
 * Polls a caller's lock attempt every 100 ms until it stops answering 0 or the wait runs out, and
 * words the message for a folder whose lock is still held.
 */
#include "folderLockWait.h"

#include <chrono>
#include <thread>

namespace towerhost {

int WaitForLock(int waitSeconds, const std::function<int()>& tryLock) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
  int locked;
  // The attempt runs before the deadline is checked, so a wait of 0 still tries once.
  while ((locked = tryLock()) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return locked;
}

std::string FolderInUse(const std::string& dir, const std::string& path, long holder, int waitSeconds) {
  return "the output folder '" + dir + "' is in use: " +
         (holder > 0 ? "process " + std::to_string(holder) : std::string("another process")) +
         " holds its lock file '" + path + "' (waited " + std::to_string(waitSeconds) + " s)";
}

}  // namespace towerhost
