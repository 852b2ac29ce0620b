// Models read from files, shared by every instance of the same file while any of them
// lives: a file is parsed once however many instances are made of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rxModelFiles.h"
#include "rxModelInstance.h"

namespace rxmodel {

// The model held for the file at `path` in `folder` (both canonical), if it was read in
// that folder and that file and every buffer file the model was read from are still the
// ones it was read from (same device, file number, size,
// modification and change times, and, while those times are too recent to tell a rewrite
// apart, the same bytes); null otherwise.
std::shared_ptr<const Model> FindShared(const std::string& path, const std::string& folder);

// Holds `model`, read from `file` in `folder` and the buffer files `buffers`, whose
// reading began at `readStart` (kivFile_Now), for later loads of the same file; kept as
// long as an instance uses it.
std::shared_ptr<const Model> Share(std::unique_ptr<Model> model, const std::string& folder, const FileRead& file,
                                   const std::vector<FileRead>& buffers, int64_t readStart);

// The model held for the file a load named `path` (as the caller wrote it), when a load by
// that very name found it before and the name still leads to it unresolved: the path is
// resolved once, then only the file it names is looked at (one stat; with buffer files
// also the folder its last part lies in, and that the part is still no link). A name that
// leads elsewhere now (a replaced file, a link or folder swapped, another current folder)
// finds nothing here, and the caller resolves it anew.
std::shared_ptr<const Model> FindNamed(const std::string& path);

// Records that `path`, resolved to `canonical`, names the file whose model is `shared`
// (held by Share), for FindNamed; forgotten with the model. Memory that runs out leaves the
// name unremembered.
void RememberName(const std::string& path, const std::string& canonical, const std::shared_ptr<const Model>& shared);

// How many files' models are held.
size_t SharedCount();

}  // namespace rxmodel
