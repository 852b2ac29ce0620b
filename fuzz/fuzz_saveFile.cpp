// The host's save-file reader on any bytes. A refused file leaves nothing behind and says
// why; an accepted one holds blocks of the towers' size and the towers' kind, and encodes
// back to the same bytes (a file of the first format, which has no kind, to one of the
// current format that decodes to the same blocks).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "actActor.h"
#include "mxmath.h"
#include "saveFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A tower's data block: its rotor matrix, then the actor base's block.
  constexpr uint32_t kBlockSize = sizeof(MXMATRIX) + kivActor_DataSize;
  const std::string kind = "acttower";
  const std::vector<uint8_t> bytes(data, data + size);
  towerhost::SaveFile save;
  std::string error;
  if (!towerhost::DecodeSaveFile(bytes, kBlockSize, kind, "tower", &save, &error)) {
    if (!save.blocks.empty() || error.empty()) std::abort();
    return 0;
  }
  // No accepted file is larger than the bound its reader sets.
  if (bytes.size() > towerhost::MaxSaveFileSize(kBlockSize)) std::abort();
  for (const auto& block : save.blocks)
    if (block.size() != kBlockSize) std::abort();
  if (save.version == towerhost::kSaveVersion) {
    if (save.kind != kind || towerhost::EncodeSaveFile(save) != bytes) std::abort();
    return 0;
  }
  if (save.version != 1 || !save.kind.empty()) std::abort();
  save.kind = kind;
  towerhost::SaveFile again;
  if (!towerhost::DecodeSaveFile(towerhost::EncodeSaveFile(save), kBlockSize, kind, "tower", &again, &error) ||
      again.blocks != save.blocks)
    std::abort();
  return 0;
}
