// towerview's panels (console, towers, settings, frame, math) over the scene, and the
// state they share with the window's loop.
#pragma once

#include <array>
#include <string>

#include "console.h"
#include "scene.h"
#include "towerRender.h"
#include "viewCamera.h"
#include "viewConsole.h"

namespace towerview {

// The last seconds of frames, for the frame panel's plot.
struct FrameHistory {
  static constexpr size_t kFrames = 300;
  std::array<float, kFrames> framesPerSecond{};
  size_t next = 0;
  size_t count = 0;
  void Add(float fps);
};

struct ViewState {
  towerhost::Scene* scene = nullptr;
  towerhost::Console* console = nullptr;
  ConsoleLog log;
  unsigned logShown = 0;   // the log's generation the console panel last scrolled to
  History history;
  // The console line being typed: room for one byte more than a line may have, so that a
  // longer one is refused whole rather than cut to fit.
  char input[towerhost::LineReader::kMaxLine + 2] = "";
  OrbitCamera camera;
  bool pathMode = false;   // the camera flies towerhost's path
  int pathTowers = 1;      // the path's length in towers, as towerhost's scene has it
  float pathFrame = 0.0f;  // where on the path, advanced by the time scale
  int selected = -1;       // tower id, or -1
  bool paused = false;
  bool stepOnce = false;   // with paused: advance one frame
  float timeScale = 1.0f;
  int spawnCount = 100;
  bool vsync = true;
  bool vsyncChanged = false;
  bool quit = false;       // a console line ended the session
  int errors = 0;          // the panels' failed requests, counted as the console's failed lines
  bool focusConsole = true;  // give the console's input the keyboard on the next frame

  // The frame's figures.
  double stepMs = 0.0;     // the scene's step: the plug-in's calls for every tower
  double frameMs = 0.0;
  towerrender::FrameStats stats;
  size_t instancedFrom = towerrender::Renderer::kDefaultInstancingThreshold;
  FrameHistory fps;
  std::string renderer;    // the context's GL_VERSION | GL_RENDERER
  std::string routines;    // the math library's selection line(s)
};

// Draws every panel for this frame (between ImGui::NewFrame and ImGui::Render).
void DrawPanels(ViewState& state, int width, int height);


}  // namespace towerview
