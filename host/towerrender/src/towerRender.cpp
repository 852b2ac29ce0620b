// The renderer: an offscreen GLES 3 context and framebuffer, the mesh cache, and a frame.
#include "towerRender.h"

#include <GLES3/gl3.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "towerCamera.h"
#include "towerEgl.h"
#include "towerGpuMesh.h"
#include "towerInstances.h"
#include "towerShaders.h"

namespace towerrender {
namespace {

constexpr int kMaxSize = 8192;
constexpr int kWantedSamples = 4;
// The software driver takes about 630 MB of address space for a context on two cores (more
// with more cores), and below that it crashes in the context or its first shaders instead
// of failing: a context is made only with this much free.
constexpr size_t kContextRoom = size_t{1} << 30;
// What the software driver may take of its own while it draws a frame, beside the frame's
// buffers: a shader variant compiled on first use (a new state, the instanced path), its
// bins and its vertex stages. It does not survive an allocation that fails there, so a frame
// is drawn only with this much free (measured under address limits, docs/towerview.md).
constexpr size_t kDrawRoom = size_t{128} << 20;

// Throws std::bad_alloc, before anything is drawn, unless a frame of `pixels` pixels of
// `samples` samples each can be drawn with room to spare: as much again as its pixels, and
// kDrawRoom.
void CheckDrawRoom(size_t pixels, size_t samples) {
  if (!HasRoom(pixels * 4 * std::max<size_t>(samples, 1) + kDrawRoom)) throw std::bad_alloc();
}

}  // namespace

bool HasRoom(size_t bytes) {
  // Through a volatile pointer, so that the compiler can neither drop the request nor
  // assume it succeeds.
  void* volatile block = std::malloc(bytes);
  const bool had = block != nullptr;
  std::free(block);
  return had;
}

bool HasContextRoom(std::string* error) {
  if (HasRoom(kContextRoom)) return true;
  *error = "not enough memory for a rendering context (" + std::to_string(kContextRoom >> 20) +
           " MB of address space must be free)";
  return false;
}

std::string FitDriverThreads() {
  if (std::getenv("LP_NUM_THREADS") != nullptr) return {};
  const long processors = std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L);
  const size_t wanted = 2 * static_cast<size_t>(processors) + 1;
  // Each waits on the gate until all have been tried: the limit counts them together.
  int gate[2];
  if (::pipe2(gate, O_CLOEXEC) != 0) return {};  // nothing can be tried: left to the driver
  std::vector<pthread_t> started;
  started.reserve(wanted);
  int failed = 0;
  for (size_t i = 0; i < wanted && failed == 0; ++i) {
    pthread_t thread;
    failed = pthread_create(
        &thread, nullptr,
        [](void* fd) -> void* {
          char byte;
          while (::read(*static_cast<int*>(fd), &byte, 1) < 0 && errno == EINTR) {
          }
          return nullptr;
        },
        &gate[0]);
    if (failed == 0) started.push_back(thread);
  }
  ::close(gate[1]);
  for (const pthread_t thread : started) pthread_join(thread, nullptr);
  ::close(gate[0]);
  if (failed == 0) return {};
  setenv("LP_NUM_THREADS", "0", 1);
  return "only " + std::to_string(started.size()) + " of the software rasterizer's " + std::to_string(wanted) +
         " threads could be started (" + std::strerror(failed) +
         "; the limit on the user's processes, ulimit -u?): it draws without threads of its own (LP_NUM_THREADS=0)";
}

struct Renderer::State {
  int width = 0;
  int height = 0;
  MeshSource meshes;
  std::string description;

  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;  // a 1x1 pbuffer only when surfaceless contexts are missing

  // Drawing goes to drawFbo; when it is multisampled it is resolved into readFbo.
  GLuint drawFbo = 0, readFbo = 0;
  GLuint renderbuffers[3] = {0, 0, 0};
  GLint samples = 0;

