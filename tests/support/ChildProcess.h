// Runs a program of this build as a child process: no shell, so no quoting; arguments as
// they are. A cross build runs the program through its emulator, as ctest runs the tests.
// The child never outlives its time limit: it and its process group are killed then.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

struct ChildOptions {
  std::string stdinFile;                // read as standard input; empty: /dev/null
  std::string stdoutFile;               // written as standard output (`out` stays empty); empty: captured
  std::string workDir;                  // the child's working folder; empty: this process's
  std::vector<std::string> setEnv;      // "NAME=VALUE", replacing an inherited NAME
  std::vector<std::string> unsetEnv;    // names left out of the inherited environment
  bool mergeOutput = false;             // standard error into `out`, in the order written
  bool stderrTerminal = false;          // standard error a terminal (a raw pseudo-terminal) whose
                                        // output comes into `err`
  bool closeStdin = false;              // start with standard input closed (no stdinFile)
  bool closeStdout = false;             // start with standard output closed (`out` stays empty)
  int stdinFd = -1;                     // a descriptor of ours (a pipe's end) as standard input
  int stdoutFd = -1;                    // a descriptor of ours as standard output (`out` stays empty)
  unsigned long long addressLimit = 0;  // RLIMIT_AS in bytes, set by prlimit(1); 0: none
  unsigned long long fileSizeLimit = 0;  // RLIMIT_FSIZE in bytes, likewise; 0: none
  // RLIMIT_NPROC, likewise: the processes and threads of the child's user, with the child
  // run as the user nobody (setpriv(1)) where this process is root, whom no such limit
  // binds; its folders are then to be handed over (Unprivileged.h). Under an emulator, one
  // more for the emulator's own thread. 0: none. Not on Windows.
  unsigned long long processLimit = 0;
  // Signals the child starts with blocked, as a parent may leave them. Not on Windows.
  std::vector<int> blocked;
  std::chrono::seconds timeout{120};    // a native run's limit; four times as long under an emulator
  // Sends `signalWhen.signal` to the child, once, as soon as what it wrote (standard error, or
  // the merged output) holds `signalWhen.text`: a request to end it at a moment it told of.
  struct SignalWhen {
    std::string text;
    int signal = 0;
  } signalWhen;
};

struct ChildResult {
  std::string error;     // why the child could not be started or waited for; empty if it ran
  bool exited = false;   // ended by exit(); false: killed by a signal or by the time limit
  int exitCode = -1;     // with `exited`
  int signal = 0;        // the signal that ended it, SIGKILL after the time limit
  bool timedOut = false;
  std::string out, err;  // what it wrote on standard output and error
  long maxResidentKb = 0;  // its peak resident size (ru_maxrss)

  // Exit code, 128 + signal, or -1 when it never ran: one number for assertions.
  int Status() const { return exited ? exitCode : signal != 0 ? 128 + signal : -1; }
  // How it ended, and what it said, for a failed assertion's message.
  std::string Describe() const;
};

// `args[0]` is the program's path. Never throws; every failure is in the result.
ChildResult RunChild(const std::vector<std::string>& args, const ChildOptions& options = {});

}  // namespace testsupport
