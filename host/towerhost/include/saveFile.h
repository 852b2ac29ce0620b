// The host's save file: the state of every actor of a scene.
//
// Layout, all numbers 32-bit little-endian:
//   0    4 bytes  magic "KTWR"
//   4    version  (kSaveVersion, 2)
//   8    length k of the kind, 1 to kMaxKindLength
//   12   the kind: the name of the actor class that wrote the file, k bytes, no NUL
//   12+k actor count n
//   16+k n block sizes, one per actor
//   ..   the n data blocks, back to back, as the actors' SaveData wrote them
// Version 1 files, which stored files rely on, have no kind: the count follows the version
// at 8. They are read as before, by actors of any kind whose blocks have their size.
// The reader is strict: a file is accepted only when every field is what the actors of
// this run expect and the file ends exactly after the last block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace towerhost {

inline constexpr char kSaveMagic[4] = {'K', 'T', 'W', 'R'};
inline constexpr uint32_t kSaveVersion = 2;
// The longest kind: a class name holds 63 characters.
inline constexpr uint32_t kMaxKindLength = 63;
// The most towers a scene holds, and so a save file. A tower costs about 2 KB (its six
// model instances share their files' geometry) and 40 us to create, so a million towers
// take about 2 GB and 40 s, twice that during a load, which holds old and new towers at
// once; their save file is 120 MB.
inline constexpr uint32_t kMaxTowers = 1000000;

// The size of a file of kMaxTowers towers of `blockSize` bytes: no legal file is larger.
constexpr uint64_t MaxSaveFileSize(uint32_t blockSize) {
  return 16 + kMaxKindLength + uint64_t{kMaxTowers} * (4 + uint64_t{blockSize});
}

struct SaveFile {
  std::string kind;                          // the class that wrote it; empty in a version 1 file
  std::vector<std::vector<uint8_t>> blocks;  // one data block per actor, in scene order
  uint32_t version = kSaveVersion;           // the format it was read from
};

// Serialises the kind and the blocks in the current format (kSaveVersion). The kind must
// have 1 to kMaxKindLength characters, none of them NUL.
std::vector<uint8_t> EncodeSaveFile(const SaveFile& save);

// Checks and splits a file's bytes. `blockSize` is what GetDataSize of this run's actors
// reports, `kind` their class's name, which a file of the current version must name, and
// `noun` what the host calls one of them ("tower", "actor"). Returns false with a one-line
// reason in `error` when the file is refused; `out` is then left empty.
bool DecodeSaveFile(const std::vector<uint8_t>& bytes, uint32_t blockSize, const std::string& kind, const char* noun,
                    SaveFile* out, std::string* error);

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
