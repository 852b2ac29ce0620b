// The lock file's name, which no write of the host may replace, on every platform.
#include <filesystem>

#include "kivFileCheck.h"
#include "outputFolder.h"

namespace towerhost {

bool RefuseLockFileTarget(const std::string& path, std::string* error) {
  // Writers follow links, so the name finally written is the one looked at.
  const std::filesystem::path target = kivFile_Path(path);
  std::error_code ec;
  const std::filesystem::path written = std::filesystem::weakly_canonical(target, ec);
  if (target.filename() != kLockFileName && (ec || written.filename() != kLockFileName)) return false;
  if (error != nullptr) *error = "'" + path + "' is the lock file of an output folder";
  return true;
}

}  // namespace towerhost
