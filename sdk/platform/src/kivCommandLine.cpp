/*
 * Splits a program's arguments into words and options listed in `line.flags`, keeping each option
 * once, and answers --help or --version only when it is the sole argument. Returns 2 after a usage
 * message, 0 after printing help or version, or -1 when the program should go on.
 */
#include "kivCommandLine.h"

#include <algorithm>
#include <cstdio>

namespace {

int UsageError(const kivCommandLine& line, const std::string& what) {
  // Flushes pending standard output so the message does not come out before text printed earlier.
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n%s", line.program, what.c_str(), line.usage);
  return 2;
}

}  // namespace

int kivCommandLine_Read(const kivCommandLine& line, int argc, char** argv, kivCommandLineGiven* given) {
  given->words.clear();
  given->flags.clear();
  for (int i = 1; i < argc; ++i) {
    // -h is --help, as most programs take it.
    const std::string arg = std::string(argv[i]) == "-h" ? "--help" : argv[i];
    if (arg == "--help" || arg == "--version") {
      if (argc != 2) return UsageError(line, arg + " takes no other argument");
      std::fputs(arg == "--help" ? line.usage : (line.versionLine + "\n").c_str(), stdout);
      return 0;
    }
    if (arg.starts_with("-")) {
      if (std::find(line.flags.begin(), line.flags.end(), arg) == line.flags.end())
        return UsageError(line, "unknown option '" + arg + "' (see --help)");
      if (std::find(given->flags.begin(), given->flags.end(), arg) == given->flags.end()) given->flags.push_back(arg);
      continue;
    }
    given->words.push_back(arg);
  }
  // Counted only after the loop, so with a wordCount of 2 and one word, every option is still
  // checked first.
  if (given->words.size() != line.wordCount) return UsageError(line, std::string(line.wordsExpected) + " expected");
  return -1;
}
