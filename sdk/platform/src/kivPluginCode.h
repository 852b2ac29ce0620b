// Where the plug-ins' code lies: kivModuleLoad notes each module it loads, and forgets it as
// it is closed; kivProcess's fatal signal handlers ask whether a crashed thread's
// instruction lay there, and so whether the crash was a plug-in's.
#pragma once

#include <cstdint>

// Notes the code of the module `handle`, from `begin` up to `end`. A module beyond the few a
// host loads at once is not noted: its crashes are told as another thread's.
void kivPluginCode_Note(void* handle, std::uintptr_t begin, std::uintptr_t end);
// Forgets what was noted for `handle`.
void kivPluginCode_Forget(void* handle);
// Whether `address` lies in the code of a module noted. Async-signal-safe.
bool kivPluginCode_Holds(std::uintptr_t address);
