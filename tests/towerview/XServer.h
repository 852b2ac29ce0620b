// A virtual X server (Xvfb) of the test's own, a program run in it without waiting, and
// the window manager's close request, for the tests of towerview's window.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace viewtest {

class XServer {
 public:
  // Starts Xvfb on a free display of width x height x 24 and waits until it takes clients.
  // On failure display() is empty and error() says why.
  XServer(int width, int height);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& display() const { return display_; }
  const std::string& error() const { return error_; }
  std::string DisplayEnv() const { return "DISPLAY=" + display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

// A program running while the test goes on: standard output and error into files.
class Running {
 public:
  Running(const std::vector<std::string>& args, const std::vector<std::string>& setEnv, const std::string& outFile,
          const std::string& errFile);
  ~Running();  // kills it when still running
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  bool started() const { return pid_ > 0; }
  // Waits for the end; the exit code, 128 + signal, or -1 after the time limit (then killed).
  int Wait(std::chrono::seconds limit);

 private:
  pid_t pid_ = -1;
};

// Waits until the file exists and is not empty (a screenshot written, a line printed), or
// the time runs out. With `text`, until the file holds it `times` times.
bool WaitForFile(const std::string& path, std::chrono::seconds limit, const std::string& text = "", int times = 1);

// The first window named `name` on the display; 0 when none shows within the time.
unsigned long FindWindow(const std::string& display, const std::string& name, std::chrono::seconds limit);
// Sends the window the window manager's close request (WM_DELETE_WINDOW). False when the
// display cannot be opened.
bool RequestClose(const std::string& display, unsigned long window);

}  // namespace viewtest
