// towerview's script: console lines, each run at a frame.
//
//   @120 LOD_range 1     runs "LOD_range 1" before frame 120 is drawn
//   spawn 0 0 50         no '@': at the frame of the line before (0 at the start)
//   @200                 only moves the frame on
// Empty lines and lines starting with '#' are skipped. Frames never go back.
#pragma once

#include <string>
#include <vector>

namespace towerview {

struct ScriptLine {
  int frame;
  std::string text;
  int number;  // line number in the file, from 1
};

// Reads the whole script from `fd` (named `name` in messages). False with a reason naming
// the file and the line for a malformed frame, a frame before the one of the line before,
// a line with a NUL byte or one too long, or a read error; nothing is run then.
bool ReadScript(int fd, const std::string& name, std::vector<ScriptLine>* lines, std::string* error);

}  // namespace towerview
