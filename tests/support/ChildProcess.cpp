/*
 * Runs a child program and collects how it ended. RunChild builds the command line (optionally
 * setpriv, prlimit and the emulator in front of `args`), opens the child's standard input, output
 * and error, and starts it with posix_spawnp in a process group of its own. Drain then reads both
 * capture pipes until they close or the deadline passes, sending the requested signal once its
 * text appears, and wait4 reaps the child. On timeout the whole group is killed. Each descriptor
 * is held by an Fd, so every early return closes what was opened so far.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>
#include <utility>

#include "Unprivileged.h"

extern char** environ;

namespace testsupport {
namespace {

// The emulator a cross build runs its programs with, one word an entry; none natively.
const char* const kEmulator[] = {ACTTOWER_TEST_EMULATOR nullptr};

// Without an '=', find gives npos and substr keeps the whole entry, so a bare name is its own
// name.
std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// An inherited entry is dropped when its name is in unsetEnv or is set again by setEnv; setEnv
// entries are then appended in their own order. For "CHILD_PROBE_ADDED=a=b" the name ends at the
// first '=', so the value keeps "a=b".
std::vector<std::string> Environment(const ChildOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e, name = NameOf(entry);
    const bool unset = std::find(options.unsetEnv.begin(), options.unsetEnv.end(), name) != options.unsetEnv.end();
    const bool replaced = std::any_of(options.setEnv.begin(), options.setEnv.end(),
                                      [&](const std::string& set) { return NameOf(set) == name; });
    if (!unset && !replaced) env.push_back(entry);
  }
  env.insert(env.end(), options.setEnv.begin(), options.setEnv.end());
  return env;
}

// The pointers point into the strings' own buffers, so `strings` must outlive the spawn and stay
// unchanged; the trailing null ends the argv/envp array.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Sole owner of one descriptor, closed on destruction; copying is deleted and swap moves
// ownership.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  friend void swap(Fd& a, Fd& b) { std::swap(a.fd_, b.fd_); }
  int Get() const { return fd_; }
  // Resetting to -1 keeps a later Close or the destructor from closing the number a second time.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// Reads both pipes until the child closes them or the deadline passes; false on the deadline.
// Sends the child `signalWhen`'s signal once its text is there.
bool Drain(Fd& out, Fd& err, std::chrono::steady_clock::time_point deadline, pid_t child,
           const ChildOptions& options, ChildResult* result) {
  const ChildOptions::SignalWhen& signalWhen = options.signalWhen;
  // With no signal requested, this starts as already sent, so the text check never fires.
  bool signalled = signalWhen.signal == 0;
  Fd* fds[] = {&out, &err};
  std::string* texts[] = {&result->out, &result->err};
  for (;;) {
    pollfd polled[2];
    // Closed descriptors are left out of `polled`; `which` maps each polled slot back to its index
    // in fds/texts.
    int count = 0, which[2];
    for (int i = 0; i < 2; ++i)
      if (fds[i]->Get() >= 0) {
        polled[count] = {fds[i]->Get(), POLLIN, 0};
        which[count++] = i;
      }
    if (count == 0) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Each poll waits at most one second, and the remaining time is worked out again on every
    // round.
    const int ready = ::poll(polled, count, static_cast<int>(std::min<long long>(left.count(), 1000)));
    // On EINTR, `ready` is negative, the read loop is skipped, and the poll is simply repeated.
    if (ready < 0 && errno != EINTR) {
      result->error = std::string("waiting for the child's output failed: ") + std::strerror(errno);
      return true;
    }
    for (int k = 0; k < count && ready > 0; ++k) {
      if (polled[k].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(polled[k].fd, buffer, sizeof buffer);
      if (n > 0) texts[which[k]]->append(buffer, static_cast<size_t>(n));
      else if (n == 0 || errno != EINTR) fds[which[k]]->Close();
    }
    // The text is looked for where standard error goes: the merged output or `err`.
    const std::string& watched = options.mergeOutput ? result->out : result->err;
    if (!signalled && watched.find(signalWhen.text) != std::string::npos) {
      ::kill(child, signalWhen.signal);
      signalled = true;
    }
  }
}

}  // namespace

std::string ChildResult::Describe() const {
  std::string how;
  // A start or wait failure is reported only if the child neither exited nor was signalled; a
  // timeout takes precedence over the exit status.
  if (!error.empty() && !exited && signal == 0) how = error;
  else if (timedOut) how = "killed after its time limit";
  else if (exited) how = "exited with " + std::to_string(exitCode);
  else how = "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
  return how + "\n--- standard output ---\n" + out + "\n--- standard error ---\n" + err;
}

ChildResult RunChild(const std::vector<std::string>& args, const ChildOptions& options) {
  ChildResult result;
  if (args.empty()) {
    result.error = "no program to run";
    return result;
  }
  std::vector<std::string> command;
  // Root is not bound by RLIMIT_NPROC, so the child is moved to the user nobody first.
  if (options.processLimit != 0 && ::geteuid() == 0) {
    const std::string nobody = std::to_string(unprivileged::kNobody);
    command = {"setpriv", "--reuid=" + nobody, "--regid=" + nobody, "--clear-groups"};
  }
  // For example, an addressLimit of 1073741824 adds "prlimit --as=1073741824 --" before the
  // program.
  if (options.addressLimit != 0 || options.fileSizeLimit != 0 || options.processLimit != 0) {
    command.push_back("prlimit");
    if (options.addressLimit != 0) command.push_back("--as=" + std::to_string(options.addressLimit));
    if (options.fileSizeLimit != 0) command.push_back("--fsize=" + std::to_string(options.fileSizeLimit));
    // Under the emulator the limit also counts its own thread, which it starts first.
    if (options.processLimit != 0)
      command.push_back("--nproc=" + std::to_string(options.processLimit + (kEmulator[0] != nullptr ? 1 : 0)));
    command.push_back("--");
  }
  // The array's closing null is left out; natively the array is only that null, so nothing is
  // inserted.
  command.insert(command.end(), std::begin(kEmulator), std::end(kEmulator) - 1);
  command.insert(command.end(), args.begin(), args.end());

  const std::string input = options.stdinFile.empty() ? "/dev/null" : options.stdinFile;
  // Every descriptor here is close-on-exec; only the copies that dup2 places on 0, 1 and 2 reach
  // the child.
  Fd in(::open(input.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.Get() < 0) {
    result.error = "cannot open " + Quoted(input) + " as standard input: " + std::strerror(errno);
    return result;
  }
  const bool toFile = !options.stdoutFile.empty();
  Fd outFile(toFile ? ::open(options.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1);
  if (toFile && outFile.Get() < 0) {
    result.error = "cannot open " + Quoted(options.stdoutFile) + " as standard output: " + std::strerror(errno);
    return result;
  }
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    result.error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return result;
  }
  // Wrapped at once, so that a failure of the second pipe still closes the first.
  Fd outRead(outPipe[0]), outWrite(outPipe[1]);
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    result.error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return result;
  }
  Fd errRead(errPipe[0]), errWrite(errPipe[1]);
  if (options.stderrTerminal) {
    // The terminal's other side is read as the pipe would be; it reads as ended (EIO) once
    // the child and its children have closed the terminal.
    Fd terminal(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    const char* name = terminal.Get() >= 0 && ::grantpt(terminal.Get()) == 0 && ::unlockpt(terminal.Get()) == 0
                           ? ::ptsname(terminal.Get())
                           : nullptr;
    Fd side(name != nullptr ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1);
    termios raw{};
    if (side.Get() < 0 || ::tcgetattr(side.Get(), &raw) != 0) {
      result.error = std::string("cannot make a terminal for standard error: ") + std::strerror(errno);
      return result;
    }
    // Raw, so that the bytes written are the bytes read (no line feed made CR LF).
    ::cfmakeraw(&raw);
    ::tcsetattr(side.Get(), TCSANOW, &raw);
    // The pipe is closed first; after the swaps errRead holds the terminal's master side and
    // errWrite its slave, and the emptied Fds close nothing.
    errRead.Close();
    errWrite.Close();
    swap(errRead, terminal);
    swap(errWrite, side);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.closeStdin) posix_spawn_file_actions_addclose(&actions, 0);
  else posix_spawn_file_actions_adddup2(&actions, options.stdinFd >= 0 ? options.stdinFd : in.Get(), 0);
  if (options.closeStdout) posix_spawn_file_actions_addclose(&actions, 1);
  else if (options.stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, options.stdoutFd, 1);
  else posix_spawn_file_actions_adddup2(&actions, toFile ? outFile.Get() : outWrite.Get(), 1);
  if (!options.workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.workDir.c_str());
  posix_spawn_file_actions_adddup2(&actions, options.mergeOutput ? outWrite.Get() : errWrite.Get(), 2);
  // A group of its own, so that the time limit ends whatever the child started too.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A signal the test sends is not one the child inherits as ignored.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Group 0 makes the child's own pid its group id, which kill(-pid) later targets.
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t blocked, sent;
  sigemptyset(&blocked);
  for (const int signal : options.blocked) sigaddset(&blocked, signal);
  posix_spawnattr_setsigmask(&attributes, &blocked);
  sigemptyset(&sent);
  if (options.signalWhen.signal != 0) sigaddset(&sent, options.signalWhen.signal);
  // The signal to be sent is reset to its default action, so an ignored disposition from this
  // process does not carry over.
  posix_spawnattr_setsigdefault(&attributes, &sent);

  std::vector<std::string> env = Environment(options);
  std::vector<char*> argv = Pointers(command), envp = Pointers(env);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawnp returns the error number itself rather than setting errno.
  if (spawned != 0) {
    result.error = "cannot start " + Quoted(command[0]) + ": " + std::strerror(spawned);
    return result;
  }
  // The parent's copies of the write ends must go, or Drain would never see end of file on them.
  in.Close();
  outWrite.Close();
  errWrite.Close();

  // A limit is set for a native run: under an emulator, which runs each instruction several
  // times over, the same child gets four times as long.
  const auto deadline = std::chrono::steady_clock::now() + options.timeout * (kEmulator[0] != nullptr ? 4 : 1);
  int raw = 0;
  pid_t waited = 0;
  rusage usage{};
  if (Drain(outRead, errRead, deadline, pid, options, &result)) {
    // The pipes are closed; the child may still be on its way out.
    while ((waited = ::wait4(pid, &raw, WNOHANG, &usage)) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Reached when Drain hit the deadline or the child was still not reaped by then.
  if (waited == 0) {
    ::kill(-pid, SIGKILL);
    result.timedOut = true;
    // A blocking wait, since SIGKILL cannot be caught and the child is sure to end.
    waited = ::wait4(pid, &raw, 0, &usage);
  }
  // On Linux ru_maxrss is in kilobytes.
  result.maxResidentKb = usage.ru_maxrss;
  if (waited < 0) {
    result.error = "cannot wait for " + Quoted(command[0]) + ": " + std::strerror(errno);
    return result;
  }
  // A timed-out child counts as not exited even if it exited just before the kill.
  result.exited = !result.timedOut && WIFEXITED(raw);
  if (result.exited) result.exitCode = WEXITSTATUS(raw);
  else if (WIFSIGNALED(raw)) result.signal = WTERMSIG(raw);
  return result;
}

}  // namespace testsupport
