// The probe: the shipped library's first call in a process of its own (mxprobe.cpp), run
// under an environment prefix ("env -u X Y=1 ...") with its standard error joined to its
// output, then "status N" with its exit status. Bounded in time, so that a hang shows as
// status 124 rather than a stuck suite.
#pragma once

#include <cstdio>
#include <string>

inline std::string runProbe(const std::string& env, const std::string& args = "") {
  const std::string command = "timeout 60 " + env + " '" MXPROBE_PATH "' " + args + " 2>&1; echo \"status $?\"";
  std::string output;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) output.append(buf, n);
    pclose(p);
  }
  return output;
}
