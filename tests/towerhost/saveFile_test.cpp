/*
 * Checks the save file format in memory and on disk: EncodeSaveFile turns a SaveFile's kind and
 * blocks into bytes, DecodeSaveFile checks bytes against the block size and kind its caller
 * expects and fills a SaveFile, and WriteFileBytes and ReadSaveFile move bytes to and from a path.
 * As the header test traces it, a file is the magic "KTWR", a little-endian 32-bit version, the
 * kind's length and characters, the block count, one 32-bit size per block, then the blocks. Other
 * tests cover first-version files without a kind, corrupt headers and tables refused with a named
 * reason, the largest legal file, and paths that are no regular file.
 */
#include "saveFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "TempDir.h"

namespace towerhost {
namespace {

// Every block built here has 8 bytes; decoding is handed the size each block must have, and a file
// whose size table says otherwise is refused.
constexpr uint32_t kBlock = 8;
// Eight characters long, which puts the count at offset 20.
const std::string kKind = "acttower";
// Where the count stands in a file of kKind: after the magic word, the version, the kind's
// length and the kind.
constexpr size_t kCountAt = 12 + 8;

// Block values run from 1 to 16, so the first byte of a block tells which it is: 1 for the first,
// 9 for the second.
SaveFile TwoTowers() {
  SaveFile save;
  save.kind = kKind;
  save.blocks = {{1, 2, 3, 4, 5, 6, 7, 8}, {9, 10, 11, 12, 13, 14, 15, 16}};
  return save;
}

// Little-endian, lowest byte first: 0x01020304 becomes 04 03 02 01. The four bytes must already
// exist, since nothing here grows the vector.
void PutU32At(std::vector<uint8_t>& bytes, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A file of the first format, which has no kind, as hosts before the kind wrote it.
std::vector<uint8_t> FirstVersionFile(const SaveFile& save) {
  // Magic, then version 1 as a 32-bit value; the first format puts the count straight after, at
  // offset 8, with no kind.
  std::vector<uint8_t> bytes = {'K', 'T', 'W', 'R', 1, 0, 0, 0};
  // Room for the header and the size table only, the blocks going on the end: for two 8-byte
  // blocks, 12 + 8 = 20 bytes here, then 36 in all.
  bytes.resize(12 + 4 * save.blocks.size());
  PutU32At(bytes, 8, static_cast<uint32_t>(save.blocks.size()));
  for (size_t i = 0; i < save.blocks.size(); ++i)
    PutU32At(bytes, 12 + 4 * i, static_cast<uint32_t>(save.blocks[i].size()));
  for (const auto& block : save.blocks) bytes.insert(bytes.end(), block.begin(), block.end());
  return bytes;
}

TEST(SaveFile, HeaderLayoutIsMagicVersionKindCountSizesThenBlocks) {
  const std::vector<uint8_t> bytes = EncodeSaveFile(TwoTowers());
  // 20 bytes up to the count, 4 for it, 8 for two sizes and 16 for two blocks: 48.
  ASSERT_EQ(bytes.size(), kCountAt + 4 + 2 * 4 + 2 * kBlock);
  EXPECT_EQ(std::memcmp(bytes.data(), "KTWR", 4), 0);
  EXPECT_EQ(bytes[4], kSaveVersion);
  EXPECT_EQ(kSaveVersion, 2u);
  EXPECT_EQ(bytes[8], kKind.size());
  EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 12 + 8), kKind);
  EXPECT_EQ(bytes[kCountAt], 2);
  EXPECT_EQ(bytes[kCountAt + 4], kBlock);
  EXPECT_EQ(bytes[kCountAt + 8], kBlock);
  // Sizes sit at 24 and 28, so the first block starts at 32 and the second at 40, which is
  // kCountAt + 20.
  EXPECT_EQ(bytes[kCountAt + 12], 1);
  EXPECT_EQ(bytes[kCountAt + 20], 9);
}

TEST(SaveFile, RoundTripKeepsTheKindAndEveryBlockInOrder) {
  SaveFile out;
  std::string error;
  ASSERT_TRUE(DecodeSaveFile(EncodeSaveFile(TwoTowers()), kBlock, kKind, "tower", &out, &error)) << error;
  EXPECT_EQ(out.blocks, TwoTowers().blocks);
  EXPECT_EQ(out.kind, kKind);
  EXPECT_EQ(out.version, kSaveVersion);
}

TEST(SaveFile, EmptySceneRoundTrips) {
  SaveFile empty;
  empty.kind = kKind;
  SaveFile out;
  std::string error;
  ASSERT_TRUE(DecodeSaveFile(EncodeSaveFile(empty), kBlock, kKind, "tower", &out, &error)) << error;
  EXPECT_TRUE(out.blocks.empty());
}

// Files of the first format are read as they always were, by actors of any kind whose
// blocks have their size, and refused for the same faults.
TEST(SaveFile, FirstVersionFilesStillLoad) {
  const std::vector<uint8_t> old = FirstVersionFile(TwoTowers());
  // The first format holds no kind to compare, so a kind other than kKind still loads; out.kind
  // comes back empty and out.version 1.
  for (const std::string& kind : {kKind, std::string("actbeacon")}) {
    SaveFile out;
    std::string error;
    ASSERT_TRUE(DecodeSaveFile(old, kBlock, kind, "tower", &out, &error)) << kind << ": " << error;
    EXPECT_EQ(out.blocks, TwoTowers().blocks);
    EXPECT_EQ(out.kind, "");
    EXPECT_EQ(out.version, 1u);
  }
  SaveFile out;
  std::string error;
  // Expecting 9-byte blocks against a table of 8s names the first block that disagrees.
  EXPECT_FALSE(DecodeSaveFile(old, kBlock + 1, kKind, "tower", &out, &error));
  EXPECT_NE(error.find("block 0 has size 8"), std::string::npos) << error;
  std::vector<uint8_t> cut(old.begin(), old.end() - 1);
  EXPECT_FALSE(DecodeSaveFile(cut, kBlock, kKind, "tower", &out, &error));
  EXPECT_NE(error.find("truncated"), std::string::npos) << error;
}

// Each corruption must be refused with a reason that names what is wrong.
TEST(SaveFile, RefusesCorruptFiles) {
  const std::vector<uint8_t> good = EncodeSaveFile(TwoTowers());
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t blockSize;
    const char* reason;
  };
  // Copies the good file and changes the copy, so each case differs from a valid file in one place
  // only.
  auto with = [&](auto change) {
    std::vector<uint8_t> b = good;
    change(b);
    return b;
  };
  // The cuts fall at 11 bytes (one short of the kind's length), 15 (three of the kind's eight
  // characters), 23 (one short of the count's end) and 26 (half of the first size). Byte 12 is the
  // kind's first character, byte 14 its third. A kind length of 9 takes in the count's first byte,
  // so the kind read no longer matches. With a count of 3, block 2's size is read at offset 32,
  // where the first block's bytes 1, 2, 3, 4 give 0x04030201.
  const Case cases[] = {
      {"empty file", {}, kBlock, "truncated header"},
      {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 11), kBlock, "truncated header"},
      {"header cut in the kind", std::vector<uint8_t>(good.begin(), good.begin() + 15), kBlock, "truncated header"},
      {"header cut before the count's end", std::vector<uint8_t>(good.begin(), good.begin() + kCountAt + 3), kBlock,
       "truncated header"},
      {"other magic", with([](auto& b) { b[0] = 'X'; }), kBlock, "magic"},
      {"other version", with([](auto& b) { PutU32At(b, 4, 3); }), kBlock, "version 3"},
      {"version 0", with([](auto& b) { PutU32At(b, 4, 0); }), kBlock, "version 0"},
      {"empty kind", with([](auto& b) { PutU32At(b, 8, 0); }), kBlock, "the actor kind has 0 characters"},
      {"kind too long", with([](auto& b) { PutU32At(b, 8, kMaxKindLength + 1); }), kBlock,
       "the actor kind has 64 characters"},
      {"kind with a NUL", with([](auto& b) { b[14] = 0; }), kBlock, "the actor kind holds a NUL byte"},
      {"kind of another class", with([](auto& b) { b[12] = 'b'; }), kBlock,
       "it holds actors of the kind 'bcttower', not of the kind 'acttower'"},
      {"kind one longer", with([](auto& b) { PutU32At(b, 8, 9); }), kBlock, "not of the kind 'acttower'"},
      {"size table cut short", std::vector<uint8_t>(good.begin(), good.begin() + kCountAt + 6), kBlock, "size table"},
      {"block size differs from the towers'", good, kBlock + 4, "block 0 has size 8"},
      {"second block size altered", with([](auto& b) { PutU32At(b, kCountAt + 8, 7); }), kBlock, "block 1 has size 7"},
      {"last block cut short", std::vector<uint8_t>(good.begin(), good.end() - 1), kBlock, "truncated"},
      {"trailing bytes", with([](auto& b) { b.push_back(0); }), kBlock, "after the last block"},
      {"absurd tower count", with([](auto& b) { PutU32At(b, kCountAt, 0xFFFFFFFFu); }), kBlock, "exceeds"},
      {"one tower past the limit", with([](auto& b) { PutU32At(b, kCountAt, kMaxTowers + 1); }), kBlock,
       "exceeds the limit of 1000000"},
      {"count larger than the file", with([](auto& b) { PutU32At(b, kCountAt, 3); }), kBlock, "block 2 has size"},
  };
  for (const Case& c : cases) {
    SaveFile out;
    // Filled beforehand so that each refusal is seen to leave out.blocks empty rather than holding
    // stale or partial blocks.
    out.blocks = {{42}};
    std::string error;
    EXPECT_FALSE(DecodeSaveFile(c.bytes, c.blockSize, kKind, "tower", &out, &error)) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    EXPECT_TRUE(out.blocks.empty()) << c.name;
  }
}

