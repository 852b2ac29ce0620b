// The progress line on standard error: on a terminal from kProgressFrom towers on, rewritten
// at each whole percent and erased at the end; never in a pipe or a file.
#include "progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "session.h"

namespace towerhost {
namespace {

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

// What a Progress of `total` steps writes on standard error while standard error is a raw
// terminal (or a pipe), every step done.
std::string Written(bool terminal, size_t total) {
  int read = -1, write = -1;
  if (terminal) {
    read = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(read, 0);
    EXPECT_EQ(::grantpt(read), 0);
    EXPECT_EQ(::unlockpt(read), 0);
    write = ::open(::ptsname(read), O_RDWR | O_NOCTTY);
    termios raw{};
    EXPECT_EQ(::tcgetattr(write, &raw), 0);
    ::cfmakeraw(&raw);
    ::tcsetattr(write, TCSANOW, &raw);
  } else {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    read = ends[0];
    write = ends[1];
  }
  // Read as it is written: neither a terminal's nor a pipe's buffer holds every line.
  std::string text;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(read, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  });
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(write, STDERR_FILENO);
  ::close(write);
  {
    Progress progress("creating towers", total);
    for (size_t done = 1; done <= total; ++done) progress.Done(done);
  }
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  reader.join();  // every side of the terminal or pipe is closed: its reader ends
  ::close(read);
  return text;
}

TEST(Progress, OnATerminalFromTheThresholdOn) {
  const std::string text = Written(true, kProgressFrom);
  const std::string total = std::to_string(kProgressFrom);
  EXPECT_EQ(text.rfind("\r" + std::string(ProgramName()) + ": creating towers: 0 of " + total + "\033[K", 0), 0u)
      << text;
  EXPECT_EQ(Count(text, "\033[K\r"), 101) << "a line at 0% and at every whole percent up to 100%: " << text;
  EXPECT_EQ(Count(text, ": " + total + " of " + total + "\033[K"), 1) << text;
  EXPECT_TRUE(text.size() >= 4 && text.substr(text.size() - 4) == "\r\033[K") << "the line is erased: " << text;
}

TEST(Progress, NeverInAPipeNorForFewerTowers) {
  EXPECT_EQ(Written(false, 2 * kProgressFrom), "");
  EXPECT_EQ(Written(true, kProgressFrom - 1), "");
}

}  // namespace
}  // namespace towerhost