  GLuint backgroundProgram = 0, meshProgram = 0;
  GLuint emptyVao = 0;
  GLint bgEye = -1, bgRight = -1, bgUp = -1, bgForward = -1, bgTanHalf = -1;
  GLint uWorld = -1, uViewProj = -1, uColor = -1, uLightDir = -1;

  // The meshes of the last frame's draw list, by model handle. A handle that a frame does
  // not draw is dropped after it: its model may be gone, and a session that makes and
  // destroys models without end must not keep their meshes.
  struct CachedMesh {
    GpuMesh mesh;
    uint64_t frame = 0;  // the last frame that drew it
  };
  std::unordered_map<void*, CachedMesh> cache;
  uint64_t frames = 0;
  // Draw lists of at least instancingThreshold entries are drawn geometry by geometry.
  InstancedDraws instanced;
  size_t instancingThreshold = kDefaultInstancingThreshold;
  // Drawing into the framebuffers of a context that the caller made and keeps current (a
  // window's), rather than into an EGL context of its own.
  bool window = false;

  bool MakeCurrent() const { return window || eglMakeCurrent(display, surface, surface, context) == EGL_TRUE; }

  bool InitEgl(std::string* error) {
    display = AcquireDisplay(error);
    if (display == EGL_NO_DISPLAY) return false;
    if (!eglBindAPI(EGL_OPENGL_ES_API)) {
      *error = EglFailure("eglBindAPI(EGL_OPENGL_ES_API)");
      return false;
    }
    const bool surfaceless = HasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
    const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_SURFACE_TYPE,
                                    surfaceless ? 0 : EGL_PBUFFER_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                                    EGL_BLUE_SIZE, 8, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configCount = 0;
    if (!eglChooseConfig(display, configAttribs, &config, 1, &configCount) || configCount < 1) {
      *error = "EGL has no configuration for OpenGL ES 3 (" + std::string(EglErrorName(eglGetError())) + ")";
      return false;
    }
    if (!HasContextRoom(error)) return false;
    const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
    context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
    if (context == EGL_NO_CONTEXT) {
      *error = EglFailure("eglCreateContext for OpenGL ES 3.0");
      return false;
    }
    if (!surfaceless) {
      const EGLint pbufferAttribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
      surface = eglCreatePbufferSurface(display, config, pbufferAttribs);
      if (surface == EGL_NO_SURFACE) {
        *error = EglFailure("eglCreatePbufferSurface");
        return false;
      }
    }
    if (!MakeCurrent()) {
      *error = EglFailure("eglMakeCurrent");
      return false;
    }
    return true;
  }