// The largest legal file, kMaxTowers towers of the longest kind, is accepted;
// MaxSaveFileSize is its size.
TEST(SaveFile, FullestFileIsAcceptedAndIsTheReadBound) {
  // kMaxTowers blocks with a kind of kMaxKindLength characters make the largest file the decoder
  // accepts; MaxSaveFileSize must give its size exactly, since ReadSaveFile refuses a file longer
  // than that.
  SaveFile full;
  full.kind = std::string(kMaxKindLength, 'k');
  full.blocks.assign(kMaxTowers, std::vector<uint8_t>(kBlock, 7));
  const std::vector<uint8_t> bytes = EncodeSaveFile(full);
  EXPECT_EQ(bytes.size(), MaxSaveFileSize(kBlock));
  SaveFile out;
  std::string error;
  EXPECT_TRUE(DecodeSaveFile(bytes, kBlock, full.kind, "tower", &out, &error)) << error;
  EXPECT_EQ(out.blocks.size(), kMaxTowers);
}

TEST(SaveFile, FilesRoundTripAndEveryFailureNamesTheFileAndTheReason) {
  TempDir dir;
  const std::string path = dir.File("a.sav");
  std::string error;
  const std::vector<uint8_t> bytes = EncodeSaveFile(TwoTowers());
  ASSERT_TRUE(WriteFileBytes(path, bytes, &error)) << error;
  std::vector<uint8_t> back;
  ASSERT_TRUE(ReadSaveFile(path, kBlock, &back, &error)) << error;
  EXPECT_EQ(back, bytes);
  // Discarded by a device, where the README allows it.
  EXPECT_TRUE(WriteFileBytes("/dev/null", bytes, &error)) << error;

  // A FIFO, a folder and a file of 4294967296 bytes (1 << 32), sized by truncate64 rather than by
  // writing, so the read reaches the size check without writing that many bytes.
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.File("folder"));
  std::ofstream(dir.File("huge")).close();
  ASSERT_EQ(::truncate64(dir.File("huge").c_str(), 1ll << 32), 0);
  const struct {
    const char* name;
    std::function<bool(std::string*)> run;
    std::string reason;
  } cases[] = {
      {"missing", [&](std::string* e) { return ReadSaveFile(path + ".missing", kBlock, &back, e); },
       "cannot open '" + path + ".missing': No such file or directory"},
      {"read a FIFO", [&](std::string* e) { return ReadSaveFile(dir.File("fifo"), kBlock, &back, e); },
       "'" + dir.File("fifo") + "' is a FIFO, not a regular file"},
      {"read a folder", [&](std::string* e) { return ReadSaveFile(dir.File("folder"), kBlock, &back, e); },
       "'" + dir.File("folder") + "' is a directory, not a regular file"},
      {"read a device", [&](std::string* e) { return ReadSaveFile("/dev/zero", kBlock, &back, e); },
       "'/dev/zero' is a character device, not a regular file"},
      {"read past the largest file", [&](std::string* e) { return ReadSaveFile(dir.File("huge"), kBlock, &back, e); },
       "is 4294967296 bytes, more than the " + std::to_string(MaxSaveFileSize(kBlock))},
      {"write a FIFO without a reader", [&](std::string* e) { return WriteFileBytes(dir.File("fifo"), bytes, e); },
       "cannot write '" + dir.File("fifo") + "': the FIFO has no reader"},
      {"write a folder", [&](std::string* e) { return WriteFileBytes(dir.File("folder"), bytes, e); },
       "'" + dir.File("folder") + "' is a directory, not a regular file"},
      {"write a full device", [&](std::string* e) { return WriteFileBytes("/dev/full", bytes, e); },
       "cannot write '/dev/full': No space left on device"},
      {"write into no folder", [&](std::string* e) { return WriteFileBytes("/nonexistent-dir/x.sav", bytes, e); },
       "cannot create '/nonexistent-dir/x.sav': No such file or directory"},
  };
  // Each case starts from an empty reason, must fail, and must put the expected path and cause
  // into that reason.
  for (const auto& c : cases) {
    std::string reason;
    EXPECT_FALSE(c.run(&reason)) << c.name;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
  }
}

}  // namespace
}  // namespace towerhost
