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
#include "viewLayout.h"

namespace towerview {

// Where a panel stands: its distance from its corner (PanelSpot), moved when the user drags
// it, and what it was last frame, to tell a drag from the window's resizing.
struct PanelPlace {
  bool placed = false;
  float dx = 0, dy = 0;
  float x = 0, y = 0;           // its place last frame
  int windowW = 0, windowH = 0;  // the window's size last frame
};

// The most frames the keys wait for the console to take the keyboard.
inline constexpr int kConsoleOpening = 10;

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
  // Give the console's input the keyboard on the next frame: a click on it or the ` key does;
  // until then the keys are the camera's.
  bool focusConsole = false;
  // Frames in which the keys wait for the console that the ` key opens (or that ran a line),
  // until it has the keyboard; and whether the ` that key types is still to be dropped.
  int consoleOpening = 0;
  bool dropOpener = false;
  // The ` key, pressed while the console has the keyboard, gives the keys back to the camera
  // on the next frame.
  bool releaseConsole = false;
  bool consoleTyping = false;  // the console's line took the keys in the last frame
  int frameDrawn = 0;      // the frame the window shows
  PanelPlace framePlace, mathPlace, towersPlace, settingsPlace, consolePlace;
  // What an actor measures, from the first view on: its height, and how far its box reaches
  // from its position; and the box the far plane keeps in the view.
  float actorHeight = 10.0f;
  float actorReach = 10.0f;
  Vec3 sceneLo{}, sceneHi{};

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
