// The running program: the file it was started from, and the end of the process, for a
// host that must tell a plug-in's exit() from its own.
#pragma once

#include <string>

// The path of the program's own file (UTF-8), links resolved; empty when the system does
// not tell it.
std::string kivProcess_ProgramPath();

extern "C" {

// Calls `ended` with how the process is ending when it ends through exit() (a return from
// main included) or quick_exit(): "exit 3" with the status where the system tells it (Linux),
// "exit" where it does not (Windows), "quick_exit". On Windows, where abort() runs the exit
// handlers and a fault would end in the system's crash report, also "abort" and the fault's
// name ("access violation", "stack overflow", ...); `ended` may end the process itself, and
// when it returns the end goes on as it would. 1 when the handler was registered.
int kivProcess_OnExit(void (*ended)(const char* how));

// Whether std::terminate, running now, was called by the C++ runtime's personality routine
// itself, as it is when a forced unwinding (the end of a thread) reaches a function that may
// not throw, a destructor say. A thrown exception reaches std::terminate otherwise, as the one
// handled. 0 where the system ends threads without a forced unwinding (Windows).
int kivProcess_TerminatedByUnwinding(void);

}  // extern "C"
