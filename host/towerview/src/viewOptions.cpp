/*
 * Builds the command-line table: towerview's own options first, then towerhost's rows, some with
 * new help text and some refused by name. Each row's callback writes into the ViewOptions it was
 * built with. ParseViewOptions runs the table over argv and then checks screenshot frames against
 * --frames. ViewUsageText builds the same table over a default ViewOptions, so its help text shows
 * the defaults.
 */
#include "viewOptions.h"

#include <algorithm>
#include <climits>

#include "outputFolder.h"
#include "towerPictures.h"

namespace towerview {
namespace {

using Values = std::vector<std::string>;

// towerview's own options, then towerhost's (its --frames and --out with towerview's
// defaults); towerhost's options that have no meaning in a window are refused by name.
std::vector<towerhost::OptionRow> ViewOptionRows(ViewOptions* o) {
  // Each row gives a name, argument names, help text and a callback that returns false and sets *e
  // to refuse its values.
  std::vector<towerhost::OptionRow> rows = {
      {"--screenshot", "FRAME FILE",
       "save the window's picture, panels included, after FRAME is drawn as a PNG file (repeatable); FRAME "
       "'last' is the frame drawn as the window closes",
       [o](const Values& v, std::string* e) {
         long long frame = 0;
         if (v[0] == "last") {
           // The word 'last' becomes the sentinel frame Screenshot::kLast.
           frame = Screenshot::kLast;
         } else if (!towerhost::ParseInt(v[0], 0, INT_MAX, frame)) {
           *e = "--screenshot needs a frame number from 0 or 'last', not '" + v[0] + "'";
           return false;
         }
         if (v[1].empty()) {
           *e = "--screenshot needs a non-empty file name";
           return false;
         }
         // A true result means the name is refused, and *e already holds the reason.
         if (towerhost::RefuseLockFileTarget(v[1], e)) {
           *e = "--screenshot: " + *e + ", not a picture";
           return false;
         }
         // The frame was bounded by INT_MAX, so the cast cannot overflow.
         o->screenshots.push_back({static_cast<int>(frame), v[1]});
         return true;
       }},
      {"--grid", "", "place the towers in a square grid rather than towerhost's row (default: the row)",
       [o](const Values&, std::string*) {
         o->grid = true;
         return true;
       }},
      {"--no-vsync", "", "draw as fast as possible rather than with the display's refresh (default: vsync on)",
       [o](const Values&, std::string*) {
         o->vsync = false;
         return true;
       }},
      {"--msaa", "", "smooth edges with 4x multisampling where the display allows (default: off)",
       [o](const Values&, std::string*) {
         o->msaa = true;
         return true;
       }},
      {"--window", "WxH",
       "the window's first size (default " + std::to_string(o->width) + "x" + std::to_string(o->height) + ")",
       [o](const Values& v, std::string* e) {
         // On failure the parser's message gets the option's name as a prefix.
         if (towerrender::ParseSize(v[0], &o->width, &o->height, e)) return true;
         *e = "--window: " + *e;
         return false;
       }},
  };
  for (towerhost::OptionRow& row : towerhost::HostOptionRows(&o->host)) {
    if (row.name == "--frames") {
      row.help = "quit after N frames (default: run until the window is closed)";
    } else if (row.name == "--towers") {
      row.help = "towers in the scene (default " + std::to_string(o->host.towers) + ")";
    } else if (row.name == "--script") {
      row.help = "console lines, each run at a frame: '@FRAME command'; a line without '@' runs at the frame of "
                 "the line before it (0 at the start)";
    } else if (row.name == "--console" || row.name.rfind("--png", 0) == 0 || row.name == "--size") {
      const std::string name = row.name;
      row.apply = [name](const Values&, std::string* e) {
        *e = name + " is towerhost's; towerview runs its console in the window and saves pictures with --screenshot";
        return false;
      };
      row.listed = false;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

bool ParseViewOptions(int argc, const char* const* argv, ViewOptions* options, std::string* error) {
  if (!towerhost::ParseCommandLine(argc, argv, ViewOptionRows(options), error)) return false;
  for (const Screenshot& shot : options->screenshots) {
    // Only checked when --frames is set. With --frames 10 the frames drawn are 0 to 9, so a
    // screenshot at frame 10 is refused.
    if (options->host.frames > 0 && shot.frame >= options->host.frames) {
      *error = "--screenshot " + std::to_string(shot.frame) + ": --frames " + std::to_string(options->host.frames) +
               " draws frames 0 to " + std::to_string(options->host.frames - 1);
      return false;
    }
  }
  return true;
}

std::string ViewUsageText() {
  ViewOptions defaults;
  return "Usage: towerview [options]\n"
         "Shows the tower scene live in a window, with a camera, the console and the engine's figures.\n"
         "Without a display (DISPLAY or WAYLAND_DISPLAY), run towerhost instead.\n\n"
         "Options (towerhost's --console, --png, --png-every and --size are not towerview's):\n" +
         towerhost::OptionsText(ViewOptionRows(&defaults));
}

}  // namespace towerview
