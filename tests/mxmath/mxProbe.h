// The probe: the shipped library's first call in a process of its own (mxprobe.cpp), with
// `set` added to its environment and `unset` taken from it, its standard error joined to
// its output, then "status N" with its exit status (128 + signal when killed, 137 after the
// runner's time limit, so that a hang shows in the text rather than as a stuck suite).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "mxSets.h"

// The probe's line with DisableMXCPUOpt=1: the last row of the table of sets.
inline std::string disabledLine() {
  return std::string("MX: (INFO) CPU optimization disabled. Using ") + mx::portableSet().uses + "\r\n";
}

inline std::string runProbe(const std::vector<std::string>& set, const std::vector<std::string>& unset,
                            const std::vector<std::string>& args = {}) {
  testsupport::ChildOptions options;
  options.setEnv = set;
  options.unsetEnv = unset;
  options.mergeOutput = true;
  options.timeout = std::chrono::seconds(60);
  std::vector<std::string> command = {MXPROBE_PATH};
  command.insert(command.end(), args.begin(), args.end());
  const testsupport::ChildResult probe = testsupport::RunChild(command, options);
  return probe.error + probe.out + "status " + std::to_string(probe.Status()) + "\n";
}
