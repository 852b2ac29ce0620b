#include "viewOptions.h"

#include <climits>

#include "outputFolder.h"
#include "towerPictures.h"

namespace towerview {

bool ParseViewOptions(int argc, const char* const* argv, ViewOptions* options, std::string* error) {
  options->host.frames = 0;
  options->host.out = "towerview-out";
  std::vector<const char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--screenshot") {
      long long frame = 0;
      if (i + 2 >= argc) {
        *error = "--screenshot needs a frame and a file: --screenshot FRAME FILE";
        return false;
      }
      if (std::string(argv[i + 1]) == "last") {
        frame = Screenshot::kLast;
      } else if (!towerhost::ParseInt(argv[i + 1], 0, INT_MAX, frame)) {
        *error = std::string("--screenshot needs a frame number from 0 or 'last', not '") + argv[i + 1] + "'";
        return false;
      }
      if (argv[i + 2][0] == '\0') {
        *error = "--screenshot needs a non-empty file name";
        return false;
      }
      if (towerhost::RefuseLockFileTarget(argv[i + 2], error)) {
        *error = "--screenshot: " + *error + ", not a picture";
        return false;
      }
      options->screenshots.push_back({static_cast<int>(frame), argv[i + 2]});
      i += 2;
    } else if (arg == "--grid") {
      options->grid = true;
    } else if (arg == "--no-vsync") {
      options->vsync = false;
    } else if (arg == "--msaa") {
      options->msaa = true;
    } else if (arg == "--window") {
      if (i + 1 >= argc) {
        *error = "--window needs a value WxH";
        return false;
      }
      if (!towerrender::ParseSize(argv[++i], &options->width, &options->height, error)) {
        *error = "--window: " + *error;
        return false;
      }
    } else if (arg == "--console" || arg.rfind("--png", 0) == 0 || arg.rfind("--size", 0) == 0) {
      *error = arg + " is towerhost's; towerview runs its console in the window and saves pictures with --screenshot";
      return false;
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (!towerhost::ParseOptions(static_cast<int>(rest.size()), rest.data(), &options->host, error)) return false;
  for (const Screenshot& shot : options->screenshots) {
    if (options->host.frames > 0 && shot.frame >= options->host.frames) {
      *error = "--screenshot " + std::to_string(shot.frame) + ": --frames " + std::to_string(options->host.frames) +
               " draws frames 0 to " + std::to_string(options->host.frames - 1);
      return false;
    }
  }
  return true;
}

std::string ViewUsageText() {
  std::string text =
      "Usage: towerview [options]\n"
      "Shows the tower scene live in a window, with a camera, the console and the engine's figures.\n"
      "Without a display (DISPLAY or WAYLAND_DISPLAY), run towerhost instead.\n\n"
      "towerview's options:\n"
      "  --screenshot FRAME FILE  save the window's picture at FRAME as a PNG file (repeatable); FRAME\n"
      "                   'last' is the frame drawn as the window closes (closed, quit or --frames)\n"
      "  --grid           place the --towers towers in a square grid rather than towerhost's row\n"
      "  --no-vsync       draw as fast as possible rather than with the display's refresh\n"
      "  --msaa           smooth edges with 4x multisampling where the display allows (off by\n"
      "                   default: it costs as much again on a software rasterizer)\n"
      "  --window WxH     the window's first size (default 1280x720)\n"
      "  --frames N       quit after N frames (default: run until the window is closed)\n"
      "  --script FILE    console lines, each run at a frame: '@FRAME command'; a line without\n"
      "                   '@' runs at the frame of the line before it (0 at the start)\n"
      "  --out DIR        settings, backup and save files (default towerview-out)\n\n"
      "towerhost's options apply too (--console, --png, --png-every and --size excepted):\n";
  const std::string host = towerhost::UsageText("towerview");
  const size_t options = host.find("Options:\n");
  text += options == std::string::npos ? host : host.substr(options + 9);
  return text;
}

}  // namespace towerview
