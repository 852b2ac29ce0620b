// The output folder (--out) belongs to one host at a time, and the temporaries that a
// save killed mid-write leaves behind are cleared by a later save.
//
// The lock is an advisory flock(2) (on Windows LockFileEx) on the file "towerhost.lock" in
// the folder, which holds the pid of the host that has it. The file stays when the host
// ends: removing it could let a waiting host lock a file that no longer has the name. Nor
// may it be removed while a host runs: on Linux the host locks the folder itself too, which
// a second host finds locked when it made a new lock file; on Windows the host holds the
// file open so that it cannot be removed or renamed.
#pragma once

#include <cstdint>
#include <string>

namespace towerhost {

inline constexpr char kLockFileName[] = "towerhost.lock";

class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Creates `dir` when it is missing and takes its lock, waiting up to `waitSeconds` for
  // another host to let go of it. False with a reason naming the holder's pid when the
  // wait runs out, or naming the file and the system's reason when the lock cannot be had.
  bool Acquire(const std::string& dir, int waitSeconds, std::string* error);
  // True when `dir` is the folder whose lock this holds.
  bool Holds(const std::string& dir) const;

 private:
  int fd_ = -1;
  int hold_ = -1;  // what keeps the lock when the lock file is removed: the folder, open and
                   // locked (Linux); the lock file, open without sharing its removal (Windows)
  uint64_t device_ = 0;  // the folder's identity, so another name for it is recognised
  uint64_t inode_ = 0;
};

// False, with a reason naming the file, when `path` is a symbolic link. The files the host
// names in its output folder (the settings file, the default scene's save) are never
// written through a link planted there, which could point anywhere.
bool NoLinkAt(const std::string& path, std::string* error);

// Whether writing `path` would replace an output folder's lock file, by its name or by the
// name a link leads to; replacing it would let a second host lock the new file beside this
// one. False otherwise; *error then names the path.
bool RefuseLockFileTarget(const std::string& path, std::string* error);

// Removes from `dir` the temporaries of the platform's crash-safe output (".kivPID_XXXXXX")
// whose writer no longer runs, when no other host holds the folder's lock: `held` (may be
// null) is the lock this host holds, and any other folder's lock is tried without waiting.
void RemoveStaleTemporaries(const std::string& dir, const FolderLock* held);

}  // namespace towerhost
