#include "kivProcess.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kivFile.h"
#include "kivPluginCode.h"

namespace {

void (*handler)(const char* how, int fatal) = nullptr;
int (*stopHandler)(const char* how) = nullptr;

void OnExit(int status, void*) {
  char how[32];
  std::snprintf(how, sizeof how, "exit %d", status);
  handler(how, kivProcess_Exits);
}

void OnQuickExit() { handler("quick_exit", kivProcess_Exits); }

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
// The other signals whose default ends the process, taken only while their disposition is the
// default: one the program or a library handles or ignores is theirs. SIGPIPE is the file
// output's (kivFileOut), ignored.
Caught others[] = {{SIGQUIT, "SIGQUIT", {}, false},     {SIGTRAP, "SIGTRAP", {}, false},
                   {SIGUSR1, "SIGUSR1", {}, false},     {SIGUSR2, "SIGUSR2", {}, false},
                   {SIGALRM, "SIGALRM", {}, false},     {SIGVTALRM, "SIGVTALRM", {}, false},
                   {SIGPROF, "SIGPROF", {}, false},     {SIGXCPU, "SIGXCPU", {}, false},
                   {SIGXFSZ, "SIGXFSZ", {}, false},     {SIGSYS, "SIGSYS", {}, false},
                   {SIGIO, "SIGIO", {}, false},
#ifdef SIGPWR
                   {SIGPWR, "SIGPWR", {}, false},
#endif
#ifdef SIGSTKFLT
                   {SIGSTKFLT, "SIGSTKFLT", {}, false},
#endif
};
// The real-time signals, whose numbers the C library fixes as the process starts.
constexpr int kMaxRealTime = 64;
Caught realTime[kMaxRealTime];
char realTimeNames[kMaxRealTime][16];

// The thread that registered kivProcess_OnExit: the host's.
pthread_t registeredThread{};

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

Caught* FindFatal(int signal) {
  if (Caught* c = Find(fatals, signal)) return c;
  if (Caught* c = Find(others, signal)) return c;
  return Find(realTime, signal);
}

// The instruction the thread was at, from the context the system gave the handler; 0 where
// this layer does not know the machine's.
std::uintptr_t InstructionOf(const void* context) {
  const auto* machine = &static_cast<const ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(machine->gregs[REG_RIP]);
#elif defined(__i386__)
  return static_cast<std::uintptr_t>(machine->gregs[REG_EIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(machine->pc);
#elif defined(__arm__)
  return static_cast<std::uintptr_t>(machine->arm_pc);
#else
  (void)machine;
  return 0;
#endif
}

// Sent by another process (kill, sigqueue): no thread of this one raised it.
bool FromOutside(const siginfo_t* info) {
  return info != nullptr && (info->si_code == SI_USER || info->si_code == SI_QUEUE || info->si_code == SI_TKILL) &&
         info->si_pid != getpid();
}

void OnFatal(int signal, siginfo_t* info, void* context) {
  const int saved = errno;
  const Caught* caught = FindFatal(signal);
  if (handler != nullptr && !FromOutside(info)) {
    const bool host = pthread_equal(pthread_self(), registeredThread) != 0;
    handler(caught->name, host                                                                ? kivProcess_Crashes
                          : context != nullptr && kivPluginCode_Holds(InstructionOf(context)) ? kivProcess_CrashesInPlugin
                                                                                                : kivProcess_CrashesElsewhere);
  }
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
// when `keepIgnored`, and one whose disposition is not the default when `onlyDefault`. False
// when the system refused one.
// `unblock`: each signal given a handler is also unblocked in this thread (and so in the
// threads it starts), since a parent may start the process with it blocked: a crash would then
// end the process unnamed (the kernel unblocks a fault's signal and takes its default), and a
// request to end would wait for ever.
template <size_t N>
bool Install(Caught (&list)[N], void (*on)(int, siginfo_t*, void*), int flags, bool keepIgnored,
             bool onlyDefault = false, bool unblock = false) {
  sigset_t handled;
  sigemptyset(&handled);
  for (Caught& c : list) {
    if (c.installed || c.signal == 0) continue;
    struct sigaction action {};
    action.sa_sigaction = on;
    action.sa_flags = SA_SIGINFO | flags;
    sigemptyset(&action.sa_mask);
    if (sigaction(c.signal, nullptr, &c.previous) != 0) return false;
    if (keepIgnored && c.previous.sa_handler == SIG_IGN) continue;
    if (onlyDefault && ((c.previous.sa_flags & SA_SIGINFO) != 0 || c.previous.sa_handler != SIG_DFL)) continue;
    if (sigaction(c.signal, &action, nullptr) != 0) return false;
    c.installed = true;
    sigaddset(&handled, c.signal);
  }
  return !unblock || pthread_sigmask(SIG_UNBLOCK, &handled, nullptr) == 0;
}

// Names the real-time signals the C library leaves to programs ("SIGRTMIN+3").
void NameRealTime() {
  for (int signal = SIGRTMIN, i = 0; signal <= SIGRTMAX && i < kMaxRealTime; ++signal, ++i) {
    if (realTime[i].signal != 0) continue;
    std::snprintf(realTimeNames[i], sizeof realTimeNames[i], "SIGRTMIN+%d", signal - SIGRTMIN);
    realTime[i] = {signal, realTimeNames[i], {}, false};
  }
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
  registeredThread = pthread_self();
  NameRealTime();
  return registered && AlternateStack() && Install(fatals, OnFatal, SA_ONSTACK, false, false, true) &&
                 Install(others, OnFatal, SA_ONSTACK, false, true) && Install(realTime, OnFatal, SA_ONSTACK, false, true)
             ? 1
             : 0;
}

extern "C" int kivProcess_OnStop(int (*stop)(const char* how)) {
  stopHandler = stop;
  return Install(stops, OnStop, SA_RESTART, true, false, true) ? 1 : 0;
}

namespace {

// The host's signal state that kivProcess_KeepSignals took.
struct Kept {
  int signal;
  const char* name;
  struct sigaction action;
};
Kept kept[] = {{SIGTERM, "SIGTERM", {}}, {SIGINT, "SIGINT", {}},   {SIGHUP, "SIGHUP", {}},   {SIGABRT, "SIGABRT", {}},
               {SIGSEGV, "SIGSEGV", {}}, {SIGBUS, "SIGBUS", {}},   {SIGILL, "SIGILL", {}},   {SIGFPE, "SIGFPE", {}},
               {SIGPIPE, "SIGPIPE", {}}, {SIGXFSZ, "SIGXFSZ", {}}};
sigset_t keptMask;
bool keeping = false;

bool SameAction(const struct sigaction& a, const struct sigaction& b) {
  if ((a.sa_flags & SA_SIGINFO) != (b.sa_flags & SA_SIGINFO)) return false;
  return (a.sa_flags & SA_SIGINFO) != 0 ? a.sa_sigaction == b.sa_sigaction : a.sa_handler == b.sa_handler;
}

// Adds "<signal> <what>" to the list in `changed`, cut to `size`.
void Add(char* changed, size_t size, const char* signal, const char* what) {
  if (size == 0) return;
  const size_t used = std::strlen(changed);
  std::snprintf(changed + used, size - used, "%s%s %s", used > 0 ? ", " : "", signal, what);
}

}  // namespace

extern "C" void kivProcess_KeepSignals(void) {
  keeping = pthread_sigmask(SIG_SETMASK, nullptr, &keptMask) == 0;
  for (Kept& k : kept)
    if (sigaction(k.signal, nullptr, &k.action) != 0) keeping = false;
}

extern "C" void kivProcess_RestoreSignals(char* changed, size_t size) {
  if (size > 0) changed[0] = '\0';
  if (!keeping) return;
  sigset_t mask;
  if (pthread_sigmask(SIG_SETMASK, &keptMask, &mask) == 0)
    for (const Kept& k : kept)
      if (sigismember(&mask, k.signal) != sigismember(&keptMask, k.signal))
        Add(changed, size, k.name, sigismember(&mask, k.signal) ? "was blocked" : "was unblocked");
  for (const Kept& k : kept) {
    struct sigaction now {};
    if (sigaction(k.signal, nullptr, &now) != 0 || SameAction(now, k.action)) continue;
    sigaction(k.signal, &k.action, nullptr);
    Add(changed, size, k.name,
        (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_IGN   ? "was ignored"
        : (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_DFL ? "was put back to its default"
                                                                        : "was given another handler");
  }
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
