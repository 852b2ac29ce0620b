// The run's figures, which towerview prints as its last line before the settings: the frame
// time, the processor time and the plug-in's calls, the draws and triangles, as means over the
// frames it times. The first frame uploads the meshes and a frame's time ends as the next one
// starts, so of N frames drawn, frames 1 to N-2 are timed, and every figure is of those.
#pragma once

#include <cstddef>
#include <string>

namespace towerview {

struct RunFigures {
  int timed = 0;  // the frames added
  double frameMs = 0, cpuMs = 0, stepMs = 0;
  size_t draws = 0, triangles = 0;

  // One timed frame: its wall-clock and processor time, its scene step (the plug-in's calls),
  // its draws and triangles.
  void Add(double frame, double cpu, double step, size_t frameDraws, size_t frameTriangles);
  // The line, for `drawn` frames of `towers` actors called `noun` ("tower") in a window of
  // width x height: "towerview: 200 frames of 4 towers at 1280x720, frames 1 to 198 timed: ...",
  // or, with no frame timed, "towerview: 2 frames of 4 towers at 1280x720, too few to time: ...".
  std::string Summary(int drawn, size_t towers, const char* noun, int width, int height) const;
};

}  // namespace towerview
