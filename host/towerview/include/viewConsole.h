// The console panel's side of towerhost's console: lines run through the same Console
// (the same command table), and what a line prints is shown in the panel as well as on
// standard output.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "console.h"

namespace towerview {

struct LogLine {
  std::string text;
  bool urgent;  // the engine's urgent console or a failed line: shown in red
};

class ConsoleLog {
 public:
  // Keeps the newest kMaxLines lines, so a long session cannot grow the viewer.
  static constexpr size_t kMaxLines = 5000;
  // Adds the text's lines; an "error: " line counts as urgent.
  void Add(const std::string& text, bool urgent);
  const std::deque<LogLine>& Lines() const { return lines_; }
  // Bumped by every Add, so the panel knows to scroll to the newest line.
  unsigned Generation() const { return generation_; }

 private:
  std::deque<LogLine> lines_;
  unsigned generation_ = 0;
};

// Runs one console line, echoed after "> ", with its standard output captured into the
// log and passed on to standard output. False when the line ends the session (quit). When
// the output cannot be captured, the line runs uncaptured and the log says why.
bool RunConsoleLine(towerhost::Console& console, const std::string& line, ConsoleLog* log);

// A line typed into the console panel, kept for the arrow keys.
class History {
 public:
  void Add(const std::string& line);
  // Up (older) and down (newer); the text to show, empty past the newest.
  std::string Older();
  std::string Newer();

 private:
  std::vector<std::string> lines_;
  size_t position_ = 0;  // lines_.size(): the fresh line being typed
};

}  // namespace towerview
