// The running program: the file it was started from, and the end of the process, for a
// host that must tell a plug-in's exit() or crash from its own, and a request to end it.
#pragma once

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

// Calls `ended` with how the process is ending when it ends through exit() (a return from
// main included) or quick_exit(): "exit 3" with the status where the system tells it (Linux),
// "exit" where it does not (Windows), "quick_exit", `fatal` 0. Also, with `fatal` 1, when a
// thread ends the process by abort() or a fault, on the thread that did: "abort" and the
// fault's name, on Linux "segmentation fault", "bus error", "illegal instruction",
// "arithmetic fault" (SIGSEGV, SIGBUS, SIGILL, SIGFPE; a stack overflow too, on a stack of
// the handler's own for the thread that registered), on Windows "access violation", "stack
// overflow", ... as the system names them. `ended` may end the process itself; when it
// returns, the end goes on as it would have (the handler there before, or the system's
// default). 1 when the handler was registered.
int kivProcess_OnExit(void (*ended)(const char* how, int fatal));

// Calls `stop` when the process is asked to end from outside: "SIGTERM", "SIGINT", "SIGHUP"
// (on Windows "Ctrl-C", "Ctrl-Break", "the console's closing"), on whichever thread the system
// chooses. `stop` returns 1 when it took the request; 0 lets it end the process as it would
// have (the handler there before, or the system's default). A request the process was started
// ignoring stays ignored. 1 when the handler was registered.
int kivProcess_OnStop(int (*stop)(const char* how));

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
