// Models read from files, shared by every instance of the same file while any of them
// lives: a file is parsed once however many instances are made of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kivFileCheck.h"
#include "rxModelInstance.h"

namespace rxmodel {

// The model held for the file at `path`, if the file is still the one it was read from
// (same device, inode, size, modification and change times, and, while those times are
// too recent to tell a rewrite apart, the same bytes); null otherwise.
std::shared_ptr<const Model> FindShared(const std::string& path);

// Holds `model`, read from a file with these bytes that `info` described (the stamp of the
// descriptor read from) and whose reading began at `readStart` (kivFile_Now), for later
// loads of the same file; kept as long as an instance uses it.
std::shared_ptr<const Model> Share(std::unique_ptr<Model> model, const kivFileStamp& info, int64_t readStart,
                                   const std::vector<unsigned char>& bytes);

// How many files' models are held.
size_t SharedCount();

}  // namespace rxmodel
