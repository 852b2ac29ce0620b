// The wait for an output folder's lock, the same on every platform around the platform's own
// attempt to take it (outputFolder.cpp).
#pragma once

#include <functional>
#include <string>

namespace towerhost {

// Tries `tryLock` (1 taken, 0 held by another, -1 error) until it no longer answers 0 or
// `waitSeconds` have passed; its last answer. After -1 the system's reason of the failed
// attempt is still there to be read.
int WaitForLock(int waitSeconds, const std::function<int()>& tryLock);

// Why the lock of `dir`, the file `path`, could not be had within `waitSeconds`: naming the
// process `holder`, or another process when the holder is unknown (0).
std::string FolderInUse(const std::string& dir, const std::string& path, long holder, int waitSeconds);

}  // namespace towerhost
