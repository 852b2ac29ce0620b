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

constexpr uint32_t kBlock = 8;

SaveFile TwoTowers() {
  SaveFile save;
  save.blocks = {{1, 2, 3, 4, 5, 6, 7, 8}, {9, 10, 11, 12, 13, 14, 15, 16}};
  return save;
}

void PutU32At(std::vector<uint8_t>& bytes, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(SaveFile, HeaderLayoutIsMagicVersionCountSizesThenBlocks) {
  const std::vector<uint8_t> bytes = EncodeSaveFile(TwoTowers());
  ASSERT_EQ(bytes.size(), 12u + 2 * 4 + 2 * kBlock);
  EXPECT_EQ(std::memcmp(bytes.data(), "KTWR", 4), 0);
  EXPECT_EQ(bytes[4], kSaveVersion);
  EXPECT_EQ(bytes[8], 2);
  EXPECT_EQ(bytes[12], kBlock);
  EXPECT_EQ(bytes[16], kBlock);
  EXPECT_EQ(bytes[20], 1);
  EXPECT_EQ(bytes[28], 9);
}

TEST(SaveFile, RoundTripKeepsEveryBlockInOrder) {
  SaveFile out;
  std::string error;
  ASSERT_TRUE(DecodeSaveFile(EncodeSaveFile(TwoTowers()), kBlock, &out, &error)) << error;
  EXPECT_EQ(out.blocks, TwoTowers().blocks);
}

TEST(SaveFile, EmptySceneRoundTrips) {
  SaveFile out;
  std::string error;
  ASSERT_TRUE(DecodeSaveFile(EncodeSaveFile(SaveFile{}), kBlock, &out, &error)) << error;
  EXPECT_TRUE(out.blocks.empty());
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
  auto with = [&](auto change) {
    std::vector<uint8_t> b = good;
    change(b);
    return b;
  };
  const Case cases[] = {
      {"empty file", {}, kBlock, "truncated header"},
      {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 11), kBlock, "truncated header"},
      {"other magic", with([](auto& b) { b[0] = 'X'; }), kBlock, "magic"},
      {"other version", with([](auto& b) { PutU32At(b, 4, 2); }), kBlock, "version 2"},
      {"size table cut short", std::vector<uint8_t>(good.begin(), good.begin() + 14), kBlock, "size table"},
      {"block size differs from the towers'", good, kBlock + 4, "block 0 has size 8"},
      {"second block size altered", with([](auto& b) { PutU32At(b, 16, 7); }), kBlock, "block 1 has size 7"},
      {"last block cut short", std::vector<uint8_t>(good.begin(), good.end() - 1), kBlock, "truncated"},
      {"trailing bytes", with([](auto& b) { b.push_back(0); }), kBlock, "after the last block"},
      {"absurd tower count", with([](auto& b) { PutU32At(b, 8, 0xFFFFFFFFu); }), kBlock, "exceeds"},
      {"one tower past the limit", with([](auto& b) { PutU32At(b, 8, kMaxTowers + 1); }), kBlock,
       "exceeds the limit of 1000000"},
      {"count larger than the file", with([](auto& b) { PutU32At(b, 8, 3); }), kBlock, "block 2 has size"},
  };
  for (const Case& c : cases) {
    SaveFile out;
    out.blocks = {{42}};
    std::string error;
    EXPECT_FALSE(DecodeSaveFile(c.bytes, c.blockSize, &out, &error)) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    EXPECT_TRUE(out.blocks.empty()) << c.name;
  }
}

// The largest legal file, kMaxTowers towers, is accepted; MaxSaveFileSize is its size.
TEST(SaveFile, FullestFileIsAcceptedAndIsTheReadBound) {
  SaveFile full;
  full.blocks.assign(kMaxTowers, std::vector<uint8_t>(kBlock, 7));
  const std::vector<uint8_t> bytes = EncodeSaveFile(full);
  EXPECT_EQ(bytes.size(), MaxSaveFileSize(kBlock));
  SaveFile out;
  std::string error;
  EXPECT_TRUE(DecodeSaveFile(bytes, kBlock, &out, &error)) << error;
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
  for (const auto& c : cases) {
    std::string reason;
    EXPECT_FALSE(c.run(&reason)) << c.name;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
  }
}

}  // namespace
}  // namespace towerhost
