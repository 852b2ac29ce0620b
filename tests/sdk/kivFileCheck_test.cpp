// Opening files of every kind without blocking, and reading them within a bound. Every
// case that could block runs under the test's timeout (ctest TIMEOUT).
#include "kivFileCheck.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "TempDir.h"

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(kivFileCheck, RefusesEveryKindButRegularFilesNamingTheFile) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.File("folder"));
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, dir.File("socket").c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::ofstream(dir.File("plain")) << "x";
  const struct {
    std::string path;
    int flags;
    kivFileKinds kinds;
    const char* reason;  // empty: accepted
  } cases[] = {
      {dir.File("fifo"), O_RDONLY, kivFileKinds::Regular, "is a FIFO, not a regular file"},
      {dir.File("fifo"), O_WRONLY, kivFileKinds::RegularOrCharDevice, "is a FIFO, not a regular file"},
      {dir.File("folder"), O_RDONLY, kivFileKinds::Regular, "is a directory, not a regular file"},
      {dir.File("socket"), O_RDONLY, kivFileKinds::Regular, "is a socket, not a regular file"},
      {"/dev/null", O_RDONLY, kivFileKinds::Regular, "is a character device, not a regular file"},
      {"/dev/null", O_WRONLY, kivFileKinds::RegularOrCharDevice, ""},
      {"/dev/null", O_WRONLY, kivFileKinds::Writable, ""},
      {dir.File("socket"), O_WRONLY, kivFileKinds::Writable, "is a socket, not a regular file"},
      {dir.File("folder"), O_RDONLY, kivFileKinds::Writable, "is a directory, not a regular file"},
      // A FIFO passes the look; the open itself finds no reader, and does not wait for one.
      {dir.File("fifo"), O_WRONLY, kivFileKinds::Writable, "No such device or address"},
      {dir.File("missing"), O_RDONLY, kivFileKinds::Regular, "No such file or directory"},
      {dir.File("plain"), O_RDONLY, kivFileKinds::Regular, ""},
      {dir.File("new"), O_WRONLY | O_CREAT, kivFileKinds::Regular, ""},
  };
  for (const auto& c : cases) {
    std::string error;
    const int fd = kivFile_OpenChecked(c.path, c.flags, 0600, c.kinds, &error);
    if (c.reason[0] == '\0') {
      EXPECT_GE(fd, 0) << c.path << ": " << error;
      // Handed back blocking, as an ordinary open would.
      EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << c.path;
      ::close(fd);
    } else {
      EXPECT_EQ(fd, -1) << c.path;
      EXPECT_TRUE(Has(error, "'" + c.path + "'")) << error;
      EXPECT_TRUE(Has(error, c.reason)) << error;
    }
  }
  ::close(sock);
}

TEST(kivFileCheck, DevicesOnlyWhereAllowedAndMissingNamesPass) {
  std::string error;
  EXPECT_EQ(kivFile_OpenChecked("/dev/null", O_WRONLY | O_TRUNC, 0, kivFileKinds::Regular, &error), -1);
  EXPECT_TRUE(Has(error, "character device")) << error;
  EXPECT_TRUE(kivFile_CheckKind("/dev/full", kivFileKinds::RegularOrCharDevice, &error));
  EXPECT_FALSE(kivFile_CheckKind("/dev/full", kivFileKinds::Regular, &error));
  EXPECT_TRUE(kivFile_CheckKind("/nonexistent-folder-x/y", kivFileKinds::Regular, &error));
}

TEST(kivFileCheck, ReadAllStopsAtItsBound) {
  TempDir dir;
  std::ofstream(dir.File("ten")) << "0123456789";
  std::ofstream(dir.File("empty"));
  // A sparse file far larger than the bound is refused before a byte of it is read.
  std::ofstream(dir.File("sparse")).close();
  ASSERT_EQ(::truncate64(dir.File("sparse").c_str(), 1ll << 32), 0);
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(kivFile_ReadAll(dir.File("ten"), 10, &bytes, &error)) << error;
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
  EXPECT_TRUE(kivFile_ReadAll(dir.File("empty"), 0, &bytes, &error)) << error;
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(kivFile_ReadAll(dir.File("ten"), 9, &bytes, &error));
  EXPECT_TRUE(Has(error, "is 10 bytes, more than the 9")) << error;
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(kivFile_ReadAll(dir.File("sparse"), 1 << 20, &bytes, &error));
  EXPECT_TRUE(Has(error, "4294967296 bytes")) << error;
  EXPECT_FALSE(kivFile_ReadAll("/dev/zero", 1 << 20, &bytes, &error));
  EXPECT_TRUE(Has(error, "character device")) << error;
}

TEST(kivFileCheck, ReadAllReportsTheSystemsReadError) {
  // A regular file by its kind whose reading fails: the process's memory at address 0.
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_FALSE(kivFile_ReadAll("/proc/self/mem", 1 << 20, &bytes, &error));
  EXPECT_TRUE(Has(error, "cannot read '/proc/self/mem': Input/output error")) << error;
}

TEST(kivFileCheck, ReadAllNoticesAFileWithoutAKnownSize) {
  // Files of /proc report size 0 and still hold bytes: they are read to their end, and
  // refused when the end lies past the bound.
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(kivFile_ReadAll("/proc/self/stat", 1 << 16, &bytes, &error)) << error;
  EXPECT_FALSE(bytes.empty());
  EXPECT_FALSE(kivFile_ReadAll("/proc/self/stat", 4, &bytes, &error));
  // A user-mode emulator serves its own copy of the file, with a size: refused up front.
  EXPECT_TRUE(Has(error, "grew past the 4 bytes") || Has(error, "more than the 4")) << error;
}

}  // namespace
