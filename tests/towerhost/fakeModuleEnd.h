// How a fake plug-in ends the process or its caller's thread; each platform's own source
// (fakeModuleEnd.cpp, windows/).
#pragma once

#include <string>

// Ends as `how` says: "exit" (exit(0)), "quick-exit", "pthread-exit", "cancel" (a
// cancellation, acted on at the next cancellation point, which need not be the plug-in's) or
// "cancel-async" (one acted on at once), "abort" (abort()), "fault" (a write to an
// address that is never mapped), "trap" (an illegal instruction) or "hang" (a call that never returns, once it
// said "fake plug-in: hanging" on standard error); on Windows the last four and "exit".
// Also, on Linux only: "thread-fault", "thread-abort" (a thread of the plug-in's own faults or
// aborts, waited for), "raise-usr1", "raise-pipe" and "alarm" (SIGUSR1 or SIGPIPE raised;
// SIGALRM from an alarm while the call spins), "block-stops" (SIGTERM, SIGINT and SIGHUP blocked on the calling thread,
// and left so), "ignore-stops" (the three ignored), "default-segv" and "default-pipe"
// (SIGSEGV's and SIGPIPE's default put back), each returning but for the fault, the abort and the alarm.
void FakeEnd(const std::string& how);

// Starts a thread of the plug-in's own that faults once FakeLaterFaultNow, called in a later
// call, lets it; that call then waits for the end.
void FakeLaterFault();
[[noreturn]] void FakeLaterFaultNow();
