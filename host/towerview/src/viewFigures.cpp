/*
 * RunFigures adds up the times and counts of each timed frame. Summary divides the totals by the
 * number of frames for a one-line report of averages, rate and per-actor plug-in cost.
 */
#include "viewFigures.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "scene.h"

namespace towerview {

void RunFigures::Add(double frame, double cpu, double step, size_t frameDraws, size_t frameTriangles) {
  // Each call counts one timed frame.
  ++timed;
  frameMs += frame;
  cpuMs += cpu;
  stepMs += step;
  draws += frameDraws;
  triangles += frameTriangles;
}

std::string RunFigures::Summary(int drawn, size_t towers, const char* noun, int width, int height) const {
  std::string message = "towerview: " + towerhost::Counted(static_cast<size_t>(std::max(drawn, 0)), "frame") +
                        " of " + towerhost::Counted(towers, noun) + " at " + std::to_string(width) + "x" +
                        std::to_string(height);
  // With no timed frames nothing is averaged, which also avoids dividing by zero.
  if (timed == 0) {
    message += ", too few to time: a run of N frames times frames 1 to N-2 (the first uploads the models, the last "
               "is not timed)";
    return message;
  }
  const double n = timed;
  // Treated as at least 1, so an empty scene does not divide by zero.
  const double perTower = static_cast<double>(std::max<size_t>(towers, 1));
  char figures[512];
  // With 100 frames totalling 500 ms this gives 5.00 ms a frame and 200.0 per second. The article
  // is "an" when the noun begins with a lowercase vowel.
  std::snprintf(figures, sizeof figures,
                "%.2f ms a frame (%.1f per second, %.2f ms of processor time), plug-in calls %.3f ms a frame (%.2f us %s "
                "%s), %.0f draws and %.0f triangles a frame",
                frameMs / n, frameMs > 0 ? 1000.0 * n / frameMs : 0.0, cpuMs / n, stepMs / n,
                1000.0 * stepMs / n / perTower, std::strchr("aeiou", noun[0]) != nullptr ? "an" : "a", noun, static_cast<double>(draws) / n, static_cast<double>(triangles) / n);
  message += ", frames 1 to " + std::to_string(timed) + " timed: " + figures;
  return message;
}

}  // namespace towerview
