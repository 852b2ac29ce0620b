// How a fake plug-in ends the process or its caller's thread; each platform's own source
// (fakeModuleEnd.cpp, windows/).
#pragma once

#include <string>

// Ends as `how` says: "exit" (exit(0)), "quick-exit", "pthread-exit", "cancel" (a
// cancellation, acted on at the next cancellation point, which need not be the plug-in's) or
// "cancel-async" (one acted on at once); on Windows also "abort" (abort()) and "fault" (a
// write through a null pointer).
void FakeEnd(const std::string& how);
