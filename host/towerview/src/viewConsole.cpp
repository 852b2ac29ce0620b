/*
 * Runs console lines with their standard output captured into the window's log. RunConsoleLine
 * echoes the line, redirects standard output into an anonymous memory file through StdoutCapture
 * while towerhost's Console executes it, then writes the captured text to the real standard output
 * and into ConsoleLog. ConsoleLog keeps a bounded list of lines, each marked urgent or not, plus a
 * generation counter that changes on every Add. History keeps typed lines for recall with a
 * cursor.
 */
#include "viewConsole.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace towerview {

void ConsoleLog::Add(const std::string& text, bool urgent) {
  size_t start = 0;
  // The text is split at newlines. A trailing empty piece is dropped, so "a\nb\n" gives two lines
  // and "" gives none, while "a\n\nb" keeps its empty middle line.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!(line.empty() && end == text.size())) {
      // Lines beginning "error: " are marked urgent even when the caller did not ask.
      const bool failed = line.rfind("error: ", 0) == 0;
      lines_.push_back({std::move(line), urgent || failed});
      if (lines_.size() > kMaxLines) lines_.pop_front();
    }
    start = end + 1;
  }
  // The generation advances on every call, even one that adds no line.
  ++generation_;
}

namespace {

// Standard output goes into an anonymous file while a line runs; the file, unlike a pipe,
// takes any amount without a reader.
class StdoutCapture {
 public:
  bool Start(std::string* error) {
    // Flushing first sends text already buffered to the real output rather than into the capture.
    std::fflush(stdout);
    file_ = ::memfd_create("towerview-console", MFD_CLOEXEC);
    if (file_ < 0) {
      *error = std::string("memfd_create: ") + std::strerror(errno);
      return false;
    }
    saved_ = ::dup(STDOUT_FILENO);
    if (saved_ < 0 || ::dup2(file_, STDOUT_FILENO) < 0) {
      *error = std::string("redirecting standard output: ") + std::strerror(errno);
      // Stop undoes whichever of the two steps succeeded.
      Stop();
      return false;
    }
    return true;
  }
  // Restores standard output and returns what was written meanwhile.
  std::string Stop() {
    std::string text;
    // The flush lands the line's buffered stdio output in the file before the descriptor is
    // restored.
    std::fflush(stdout);
    if (saved_ >= 0) {
      ::dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
      saved_ = -1;
    }
    if (file_ >= 0) {
      char buffer[65536];
      ::lseek(file_, 0, SEEK_SET);
      for (ssize_t n; (n = ::read(file_, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
      ::close(file_);
      file_ = -1;
    }
    return text;
  }
  // If Execute throws, the destructor still restores standard output.
  ~StdoutCapture() { Stop(); }

 private:
  int file_ = -1;
  int saved_ = -1;
};

}  // namespace

bool RunConsoleLine(towerhost::Console& console, const std::string& line, ConsoleLog* log) {
  // Echoed as towerhost's console echoes a line: control bytes escaped.
  const std::string shown = towerhost::Console::Visible(line);
  std::printf("> %s\n", shown.c_str());
  log->Add("> " + shown, false);
  StdoutCapture capture;
  std::string error;
  if (!capture.Start(&error)) {
    log->Add("the line's output goes to standard output only: " + error, true);
    // Without capture the line still runs, but its output misses the log.
    return console.Execute(line);
  }
  const bool goOn = console.Execute(line);
  const std::string output = capture.Stop();
  std::fwrite(output.data(), 1, output.size(), stdout);
  log->Add(output, false);
  // The caller treats false as a request to quit.
  return goOn;
}

void History::Add(const std::string& line) {
  // Empty lines and repeats of the newest one are not stored. The cursor is reset past the newest
  // line, so the first Older returns it.
  if (!line.empty() && (lines_.empty() || lines_.back() != line)) lines_.push_back(line);
  position_ = lines_.size();
}

std::string History::Older() {
  if (position_ > 0) --position_;
  // Older stays on the oldest entry once reached.
  return position_ < lines_.size() ? lines_[position_] : std::string();
}

std::string History::Newer() {
  if (position_ < lines_.size()) ++position_;
  // Moving past the newest entry returns an empty string, which clears the input.
  return position_ < lines_.size() ? lines_[position_] : std::string();
}

}  // namespace towerview
