#include "kivProcess.h"

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>
#include <unwind.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kivFile.h"

namespace {

void (*handler)(const char* how, int fatal) = nullptr;
int (*stopHandler)(const char* how) = nullptr;

void OnExit(int status, void*) {
  char how[32];
  std::snprintf(how, sizeof how, "exit %d", status);
  handler(how, 0);
}

void OnQuickExit() { handler("quick_exit", 0); }

// A signal this layer handles, with what was there before it.
struct Caught {
  int signal;
  const char* name;
  struct sigaction previous;
  bool installed;
};

Caught fatals[] = {{SIGABRT, "abort", {}, false},
                   {SIGSEGV, "segmentation fault", {}, false},
                   {SIGBUS, "bus error", {}, false},
                   {SIGILL, "illegal instruction", {}, false},
                   {SIGFPE, "arithmetic fault", {}, false}};
Caught stops[] = {{SIGTERM, "SIGTERM", {}, false}, {SIGINT, "SIGINT", {}, false}, {SIGHUP, "SIGHUP", {}, false}};

template <size_t N>
Caught* Find(Caught (&list)[N], int signal) {
  for (Caught& c : list)
    if (c.signal == signal) return &c;
  return nullptr;
}

// Hands the signal on as if this layer had never caught it: to the handler there before
// (a sanitizer's, say), else to the system's default, which ends the process. The signal is
// blocked while its handler runs, so a raised one acts as the handler returns.
void PassOn(const Caught& caught, siginfo_t* info, void* context) {
  const struct sigaction& before = caught.previous;
  if ((before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction != nullptr) {
    before.sa_sigaction(caught.signal, info, context);
    return;
  }
  if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN && before.sa_handler != nullptr) {
    before.sa_handler(caught.signal);
    return;
  }
  signal(caught.signal, SIG_DFL);
  raise(caught.signal);
}

void OnFatal(int signal, siginfo_t* info, void* context) {
  const int saved = errno;
  const Caught* caught = Find(fatals, signal);
  if (handler != nullptr) handler(caught->name, 1);
  PassOn(*caught, info, context);
  errno = saved;
}

void OnStop(int signal, siginfo_t* info, void* context) {
  const int saved = errno;
  const Caught* caught = Find(stops, signal);
  if (stopHandler == nullptr || stopHandler(caught->name) == 0) PassOn(*caught, info, context);
  errno = saved;
}

// Installs `on` for each signal of `list`; one the process was started ignoring is left so
// when `keepIgnored`. False when the system refused one.
template <size_t N>
bool Install(Caught (&list)[N], void (*on)(int, siginfo_t*, void*), int flags, bool keepIgnored) {
  for (Caught& c : list) {
    if (c.installed) continue;
    struct sigaction action {};
    action.sa_sigaction = on;
    action.sa_flags = SA_SIGINFO | flags;
    sigemptyset(&action.sa_mask);
    if (sigaction(c.signal, nullptr, &c.previous) != 0) return false;
    if (keepIgnored && c.previous.sa_handler == SIG_IGN) continue;
    if (sigaction(c.signal, &action, nullptr) != 0) return false;
    c.installed = true;
  }
  return true;
}

// A stack for the handlers of the registering thread, so that a stack overflow is told too.
bool AlternateStack() {
  static char stack[64 * 1024];
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return true;
  stack_t alternate{};
  alternate.ss_sp = stack;
  alternate.ss_size = sizeof stack;
  return sigaltstack(&alternate, nullptr) == 0;
}

}  // namespace

std::string kivProcess_ProgramPath() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

extern "C" int kivProcess_Utf8CommandLine(int*, char***) {
  kivFile_SetUtf8Names(1);
  return 1;
}

extern "C" int kivProcess_OnExit(void (*ended)(const char* how, int fatal)) {
  handler = ended;
  // Registered once: each registration would call the handler again.
  static const bool registered = on_exit(OnExit, nullptr) == 0 && std::at_quick_exit(OnQuickExit) == 0;
  return registered && AlternateStack() && Install(fatals, OnFatal, SA_ONSTACK, false) ? 1 : 0;
}

extern "C" int kivProcess_OnStop(int (*stop)(const char* how)) {
  stopHandler = stop;
  return Install(stops, OnStop, SA_RESTART, true) ? 1 : 0;
}

extern "C" void kivProcess_SayUrgently(const char* line) {
  if (ftrylockfile(stdout) == 0) {
    fflush_unlocked(stdout);
    funlockfile(stdout);
  }
  for (size_t left = std::strlen(line); left > 0;) {
    const ssize_t n = ::write(STDERR_FILENO, line, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    line += n;
    left -= static_cast<size_t>(n);
  }
}

extern "C" int kivProcess_TerminatedByUnwinding(void) {
  int found = 0;
  _Unwind_Backtrace(
      [](_Unwind_Context* context, void* result) {
        Dl_info info{};
        const _Unwind_Ptr at = _Unwind_GetIP(context);
        if (at != 0 && dladdr(reinterpret_cast<void*>(at - 1), &info) != 0 && info.dli_sname != nullptr &&
            std::strcmp(info.dli_sname, "__gxx_personality_v0") == 0) {
          *static_cast<int*>(result) = 1;
          return _URC_END_OF_STACK;
        }
        return _URC_NO_REASON;
      },
      &found);
  return found;
}
