// Offscreen pictures of the host's scene.
//
// The renderer draws one frame from the model library's draw list (model handle and
// world matrix per entry) and a camera, with OpenGL ES 3 on an EGL context that needs
// no window and no display server. Geometry comes only through a mesh source, which
// the host points at the model library and tests at hand-made meshes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "rxModel.h"
#include "towerImage.h"

namespace towerrender {

// A viewer at `eye` looking at `target`; `up` need not be orthogonal to the view line.
// Right-handed world with y up, the models' own convention.
struct Camera {
  float eye[3] = {0.0f, 10.0f, 30.0f};
  float target[3] = {0.0f, 5.0f, 0.0f};
  float up[3] = {0.0f, 1.0f, 0.0f};
  float fovYDegrees = 45.0f;
  float nearPlane = 0.25f;
  float farPlane = 4000.0f;
};

// Fills the mesh of one model handle; false when the handle has no mesh to draw.
using MeshSource = std::function<bool(void* model, kivQModelMesh& mesh)>;

// The model library's meshes (kivQModel_GetMesh).
MeshSource ModelLibraryMeshes();

struct FrameStats {
  size_t draws = 0;      // draw-list entries drawn
  size_t triangles = 0;  // triangles of the entries drawn
  size_t skipped = 0;    // entries without a usable mesh (no handle, no mesh, bad indices)
};

// Reads width x height pixels of `framebuffer` of the current context into *image, top
// row first.
void ReadFramebuffer(unsigned framebuffer, int width, int height, Image* image);
// The same into `frame`, already of the framebuffer's size, through `bottomUp`, a buffer of
// the frame's size: nothing is allocated, so a picture whose memory was taken beforehand is
// read without a failure between drawing and reading.
void ReadFramebufferInto(unsigned framebuffer, std::vector<uint8_t>& bottomUp, Image* frame);

// Whether `bytes` could be allocated now.
bool HasRoom(size_t bytes);
// Whether there is room for a GL context of the software rasterizer, which crashes rather
// than fails when it runs short while making one or compiling its first shaders; false with
// the reason otherwise. Checked before any context is made, the renderer's own or a window's.
bool HasContextRoom(std::string* error);
// The software rasterizer starts its threads with its first context (one per processor to
// draw, as many for compute shaders, one for its shader cache) and waits for ever on one it
// could not start. Unless LP_NUM_THREADS is set, this starts as many threads at once; where
// they cannot all be started (the limit on the user's processes, ulimit -u), it sets
// LP_NUM_THREADS=0, the rasterizer's own setting for drawing on the calling thread alone, and
// returns what failed and why, for the caller to tell. Empty otherwise. Called before any
// context is made, before other threads read the environment.
std::string FitDriverThreads();

class Renderer {
 public:
  // Makes an offscreen GLES 3 context with a width x height framebuffer (colour and
  // depth, multisampled when the driver allows). Returns null with a message in *error
  // when EGL, a GL context or the framebuffer cannot be had.
  static std::unique_ptr<Renderer> Create(int width, int height, MeshSource meshes,
                                          std::string* error);
  // Draws into the framebuffers of the GL context current on the calling thread, a
  // window's: OpenGL ES 3, or desktop GL 3.3 core with GLSL ES 3.00. The caller keeps the
  // context current whenever it calls this renderer, its destructor included. Null with a
  // message naming the context when it cannot run the renderer.
  static std::unique_ptr<Renderer> CreateForCurrentContext(MeshSource meshes, std::string* error);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  int width() const;
  int height() const;
  // The GL_RENDERER / GL_VERSION strings of the context, for the host's log.
  const std::string& description() const;

  // Draws sky, ground and every entry with a mesh, and reads the frame back into *image
  // (top row first). Throws std::bad_alloc, having drawn nothing, when the memory to draw
  // the frame and hold the picture cannot be had.
  FrameStats Render(std::span<const kivQModelDraw> draws, const Camera& camera, Image* image);
  // Draws the same picture into `framebuffer` of the current context (0: the window), of
  // width x height pixels of `samples` samples each (1 unless multisampled); nothing is read
  // back. Throws std::bad_alloc, having drawn nothing, without room to draw the frame and spare
  // for what the caller then draws into the same frame (its panels) and shows.
  FrameStats RenderToFramebuffer(std::span<const kivQModelDraw> draws, const Camera& camera, unsigned framebuffer,
                                 int width, int height, int samples = 1);

  // Draw lists of at least this many entries are drawn with one instanced call per
  // geometry, their world matrices streamed in one buffer; shorter ones entry by entry.
  static constexpr size_t kDefaultInstancingThreshold = 512;
  void SetInstancingThreshold(size_t draws);

  // Drops every uploaded mesh. A mesh is uploaded once per handle and re-uploaded when the
  // geometry behind a handle changes; a handle that a frame does not draw is dropped after
  // that frame, so the meshes of destroyed models are freed with the next frame. Call this
  // when a scene ends so that new models at addresses of destroyed ones cannot be taken for
  // them.
  void ForgetMeshes();
  // The meshes uploaded now: by handle, and the instanced draws' by geometry.
  size_t cachedMeshCount() const;

 private:
  struct State;
  explicit Renderer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace towerrender
