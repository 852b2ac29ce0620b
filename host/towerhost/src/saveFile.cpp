#include "saveFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kivFileCheck.h"
#include "kivFileOut.h"
#include "kivQModule.h"

namespace towerhost {
namespace {

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The output layer leaves the system's reason in errno; a write that takes no byte sets none.
bool Failed(const char* doing, const std::string& path, std::string* error) {
  if (error != nullptr)
    *error = std::string("cannot ") + doing + " '" + path +
             "': " + (errno != 0 ? kivFile_Reason(errno) : "no byte written");
  return false;
}

// "a" or "an", as the noun begins.
const char* Article(const char* noun) { return std::strchr("aeiou", noun[0]) != nullptr ? "an" : "a"; }

}  // namespace

std::vector<uint8_t> EncodeSaveFile(const SaveFile& save) {
  std::vector<uint8_t> out(kSaveMagic, kSaveMagic + 4);
  PutU32(out, kSaveVersion);
  PutU32(out, static_cast<uint32_t>(save.kind.size()));
  out.insert(out.end(), save.kind.begin(), save.kind.end());
  PutU32(out, static_cast<uint32_t>(save.blocks.size()));
  for (const auto& block : save.blocks) PutU32(out, static_cast<uint32_t>(block.size()));
  for (const auto& block : save.blocks) out.insert(out.end(), block.begin(), block.end());
  return out;
}

bool DecodeSaveFile(const std::vector<uint8_t>& bytes, uint32_t blockSize, const std::string& kind, const char* noun,
                    SaveFile* out, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  out->blocks.clear();
  out->kind.clear();
  const uint64_t size = bytes.size();
  if (size < 12) {
    *error = "truncated header (" + std::to_string(size) + " bytes)";
    return false;
  }
  if (std::memcmp(bytes.data(), kSaveMagic, 4) != 0) {
    *error = "wrong magic word";
    return false;
  }
  const uint32_t version = GetU32(bytes.data() + 4);
  if (version != kSaveVersion && version != 1) {
    *error = "unsupported format version " + std::to_string(version) + " (expected 1 or " +
            std::to_string(kSaveVersion) + ")";
    return false;
  }
  // Where the count stands: after the kind, which version 1 does not have.
  uint64_t countAt = 8;
  std::string fileKind;
  if (version == kSaveVersion) {
    const uint32_t length = GetU32(bytes.data() + 8);
    if (length == 0 || length > kMaxKindLength) {
      *error = "the actor kind has " + std::to_string(length) + " characters; a kind has 1 to " +
               std::to_string(kMaxKindLength);
      return false;
    }
    if (size < 16ull + length) {
      *error = "truncated header (" + std::to_string(size) + " bytes, the kind and the count need " +
               std::to_string(16ull + length) + ")";
      return false;
    }
    fileKind.assign(reinterpret_cast<const char*>(bytes.data() + 12), length);
    if (fileKind.find('\0') != std::string::npos) {
      *error = "the actor kind holds a NUL byte";
      return false;
    }
    // Blocks of one kind would load into actors of another whose blocks have the same size.
    if (fileKind != kind) {
      // The file's kind is printed escaped: it is the file's bytes, not a name the host chose.
      char shown[4 * 63 + 1];
      kivSettings_EscapeInto(shown, sizeof shown, fileKind.c_str(), false);
      *error = std::string("it holds actors of the kind '") + shown + "', not of the kind '" + kind + "'";
      return false;
    }
    countAt = 12ull + length;
  }
  const uint32_t count = GetU32(bytes.data() + countAt);
  if (count > kMaxTowers) {
    *error = std::string(noun) + " count " + std::to_string(count) + " exceeds the limit of " + std::to_string(kMaxTowers);
    return false;
  }
  const uint64_t sizesAt = countAt + 4;
  const uint64_t headerSize = sizesAt + 4ull * count;
  if (size < headerSize) {
    *error = "truncated block size table (" + std::to_string(count) + " " + noun + "s announced)";
    return false;
  }
  uint64_t expected = headerSize;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t got = GetU32(bytes.data() + sizesAt + 4ull * i);
    if (got != blockSize) {
      *error = "block " + std::to_string(i) + " has size " + std::to_string(got) + ", " + Article(noun) + " " + noun +
               "'s data is " + std::to_string(blockSize) + " bytes";
      return false;
    }
    expected += got;
  }
  if (size < expected) {
    *error = "truncated: " + std::to_string(size) + " bytes, the header announces " +
            std::to_string(expected);
    return false;
  }
  if (size > expected) {
    *error = std::to_string(size - expected) + " bytes after the last block";
    return false;
  }
  out->blocks.reserve(count);
  const uint8_t* p = bytes.data() + headerSize;
  for (uint32_t i = 0; i < count; ++i, p += blockSize) out->blocks.emplace_back(p, p + blockSize);
  out->kind = std::move(fileKind);
  out->version = version;
  return true;
}

bool ReadSaveFile(const std::string& path, uint32_t blockSize, std::vector<uint8_t>* bytes, std::string* error) {
  return kivFile_ReadAll(path, MaxSaveFileSize(blockSize), bytes, error);
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  // A device or a FIFO is written in place by the output layer, the host's own standard
  // output where it stands, whatever it is; folders and sockets are refused untouched.
  if (kivFileOut_StandardStream(path.c_str()) < 0 && !kivFile_CheckKind(path, kivFileKinds::Writable, error))
    return false;
  // The FIFO the host reads its commands from has a reader, the host itself: the save
  // would come back as commands, or, larger than the pipe holds, never end.
  struct stat st, in;
  if (::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode) && ::fstat(STDIN_FILENO, &in) == 0 &&
      st.st_dev == in.st_dev && st.st_ino == in.st_ino) {
    if (error != nullptr) *error = "cannot write '" + path + "': it is the host's own standard input";
    return false;
  }
  // Through the platform's crash-safe output, so a failed write leaves the previous file
  // as it was instead of a truncated one.
  errno = 0;
  kivFileOut* out = kivFileOut_Open(path.c_str());
  if (!out) {
    // A FIFO is opened without waiting for a reader: none there fails the open at once.
    if (errno == ENXIO && ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
      if (error != nullptr) *error = "cannot write '" + path + "': the FIFO has no reader";
      return false;
    }
    if (error != nullptr) *error = "cannot create '" + path + "': " + kivFileOut_OpenReason(errno);
    return false;
  }
  if (!kivFileOut_Write(out, bytes.data(), bytes.size())) {
    const int code = errno;
    kivFileOut_Abort(out);
    errno = code;
    // A FIFO's reader that went away mid-write takes part of the save with it.
    if (code == EPIPE && error != nullptr) {
      *error = "cannot write '" + path + "': " + std::strerror(code) + ", its reader went away before the end";
      return false;
    }
    return Failed("write", path, error);
  }
  if (!kivFileOut_Close(out)) return Failed("write", path, error);
  return true;
}

}  // namespace towerhost
