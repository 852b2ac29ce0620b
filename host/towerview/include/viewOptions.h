// towerview's command line: its own options, then towerhost's (options.h) for the rest.
#pragma once

#include <string>
#include <vector>

#include "options.h"

namespace towerview {

struct Screenshot {
  static constexpr int kLast = -1;  // FRAME "last": the frame drawn as the window closes
  int frame;
  std::string file;
};

struct ViewOptions {
  // towerhost's options; --frames 0 (the default here) runs until the window is closed,
  // and --out defaults to towerview-out.
  ViewOptions() {
    host.frames = 0;
    host.out = "towerview-out";
  }
  towerhost::HostOptions host;
  std::vector<Screenshot> screenshots;  // --screenshot FRAME|last FILE, any number of them
  bool grid = false;                     // --grid: the towers in a square grid, not a row
  bool vsync = true;                     // --no-vsync turns it off
  bool msaa = false;                     // --msaa: a 4x multisampled window
  int width = 1280;                      // --window WxH
  int height = 720;
};

// The camera path of towerhost's default scene is this many frames long.
inline constexpr int kPathFrames = 240;

// False with a one-line reason for an unknown option, a missing or malformed value, or
// an option of towerhost's that has no meaning in a window (--console, --png and its kin).
bool ParseViewOptions(int argc, const char* const* argv, ViewOptions* options, std::string* error);
std::string ViewUsageText();

}  // namespace towerview