  bool InitFramebuffers(std::string* error) {
    GLint maxSize = 0, maxSamples = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    if (width > maxSize || height > maxSize) {
      *error = "the frame size " + std::to_string(width) + "x" + std::to_string(height) +
               " exceeds the driver's limit of " + std::to_string(maxSize);
      return false;
    }
    samples = std::min(kWantedSamples, maxSamples);
    if (samples < 2) samples = 0;

    while (glGetError() != GL_NO_ERROR) {
    }
    // Storage the driver cannot allocate leaves a renderbuffer without any, and so an
    // incomplete framebuffer, which would hide the reason: the driver says GL_OUT_OF_MEMORY,
    // or (the software one) just leaves the renderbuffer 0 pixels wide.
    bool stored = true;
    auto store = [&](GLuint renderbuffer, GLsizei bufferSamples, GLenum format) {
      glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
      glRenderbufferStorageMultisample(GL_RENDERBUFFER, bufferSamples, format, width, height);
      GLint storedWidth = 0;
      glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &storedWidth);
      stored = stored && storedWidth == width && glGetError() != GL_OUT_OF_MEMORY;
    };
    glGenRenderbuffers(3, renderbuffers);
    store(renderbuffers[0], samples, GL_RGBA8);
    store(renderbuffers[1], samples, GL_DEPTH_COMPONENT24);
    if (samples > 0) store(renderbuffers[2], 0, GL_RGBA8);
    if (!stored) {
      const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
      const size_t bytes = pixels * 8 * std::max<size_t>(static_cast<size_t>(samples), 1) + (samples > 0 ? pixels * 4 : 0);
      *error = "out of memory for the " + std::to_string(width) + "x" + std::to_string(height) + " framebuffers (" +
               std::to_string(bytes >> 20) + " MB)";
      return false;
    }
    glGenFramebuffers(1, &drawFbo);
    glBindFramebuffer(GL_FRAMEBUFFER, drawFbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffers[0]);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, renderbuffers[1]);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      *error = "the offscreen framebuffer is incomplete";
      return false;
    }
    readFbo = drawFbo;
    if (samples > 0) {
      glGenFramebuffers(1, &readFbo);
      glBindFramebuffer(GL_FRAMEBUFFER, readFbo);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffers[2]);
      if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        *error = "the offscreen resolve framebuffer is incomplete";
        return false;
      }
    }
    return true;
  }

  bool InitPrograms(std::string* error) {
    backgroundProgram = LinkProgram(kBackgroundVs, kBackgroundFs, error);
    if (!backgroundProgram) return false;
    meshProgram = LinkProgram(kMeshVs, kMeshFs, error);
    if (!meshProgram) return false;
    bgEye = glGetUniformLocation(backgroundProgram, "u_eye");
    bgRight = glGetUniformLocation(backgroundProgram, "u_right");
    bgUp = glGetUniformLocation(backgroundProgram, "u_up");
    bgForward = glGetUniformLocation(backgroundProgram, "u_forward");
    bgTanHalf = glGetUniformLocation(backgroundProgram, "u_tanHalf");
    uWorld = glGetUniformLocation(meshProgram, "u_world");
    uViewProj = glGetUniformLocation(meshProgram, "u_viewProj");
    uColor = glGetUniformLocation(meshProgram, "u_color");
    uLightDir = glGetUniformLocation(meshProgram, "u_lightDir");
    glGenVertexArrays(1, &emptyVao);
    return instanced.Init(error);
  }

  // The cached mesh of a handle, uploaded now if it is new or its geometry changed.
  const GpuMesh* MeshFor(void* model, kivQModelMesh& mesh) {
    if (!model || !meshes || !meshes(model, mesh)) return nullptr;
    auto it = cache.find(model);
    if (it != cache.end() && !it->second.mesh.SameSource(mesh)) {
      it->second.mesh.Release();
      cache.erase(it);
      it = cache.end();
    }
    if (it == cache.end()) it = cache.emplace(model, CachedMesh{Upload(mesh), frames}).first;
    it->second.frame = frames;
    return it->second.mesh.usable ? &it->second.mesh : nullptr;
  }

  // Releases the meshes the frame just drawn did not use.
  void ForgetUnused() {
    for (auto it = cache.begin(); it != cache.end();) {
      if (it->second.frame == frames) {
        ++it;
        continue;
      }
      it->second.mesh.Release();
      it = cache.erase(it);
    }
  }

  void DrawMesh(const GpuMesh& g, const kivQModelMesh& mesh, const kivQModelDraw& draw) {
    if (g.triangleCount == 0) return;
    glUniformMatrix4fv(uWorld, 1, GL_FALSE, draw.world);
    glUniform4fv(uColor, 1, mesh.color);
    glBindVertexArray(g.vao);
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(static_cast<size_t>(g.triangleCount) * 3), GL_UNSIGNED_INT,
                   nullptr);
  }

  void ForgetAll() {
    for (auto& [model, cached] : cache) cached.mesh.Release();
    cache.clear();
    instanced.ForgetMeshes();
  }

  // Everything this renderer made in its context (the framebuffer names are 0 for a window).
  void ReleaseGl() {
    ForgetAll();
    instanced.Release();
    glDeleteVertexArrays(1, &emptyVao);
    glDeleteProgram(backgroundProgram);
    glDeleteProgram(meshProgram);
    if (readFbo != drawFbo) glDeleteFramebuffers(1, &readFbo);
    glDeleteFramebuffers(1, &drawFbo);
    glDeleteRenderbuffers(3, renderbuffers);
  }

  FrameStats DrawScene(std::span<const kivQModelDraw> draws, const Camera& camera, GLuint framebuffer, int w, int h);

  void Destroy() {
    if (window) {
      ReleaseGl();
      window = false;
      return;
    }
    if (display == EGL_NO_DISPLAY) return;
    if (context != EGL_NO_CONTEXT && MakeCurrent()) ReleaseGl();
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
    if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
    display = EGL_NO_DISPLAY;
  }
};

