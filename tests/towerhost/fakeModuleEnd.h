// How a fake plug-in ends the process or its caller's thread; each platform's own source
// (fakeModuleEnd.cpp, windows/).
#pragma once

#include <string>

// Ends as `how` says: "exit" (exit(0)), "quick-exit", "pthread-exit", "cancel" (a
// cancellation, acted on at the next cancellation point, which need not be the plug-in's) or
// "cancel-async" (one acted on at once), "abort" (abort()), "fault" (a write to an
// address that is never mapped), "trap" (an illegal instruction) or "hang" (a call that never returns, once it
// said "fake plug-in: hanging" on standard error); on Windows the last four and "exit".
void FakeEnd(const std::string& how);
