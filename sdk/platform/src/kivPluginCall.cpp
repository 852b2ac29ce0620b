// The state of kivPluginCall.h's calls, one for the whole process: every module that calls
// into a plug-in (the host, the host library, the actor state's helpers) reads and sets
// these, never a copy of its own.
#include "kivPluginCall.h"

#include "kivForever.h"

const char*& kivPluginCall_Current() {
  static thread_local const char* call = nullptr;
  return call;
}

namespace kivPluginCall_detail {

std::atomic<unsigned long>& Begun() {
  static thread_local std::atomic<unsigned long> begun{0};
  return begun;
}

kivPluginCall_CheckFn& Check() {
  static kivPluginCall_CheckFn check = nullptr;
  return check;
}

std::optional<std::string>& Pending() {
  static std::optional<std::string> pending;
  return pending;
}

ExitWatch& Watch() { return kivForever<ExitWatch, struct WatchTag>(); }

}  // namespace kivPluginCall_detail