FrameStats Renderer::State::DrawScene(std::span<const kivQModelDraw> draws, const Camera& camera, GLuint framebuffer,
                                      int w, int h) {
  FrameStats stats;
  const ViewBasis basis = MakeBasis(camera);
  const float aspect = static_cast<float>(w) / static_cast<float>(h);
  const float fov = std::clamp(camera.fovYDegrees, 1.0f, 170.0f);
  const float tanHalfY = std::tan(fov * 3.14159265f / 360.0f);
  const float nearPlane = std::max(camera.nearPlane, 1e-4f);
  const float farPlane = std::max(camera.farPlane, nearPlane * 2.0f);
  alignas(16) const MXMATRIX viewProj = ViewProjection(basis, tanHalfY, aspect, nearPlane, farPlane);

  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glViewport(0, 0, w, h);
  glDisable(GL_BLEND);
  glDisable(GL_CULL_FACE);
  glDisable(GL_SCISSOR_TEST);

  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glDepthMask(GL_TRUE);
  glClearDepthf(1.0f);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  const Vec3 light = rxvector::Normalized(Vec3{-0.45f, 0.80f, 0.40f}, Vec3{0, 1, 0});
  if (draws.size() >= instancingThreshold) {
    stats = instanced.Draw(draws, meshes, &viewProj.m[0][0], &light.x);
  } else {
    glUseProgram(meshProgram);
    glUniformMatrix4fv(uViewProj, 1, GL_FALSE, &viewProj.m[0][0]);
    glUniform3f(uLightDir, light.x, light.y, light.z);
    for (const kivQModelDraw& draw : draws) {
      kivQModelMesh mesh{};
      const GpuMesh* g = MeshFor(draw.model, mesh);
      if (!g) {
        ++stats.skipped;
        continue;
      }
      DrawMesh(*g, mesh, draw);
      ++stats.draws;
      stats.triangles += g->triangleCount;
    }
  }
  // The sky and ground last, at the far plane: only the pixels no model covers run their
  // shader.
  glDepthFunc(GL_LEQUAL);
  glDepthMask(GL_FALSE);
  glUseProgram(backgroundProgram);
  glUniform3f(bgEye, basis.eye.x, basis.eye.y, basis.eye.z);
  glUniform3f(bgRight, basis.right.x, basis.right.y, basis.right.z);
  glUniform3f(bgUp, basis.up.x, basis.up.y, basis.up.z);
  glUniform3f(bgForward, basis.forward.x, basis.forward.y, basis.forward.z);
  glUniform2f(bgTanHalf, tanHalfY * aspect, tanHalfY);
  glBindVertexArray(emptyVao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glDepthFunc(GL_LESS);
  glDepthMask(GL_TRUE);
  glBindVertexArray(0);
  ForgetUnused();
  instanced.ForgetUnused();
  ++frames;
  return stats;
}

std::unique_ptr<Renderer> Renderer::CreateForCurrentContext(MeshSource meshes, std::string* error) {
  std::string ignored;
  std::string& message = error ? *error : ignored;
  const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  if (!version) {
    message = "no GL context is current on this thread";
    return nullptr;
  }
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  auto state = std::make_unique<State>();
  state->window = true;
  state->meshes = std::move(meshes);
  state->description = std::string(version) + " | " + (renderer ? renderer : "unknown renderer");
  // The shaders are GLSL ES 3.00, which a desktop GL 3.3 context compiles too when it has
  // ARB_ES3_compatibility; a failure names the context.
  if (!state->InitPrograms(&message)) {
    message = "the context (" + state->description + ") cannot run the renderer: " + message;
    state->Destroy();
    return nullptr;
  }
  return std::unique_ptr<Renderer>(new Renderer(std::move(state)));
}

FrameStats Renderer::RenderToFramebuffer(std::span<const kivQModelDraw> draws, const Camera& camera,
                                         unsigned framebuffer, int width, int height, int samples) {
  if (width < 1 || height < 1 || !state_->MakeCurrent()) return {};
  CheckDrawRoom(static_cast<size_t>(width) * static_cast<size_t>(height), static_cast<size_t>(std::max(samples, 1)));
  return state_->DrawScene(draws, camera, framebuffer, width, height);
}

void Renderer::SetInstancingThreshold(size_t draws) { state_->instancingThreshold = draws; }

std::unique_ptr<Renderer> Renderer::Create(int width, int height, MeshSource meshes, std::string* error) {
  std::string ignored;
  std::string& message = error ? *error : ignored;
  if (width < 1 || height < 1 || width > kMaxSize || height > kMaxSize) {
    message = "the frame size " + std::to_string(width) + "x" + std::to_string(height) + " is outside 1x1 to " +
              std::to_string(kMaxSize) + "x" + std::to_string(kMaxSize);
    return nullptr;
  }
  auto state = std::make_unique<State>();
  state->width = width;
  state->height = height;
  state->meshes = std::move(meshes);
  if (!state->InitEgl(&message)) {
    state->Destroy();
    return nullptr;
  }
  const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  if (!version || std::strncmp(version, "OpenGL ES 3", 11) != 0) {
    message = std::string("the context is not OpenGL ES 3 (") + (version ? version : "no version") + ")";
    state->Destroy();
    return nullptr;
  }
  state->description = std::string(version) + " | " + (renderer ? renderer : "unknown renderer");
  if (!state->InitFramebuffers(&message) || !state->InitPrograms(&message)) {
    state->Destroy();
    return nullptr;
  }
  return std::unique_ptr<Renderer>(new Renderer(std::move(state)));
}

Renderer::Renderer(std::unique_ptr<State> state) : state_(std::move(state)) {}

Renderer::~Renderer() { state_->Destroy(); }

int Renderer::width() const { return state_->width; }
int Renderer::height() const { return state_->height; }
const std::string& Renderer::description() const { return state_->description; }
size_t Renderer::cachedMeshCount() const { return state_->cache.size() + state_->instanced.geometryCount(); }

void Renderer::ForgetMeshes() {
  if (state_->MakeCurrent()) state_->ForgetAll();
}

FrameStats Renderer::Render(std::span<const kivQModelDraw> draws, const Camera& camera, Image* image) {
  State& s = *state_;
  if (!s.MakeCurrent()) return {};
  // The software rasterizer allocates as it draws and does not survive an allocation that
  // fails there. So the frame is drawn only with room to spare: the picture's buffers are
  // taken first, then room for the frame is checked (CheckDrawRoom).
  Image frame;
  std::vector<uint8_t> bottomUp;
  if (image) {
    frame = Image(s.width, s.height);
    bottomUp.resize(frame.rgba.size());
  }
  CheckDrawRoom(static_cast<size_t>(s.width) * static_cast<size_t>(s.height), static_cast<size_t>(s.samples));
  const FrameStats stats = s.DrawScene(draws, camera, s.drawFbo, s.width, s.height);
  if (s.readFbo != s.drawFbo) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s.drawFbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.readFbo);
    glBlitFramebuffer(0, 0, s.width, s.height, 0, 0, s.width, s.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  if (image) {
    ReadFramebufferInto(s.readFbo, bottomUp, &frame);
    *image = std::move(frame);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return stats;
}

}  // namespace towerrender
