// The host's save file: the state of every tower of a scene.
//
// Layout, all numbers 32-bit little-endian:
//   0   4 bytes  magic "KTWR"
//   4   version  (kSaveVersion)
//   8   tower count n
//   12  n block sizes, one per tower
//   ..  the n tower data blocks, back to back, as the towers' SaveData wrote them
// The reader is strict: a file is accepted only when every field is what the towers
// of this build expect and the file ends exactly after the last block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace towerhost {

inline constexpr char kSaveMagic[4] = {'K', 'T', 'W', 'R'};
inline constexpr uint32_t kSaveVersion = 1;
// The most towers a scene holds, and so a save file. A tower costs about 2 KB (its six
// model instances share their files' geometry) and 40 us to create, so a million towers
// take about 2 GB and 40 s, twice that during a load, which holds old and new towers at
// once; their save file is 120 MB.
inline constexpr uint32_t kMaxTowers = 1000000;

// The size of a file of kMaxTowers towers of `blockSize` bytes: no legal file is larger.
constexpr uint64_t MaxSaveFileSize(uint32_t blockSize) { return 12 + uint64_t{kMaxTowers} * (4 + uint64_t{blockSize}); }

struct SaveFile {
  std::vector<std::vector<uint8_t>> blocks;  // one data block per tower, in scene order
};

// Serialises the blocks with the header above.
std::vector<uint8_t> EncodeSaveFile(const SaveFile& save);

// Checks and splits a file's bytes. `blockSize` is what GetDataSize of this build's towers
// reports. Returns false with a one-line reason in `error` when the file is refused; `out`
// is then left empty.
bool DecodeSaveFile(const std::vector<uint8_t>& bytes, uint32_t blockSize, SaveFile* out, std::string* error);

// Reads a save file of towers of `blockSize` bytes: a regular file no larger than
// MaxSaveFileSize. False with a reason naming the file otherwise.
bool ReadSaveFile(const std::string& path, uint32_t blockSize, std::vector<uint8_t>* bytes, std::string* error);
// Writes a file whole or not at all: a failed write leaves the previous file intact. The
// target must be a regular file, a new name, a character device (/dev/null), a FIFO with a
// reader or one of the process's standard streams; the last three are written in place (a
// stream where it stands). Anything else, and a FIFO without a reader, is refused before it
// is touched. False with a reason naming the file.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);

}  // namespace towerhost
