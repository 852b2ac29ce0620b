/*
 * Reads a console script from a file descriptor into ScriptLine records, each holding the frame it
 * runs on, its text and its line number. A line starting with '@' sets the current frame, which
 * later lines keep until the next '@'. Empty and '#' lines are dropped. On any error, lines is
 * left as it was and error names the file and line.
 */
#include "viewScript.h"

#include <climits>

#include "console.h"
#include "options.h"

namespace towerview {
namespace {

// What separates the words of a console line, a CR of a CRLF line break included.
constexpr char kBlanks[] = " \t\r\v\f";

}  // namespace

bool ReadScript(int fd, const std::string& name, std::vector<ScriptLine>* lines, std::string* error) {
  towerhost::LineReader reader(fd, name);
  std::vector<ScriptLine> read;
  int frame = 0;
  std::string line;
  for (int number = 1;; ++number) {
    const auto got = reader.Next(&line, error);
    if (got == towerhost::LineReader::Got::End) break;
    if (got == towerhost::LineReader::Got::Error) return false;
    const std::string where = "'" + name + "' line " + std::to_string(number) + ": ";
    if (got == towerhost::LineReader::Got::TooLong) {
      *error = where + "longer than " + std::to_string(towerhost::LineReader::kMaxLine) + " bytes";
      return false;
    }
    if (line.find('\0') != std::string::npos) {
      *error = where + "holds a NUL byte";
      return false;
    }
    if (!line.empty() && line[0] == '@') {
      const size_t end = line.find_first_of(kBlanks);
      // With "@12 say hi", end is the blank after "12", so numberText is "12" and the command kept
      // is "say hi".
      const std::string numberText = line.substr(1, end == std::string::npos ? std::string::npos : end - 1);
      long long at = 0;
      if (!towerhost::ParseInt(numberText, 0, INT_MAX, at)) {
        *error = where + "'@" + numberText + "' is not a frame number";
        return false;
      }
      // Frames may repeat but not go back: "@5" followed by "@3" fails.
      if (at < frame) {
        *error = where + "frame " + numberText + " comes before frame " + std::to_string(frame) + " of the line before";
        return false;
      }
      frame = static_cast<int>(at);
      const size_t rest = end == std::string::npos ? std::string::npos : line.find_first_not_of(kBlanks, end);
      line = rest == std::string::npos ? std::string() : line.substr(rest);
    }
    // Tested after the '@' prefix is removed, so "@5 # note" only moves the frame to 5.
    if (line.empty() || line[0] == '#') continue;
    read.push_back({frame, line, number});
  }
  *lines = std::move(read);
  return true;
}

}  // namespace towerview
