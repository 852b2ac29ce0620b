// The command line of a small program of the package (towermodels, acttower-demo, the example
// engine): a fixed number of words (folders, files), the flags it names, and --help and
// --version, each of which stands alone. Every such program reads its command line here, so
// all of them take, refuse and answer the same command lines in the same words.
#pragma once

#include <string>
#include <vector>

// What a program takes.
struct kivCommandLine {
  const char* program;             // the name its messages begin with, "towermodels"
  const char* usage;               // the text --help prints, which a usage error prints too
  std::string versionLine;         // the line --version prints (actTower_VersionLine)
  std::vector<std::string> flags;  // the options without a value it takes besides, "--beacon"
  size_t wordCount;                // how many words it takes
  const char* wordsExpected;       // those words as a usage error names them, "one folder"
};

// What the command line gave.
struct kivCommandLineGiven {
  std::vector<std::string> words;  // the words, in their order
  std::vector<std::string> flags;  // each flag given, once, in the order first given
};

// Reads argv. Returns -1 when the program is to run, with *given filled. Otherwise the
// status to exit with: 0 once --help (the usage) or --version (the version line) has been
// printed on standard output (-h is --help); 2 for a wrong command line, once standard error holds
// "<program>: <what is wrong>" and the usage. Wrong are an argument that begins with '-' and is
// no flag of the program ("unknown option '--x' (see --help)"; a word cannot begin with '-',
// which is taken for a mistyped option, not for a folder to write into), --help or --version
// beside anything else ("--version takes no other argument"), and another number of words than
// the program takes ("one folder expected").
int kivCommandLine_Read(const kivCommandLine& line, int argc, char** argv, kivCommandLineGiven* given);
