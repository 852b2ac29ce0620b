/*
 * Starts and watches the child processes that the window tests need. XServer spawns Xvfb, reads
 * the display number that Xvfb writes to an inherited pipe, and terminates it on destruction.
 * Running spawns a program with a merged environment and output sent to files; Wait polls it until
 * it exits or the time runs out, then kills it. WaitForFile polls a file's contents. FindWindow
 * and RequestClose each open a short X connection of their own to search the window tree by title
 * or to send a close request.
 */
#include "XServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

extern char** environ;

namespace viewtest {
namespace {

// The pointers point into `words`, so `words` must stay alive and unchanged while they are used;
// the trailing null ends the list as exec expects.
std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (auto& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

// The inherited environment with `setEnv` ("NAME=VALUE") replacing the names it gives.
std::vector<std::string> Environment(const std::vector<std::string>& setEnv) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& s : setEnv)
      if (entry.compare(0, s.find('=') + 1, s, 0, s.find('=') + 1) == 0) replaced = true;
    if (!replaced) env.push_back(entry);
  }
  // The replacements go after the inherited entries that were kept.
  env.insert(env.end(), setEnv.begin(), setEnv.end());
  return env;
}

void Stop(pid_t pid) {
  // Without this guard, kill(-1) would signal every process the user may reach, and kill(0) would
  // signal the whole process group.
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

XServer::XServer(int width, int height) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  // The write end is handed to Xvfb by number; it writes the display it took there.
  const int writeEnd = ::fcntl(fds[1], F_DUPFD, 10);
  std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(writeEnd), "-screen", "0",
                                   std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp",
                                   "-noreset"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  auto argv = Pointers(args);
  // On failure, posix_spawnp returns the error number instead of setting errno, which is why
  // strerror(spawned) is used below.
  const int spawned = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  ::close(writeEnd);
  // The parent's write ends are already closed above, so a read returns end-of-file if Xvfb exits
  // without writing.
  if (spawned != 0) {
    error_ = std::string("cannot start Xvfb: ") + std::strerror(spawned);
    pid_ = -1;
    ::close(fds[0]);
    return;
  }
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  char c;
  while (::poll(&p, 1, 30000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) {
    error_ = "Xvfb did not say which display it took within 30 s";
    Stop(pid_);
    pid_ = -1;
    return;
  }
  display_ = ":" + number;
}

// Only a server that was spawned and reported its display still has a pid here, and it is reaped
// after SIGTERM.
XServer::~XServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

Running::Running(const std::vector<std::string>& args, const std::vector<std::string>& setEnv,
                 const std::string& outFile, const std::string& errFile) {
  std::vector<std::string> words = args;
  std::vector<std::string> env = Environment(setEnv);
  auto argv = Pointers(words);
  auto envp = Pointers(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // posix_spawn does not search PATH, so args[0] must be a path. On failure pid_ stays -1, so
  // started() is false and the destructor does nothing.
  if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Running::~Running() { Stop(pid_); }

int Running::Wait(std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0) {
    int status = 0;
    // WNOHANG lets the loop check the deadline every 20 ms instead of blocking.
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
      pid_ = -1;
      // A child killed by SIGSEGV (11) reports 139.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() > end) {
      Stop(pid_);
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

bool WaitForFile(const std::string& path, std::chrono::seconds limit, const std::string& text, int times) {
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    std::ifstream in(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int found = 0;
    // The search resumes one character after each hit, so overlapping hits count: "aa" occurs
    // twice in "aaa".
    for (size_t at = content.find(text); !text.empty() && at != std::string::npos; at = content.find(text, at + 1))
      ++found;
    // An empty or missing file never counts, even when no text is asked for.
    if (!content.empty() && (text.empty() || found >= times)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

namespace {

// Depth-first search over the tree: the window's own title is checked first, then each child's
// subtree until a match is found.
Window Search(Display* display, Window window, const std::string& name) {
  char* title = nullptr;
  if (XFetchName(display, window, &title) && title) {
    const bool match = name == title;
    XFree(title);
    if (match) return window;
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !found; ++i) found = Search(display, children[i], name);
    if (children) XFree(children);
  }
  return found;
}

}  // namespace

unsigned long FindWindow(const std::string& displayName, const std::string& name, std::chrono::seconds limit) {
  Display* display = XOpenDisplay(displayName.c_str());
  if (!display) return 0;
  const auto end = std::chrono::steady_clock::now() + limit;
  Window found = 0;
  while (!found && std::chrono::steady_clock::now() < end) {
    found = Search(display, DefaultRootWindow(display), name);
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  XCloseDisplay(display);
  return found;
}

bool RequestClose(const std::string& displayName, unsigned long window) {
  Display* display = XOpenDisplay(displayName.c_str());
  if (!display) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  // A ClientMessage of type WM_PROTOCOLS carrying WM_DELETE_WINDOW is the form a window manager
  // uses to ask a window to close.
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  // XSync flushes the event before the connection closes.
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

}  // namespace viewtest
