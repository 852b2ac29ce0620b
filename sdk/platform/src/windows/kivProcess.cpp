// Windows' exit handlers are not told the status, and its C library has no quick_exit. An
// abort() (which runs the exit handlers there) and a fault no handler takes end the process
// too: each is told by its own name, before the system's report of it. A request to end the
// process comes as a console control event, on a thread the system starts for it.
#include "kivProcess.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "kivPluginCode.h"
#include "kivWinPath.h"

namespace {

void (*handler)(const char* how, int fatal) = nullptr;
int (*stopHandler)(const char* how) = nullptr;

// Set once an abort or a fault was told: the exit handlers that abort() runs, or that the
// system runs as the process then ends (std::_Exit included), tell no exit after it.
volatile LONG told = 0;

// The thread that registered kivProcess_OnExit: the host's.
DWORD registeredThread = 0;

// Tells the end by `how` on this thread, whose instruction was at `at` (null: unknown).
void Tell(const char* how, const void* at) {
  InterlockedExchange(&told, 1);
  handler(how, GetCurrentThreadId() == registeredThread                      ? kivProcess_Crashes
               : kivPluginCode_Holds(reinterpret_cast<std::uintptr_t>(at)) ? kivProcess_CrashesInPlugin
                                                                            : kivProcess_CrashesElsewhere);
}

void OnExit() {
  if (told == 0) handler("exit", kivProcess_Exits);
}

// The handler returns when the end is not its business; abort() then goes on as it would.
void OnAbort(int) { Tell("abort", nullptr); }

// The fault's name, as the system's documentation calls it.
const char* FaultName(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "access violation";
    case EXCEPTION_IN_PAGE_ERROR: return "in-page error";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION: return "privileged instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer divide by zero";
    case EXCEPTION_INT_OVERFLOW: return "integer overflow";
    case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "datatype misalignment";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "array bounds exceeded";
    default: return nullptr;
  }
}

LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;

// Only the faults named above: other exceptions (a C++ throw nothing caught, a debugger's)
// keep their own way.
LONG WINAPI OnFault(EXCEPTION_POINTERS* fault) {
  if (const char* name = FaultName(fault->ExceptionRecord->ExceptionCode)) Tell(name, fault->ExceptionRecord->ExceptionAddress);
  return previousFilter != nullptr ? previousFilter(fault) : EXCEPTION_CONTINUE_SEARCH;
}

// The control events that ask the process to end; the system's default handler ends it.
BOOL WINAPI OnControl(DWORD event) {
  const char* how = event == CTRL_C_EVENT       ? "Ctrl-C"
                    : event == CTRL_BREAK_EVENT ? "Ctrl-Break"
                    : event == CTRL_CLOSE_EVENT ? "the console's closing"
                                                : nullptr;
  return how != nullptr && stopHandler != nullptr && stopHandler(how) != 0 ? TRUE : FALSE;
}

}  // namespace

std::string kivProcess_ProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::string();
    if (length < path.size()) {
      path.resize(length);
      std::string narrow;
      return kivWin::Narrow(path, &narrow) ? narrow : std::string();
    }
    path.resize(path.size() * 2);
  }
}

extern "C" int kivProcess_Utf8CommandLine(int* argc, char*** argv) {
  int count = 0;
  const std::unique_ptr<wchar_t*, decltype(&LocalFree)> wide(CommandLineToArgvW(GetCommandLineW(), &count),
                                                               &LocalFree);
  if (wide == nullptr) {
    errno = ENOMEM;
    return 0;
  }
  // Kept for the process's life, as argv is.
  std::unique_ptr<std::vector<std::string>> texts;
  std::unique_ptr<std::vector<char*>> pointers;
  try {
    texts = std::make_unique<std::vector<std::string>>();
    pointers = std::make_unique<std::vector<char*>>();
    for (int i = 0; i < count; ++i) {
      const wchar_t* arg = wide.get()[i];
      const int size = static_cast<int>(std::wcslen(arg));
      // UTF-8 has a form for every character; a lone surrogate becomes U+FFFD.
      const int length = WideCharToMultiByte(CP_UTF8, 0, arg, size, nullptr, 0, nullptr, nullptr);
      std::string& text = texts->emplace_back(static_cast<size_t>(length > 0 ? length : 0), '\0');
      if (length > 0) WideCharToMultiByte(CP_UTF8, 0, arg, size, text.data(), length, nullptr, nullptr);
    }
    for (std::string& text : *texts) pointers->push_back(text.data());
    pointers->push_back(nullptr);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return 0;
  }
  *argc = count;
  *argv = pointers->data();
  texts.release();
  pointers.release();
  kivWin::UseUtf8Names(true);
  return 1;
}

extern "C" int kivProcess_OnStop(int (*stop)(const char* how)) {
  stopHandler = stop;
  static const bool registered = SetConsoleCtrlHandler(OnControl, TRUE) != 0;
  return registered ? 1 : 0;
}

extern "C" void kivProcess_SayUrgently(const char* line) {
  std::fflush(stdout);
  std::fputs(line, stderr);
  std::fflush(stderr);
}

extern "C" int kivProcess_OnExit(void (*ended)(const char* how, int fatal)) {
  handler = ended;
  registeredThread = GetCurrentThreadId();
  if (std::atexit(OnExit) != 0 || std::signal(SIGABRT, OnAbort) == SIG_ERR) return 0;
  // Registered again, the filter must not become its own previous one.
  if (const LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(OnFault); previous != OnFault)
    previousFilter = previous;
  return 1;
}

// A thread of this system's pthreads ends without unwinding the C++ frames it leaves, so
// std::terminate never runs for one.
extern "C" int kivProcess_TerminatedByUnwinding(void) { return 0; }

// Windows has no signal mask, and its requests to end come as console events to handlers
// that a plug-in adds to, never replaces: there is no state of the host's to put back.
extern "C" void kivProcess_KeepSignals(void) {}

extern "C" void kivProcess_RestoreSignals(char* changed, size_t size) {
  if (size > 0) changed[0] = '\0';
}
