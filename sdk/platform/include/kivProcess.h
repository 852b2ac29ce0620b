// The running program: the file it was started from, and the end of the process, for a
// host that must tell a plug-in's exit() or crash from its own, and a request to end it.
#pragma once

#include <cstddef>
#include <string>

// The path of the program's own file, links resolved, as the platform layer gives names
// (kivFile_SetUtf8Names); empty when the system does not tell it, or when a character of it
// has no form in the names' code page.
std::string kivProcess_ProgramPath();

extern "C" {

// For a program of this project, which passes UTF-8 names: replaces `*argc` and `*argv` by
// the command line in UTF-8 and tells this layer that the names it is given are UTF-8
// (kivFile_SetUtf8Names). On Windows the command line is read as the system holds it, in
// UTF-16 (GetCommandLineW, split by CommandLineToArgvW as the C runtime splits it), since a
// program's narrow argv is in the ANSI code page, which has no form for most characters; on
// Linux argv stays as it is. 1 on success; 0 with errno set when the command line cannot be
// read (no memory), *argc and *argv then as they were. The new argv lasts as long as the
// process.
int kivProcess_Utf8CommandLine(int* argc, char*** argv);

// How a thread ends the process, as kivProcess_OnExit tells `ended`.
enum kivProcessEnd {
  kivProcess_Exits = 0,              // exit() or quick_exit(), on any thread
  kivProcess_Crashes = 1,            // a fatal signal on the thread that registered
  kivProcess_CrashesElsewhere = 2,   // one on another thread, outside a plug-in's code
  kivProcess_CrashesInPlugin = 3,    // one on another thread, at an instruction of a plug-in's
};

// Calls `ended` with how the process is ending when it ends through exit() (a return from
// main included) or quick_exit(): "exit 3" with the status where the system tells it (Linux),
// "exit" where it does not (Windows), "quick_exit", `fatal` kivProcess_Exits. Also when a
// thread ends the process by abort() or a fault, on the thread that did: "abort" and the
// fault's name, on Linux "segmentation fault", "bus error", "illegal instruction",
// "arithmetic fault" (SIGSEGV, SIGBUS, SIGILL, SIGFPE; a stack overflow too, on a stack of
// the handler's own for the thread that registered), on Windows "access violation", "stack
// overflow", ... as the system names them; on Linux also by any other signal whose default
// ends the process and whose disposition is the default as this registers ("SIGUSR1",
// "SIGALRM", "SIGRTMIN+3", ...; SIGPIPE and the requests to end of kivProcess_OnStop aside),
// raised in the process (a signal another process sent passes on untold). `fatal` says on
// which thread, and for another thread whether its instruction lay in the code of a module
// kivModuleLoad_Open loaded (a plug-in's). `ended` may end the process itself; when it
// returns, the end goes on as it would have (the handler there before, or the system's
// default). On Linux the crashes' signals are unblocked in the calling thread, which a parent
// may have left them blocked. 1 when the handler was registered.
int kivProcess_OnExit(void (*ended)(const char* how, int fatal));

// Calls `stop` when the process is asked to end from outside: "SIGTERM", "SIGINT", "SIGHUP"
// (on Windows "Ctrl-C", "Ctrl-Break", "the console's closing"), on whichever thread the system
// chooses. `stop` returns 1 when it took the request; 0 lets it end the process as it would
// have (the handler there before, or the system's default). A request the process was started
// ignoring stays ignored; one it was started blocking is unblocked in the calling thread.
// 1 when the handler was registered.
int kivProcess_OnStop(int (*stop)(const char* how));

// Takes the calling thread's signal mask and the dispositions of the signals this layer
// handles (those of kivProcess_OnExit's crashes and kivProcess_OnStop's requests, SIGPIPE and
// SIGXFSZ) as they are now, as the ones kivProcess_RestoreSignals puts back.
void kivProcess_KeepSignals(void);

// Puts back the calling thread's signal mask and those dispositions as kivProcess_KeepSignals
// took them, where anything changed them since (a plug-in that blocked SIGTERM, ignored
// SIGINT, put SIGSEGV back to its default); a few system calls, none when nothing was kept.
// Writes what it put right into `changed` ("SIGTERM was blocked", "SIGSEGV's handler was
// replaced", joined by ", "), cut to `size` bytes; empty when nothing changed.
void kivProcess_RestoreSignals(char* changed, size_t size);

// Writes `line` on standard error, after what standard output holds when its lock can be
// had at once: for the last words of a process that is ending from a signal handler, where
// the thread that crashed may hold either stream's lock. Allocates nothing.
void kivProcess_SayUrgently(const char* line);

// Whether std::terminate, running now, was called by the C++ runtime's personality routine
// itself, as it is when a forced unwinding (the end of a thread) reaches a function that may
// not throw, a destructor say. A thrown exception reaches std::terminate otherwise, as the one
// handled. 0 where the system ends threads without a forced unwinding (Windows).
int kivProcess_TerminatedByUnwinding(void);

}  // extern "C"
