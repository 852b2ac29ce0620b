// towerhost saving into a FIFO: written in place when a reader waits on it, refused at once
// when none does, and a reader that leaves mid-write fails the save without ending the host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "ChildProcess.h"

namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A child process reading `fifo` into `copy` until the writer closes it, or only its first
// `limit` bytes, after which it goes away. The FIFO is opened before the child starts, so
// the reader is there before any writer looks for one.
pid_t StartReader(const fs::path& fifo, const fs::path& copy, size_t limit) {
  const int in = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char buffer[4096];
    size_t total = 0;
    while (total < limit) {
      pollfd ready{in, POLLIN, 0};
      if (::poll(&ready, 1, 60000) <= 0) ::_exit(2);
      const size_t want = std::min(sizeof buffer, limit - total);
      const ssize_t got = ::read(in, buffer, want);
      if (got == 0) ::_exit(0);  // the writer closed it
      if (got < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        ::_exit(3);
      }
      if (::write(out, buffer, static_cast<size_t>(got)) != got) ::_exit(4);
      total += static_cast<size_t>(got);
    }
    ::_exit(0);
  }
  ::close(in);
  return pid;
}

int WaitFor(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class TowerhostFifo : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) /
           ("towerhost-fifo-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_EQ(::mkfifo(Fifo().c_str(), 0600), 0);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  testsupport::ChildResult RunScript(const std::string& towers, const std::string& lines) {
    std::ofstream(dir_ / "session.txt") << lines;
    testsupport::ChildOptions options;
    options.timeout = std::chrono::seconds(60);
    return testsupport::RunChild({TOWERHOST_PROGRAM, "--out", (dir_ / "out").string(), "--towers", towers,
                                  "--script", (dir_ / "session.txt").string()},
                                 options);
  }
  fs::path Fifo() const { return dir_ / "pipe.sav"; }

  fs::path dir_;
};

// A reader on the FIFO gets the save whole: the same bytes as a save into a file.
TEST_F(TowerhostFifo, SaveIntoAFifoWithAReaderIsWrittenInPlace) {
  const pid_t reader = StartReader(Fifo(), dir_ / "copy.sav", SIZE_MAX);
  ASSERT_GT(reader, 0);
  const testsupport::ChildResult r =
      RunScript("3", "save " + Fifo().string() + "\nsave " + (dir_ / "file.sav").string() + "\n");
  EXPECT_EQ(WaitFor(reader), 0);
  EXPECT_EQ(r.Status(), 0) << r.Describe();
  EXPECT_TRUE(Has(r.out, "saved 3 towers to " + Fifo().string())) << r.Describe();
  const std::string saved = ReadFile(dir_ / "file.sav");
  EXPECT_EQ(saved.size(), 12u + 3u * (4u + 116u));
  EXPECT_EQ(ReadFile(dir_ / "copy.sav"), saved);
  EXPECT_TRUE(fs::is_fifo(Fifo())) << "the FIFO must stay a FIFO";
}

// No reader: refused at once with the reason, the session goes on and fails at its end.
TEST_F(TowerhostFifo, SaveIntoAFifoWithoutAReaderFailsAtOnce) {
  const testsupport::ChildResult r = RunScript("1", "save " + Fifo().string() + "\nshow\n");
  ASSERT_FALSE(r.timedOut) << r.Describe();
  EXPECT_EQ(r.Status(), 1) << r.Describe();
  EXPECT_TRUE(Has(r.out, "error: cannot write '" + Fifo().string() + "': the FIFO has no reader")) << r.Describe();
  EXPECT_TRUE(Has(r.out, "> show")) << r.Describe();
  EXPECT_TRUE(fs::is_fifo(Fifo()));
}

// The reader takes 4 KB of a save larger than a pipe holds, then goes away: the host is
// not ended by the signal, says the save was cut, and goes on with the session.
TEST_F(TowerhostFifo, ReaderThatGoesAwayMidWriteFailsTheSave) {
  const pid_t reader = StartReader(Fifo(), dir_ / "copy.sav", 4096);
  ASSERT_GT(reader, 0);
  const testsupport::ChildResult r =
      RunScript("2000", "save " + Fifo().string() + "\nsave " + (dir_ / "file.sav").string() + "\n");
  EXPECT_EQ(WaitFor(reader), 0);
  ASSERT_TRUE(r.exited) << r.Describe();
  EXPECT_EQ(r.exitCode, 1) << r.Describe();
  EXPECT_TRUE(Has(r.out, "error: cannot write '" + Fifo().string() +
                             "': Broken pipe, its reader went away before the end"))
      << r.Describe();
  EXPECT_TRUE(Has(r.out, "saved 2000 towers to " + (dir_ / "file.sav").string())) << r.Describe();
  EXPECT_EQ(ReadFile(dir_ / "copy.sav").size(), 4096u);
}

// The FIFO is the host's own standard input: a save into it would be read back as commands
// or, larger than the pipe holds, wait forever on the host itself. Refused by name.
TEST_F(TowerhostFifo, SaveIntoItsOwnStandardInputIsRefused) {
  const int in = ::open(Fifo().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(in, 0);
  const int commands = ::open(Fifo().c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(commands, 0);
  const std::string lines = "save " + Fifo().string() + "\nshow\n";
  ASSERT_EQ(::write(commands, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  ::close(commands);
  testsupport::ChildOptions options;
  options.stdinFd = in;
  options.timeout = std::chrono::seconds(60);
  const testsupport::ChildResult r = testsupport::RunChild(
      {TOWERHOST_PROGRAM, "--out", (dir_ / "out").string(), "--towers", "1000", "--console"}, options);
  ::close(in);
  ASSERT_FALSE(r.timedOut) << r.Describe();
  EXPECT_EQ(r.Status(), 1) << r.Describe();
  EXPECT_TRUE(Has(r.out, "error: cannot write '" + Fifo().string() + "': it is the host's own standard input"))
      << r.Describe();
  EXPECT_TRUE(Has(r.out, "1000 towers")) << "the line after it ran\n" << r.Describe();
}

}  // namespace
