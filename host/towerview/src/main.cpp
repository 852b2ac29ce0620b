// towerview: the tower scene live in a window, with a camera, towerhost's console and the
// engine's figures beside it.
#include <GLES3/gl3.h>
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include <poll.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "actActor.h"
#include "actTowerVersion.h"
#include "console.h"
#include "kivPluginCall.h"
#include "outputFolder.h"
#include "progress.h"
#include "renderCamera.h"
#include "scene.h"
#include "session.h"
#include "towerRender.h"
#include "viewCamera.h"
#include "viewFigures.h"
#include "viewGrid.h"
#include "viewOptions.h"
#include "viewPanels.h"
#include "viewScript.h"

namespace towerview {
namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The processor time of every thread of the process (the rasterizer's included), which a
// busy machine does not stretch as it stretches the frame's wall-clock time.
double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The math library's selection line, shown by the math panel.
void MathLine(const char* line, void* context) {
  std::string text = line;
  if (text.rfind("MX: ", 0) == 0) text.erase(0, 4);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  auto* routines = static_cast<std::string*>(context);
  if (!routines->empty()) *routines += "\n";
  *routines += text;
}

// Errors the X server reports. Xlib's own handler would end the process on the spot, with
// no word of towerview's, no settings and every block still live; this one keeps the first
// error's text, so that a context that cannot be made is named and a run that meets one
// ends as any failed run does (see RecordXError).
struct XErrors {
  int count = 0;
  std::string first;
  bool said = false;  // FailOnXError has said it
};
XErrors g_xErrors;

int FailOnXError() {
  g_xErrors.said = true;
  return towerhost::Fail("the X server reported an error: " + g_xErrors.first + "; the run stopped");
}

// Ends the run, settings and leak report included, while the scene runs (see
// RecordXConnectionLost, RecordXError); empty before and after.
std::function<void()> g_endRun;

// Set on the thread of HungCallWatch, which reads the window's events while the host's thread
// is in a call into the plug-in.
thread_local bool t_watchingHungCall = false;

void EndRunNow() {
  // Met by the hung call's watch: the scene cannot be ended while the call holds it, so the
  // process ends as at a request to end in that call, naming it.
  if (t_watchingHungCall) {
    if (const char* call = kivPluginCall_ReadHostCall().call; call != nullptr)
      kivPluginCall_StopInCall(("the X server's error (" + g_xErrors.first + ")").c_str(), call);
    std::_Exit(FailOnXError());
  }
  if (!g_endRun) return;
  const std::function<void()> end = std::move(g_endRun);
  g_endRun = nullptr;
  end();
}

// Set while the frames are drawn, from the window's opening to its closing.
bool g_framesDrawn = false;

// An error while the frames are drawn is most often the GL driver's own request for the size
// of the window, which another client destroyed: back from it, the driver would draw at a
// size it never got (whatever its stack held) and its rasterizer threads would crash. So the
// run ends here, before the driver goes on, as at a lost connection; errors of the window's
// opening and closing are kept, as their reasons.
int RecordXError(Display* display, XErrorEvent* event) {
  if (g_xErrors.count++ == 0) {
    char text[256] = "";
    XGetErrorText(display, event->error_code, text, sizeof text);
    g_xErrors.first = std::string(text) + " (request " + std::to_string(event->request_code) + "." +
                      std::to_string(event->minor_code) + ")";
  }
  if (g_framesDrawn) EndRunNow();
  return 0;
}

// The connection to the X server lost (the server gone), on whichever of the program's
// connections saw it first, often inside the GL driver's own requests. The driver goes on
// with the replies it never got (the window's size among them) and its rasterizer then
// writes past its buffers; SDL, while it opens the window, reads replies it never got. So
// from the window's opening to the run's end this handler does not return: it ends the run
// (settings, leak report) and exits, as Xlib's own handler would without a word.
int RecordXConnectionLost(Display* /*display*/) {
  if (g_xErrors.count++ == 0) g_xErrors.first = "the connection to the X server was lost";
  EndRunNow();
  return 0;
}
void KeepRunningOnLostX(Display* /*display*/, void* /*user*/) {}

// The server gone while the window opens: Mesa's GLX reads replies it never got without
// checking them, and can crash inside SDL before Xlib tells of the lost connection. Such a
// crash jumps back to the opening, which then tells a server that is gone from a fault of its
// own (which crashes as it would have). A crash in another of the driver's threads is handed
// to the opening thread, as only that one can jump back.
sigjmp_buf g_openingCrash;
volatile sig_atomic_t g_crashSignal = 0;
pthread_t g_openingThread;

void OpeningCrashed(int signal) {
  if (!pthread_equal(pthread_self(), g_openingThread)) {
    pthread_kill(g_openingThread, signal);
    for (;;) pause();
  }
  g_crashSignal = signal;
  siglongjmp(g_openingCrash, 1);
}

// Whether a local X server, display number `number`, answers a new connection: its setup
// reply's first byte, whatever it says (refused, accepted, authenticate), tells it is there.
// Only system calls: after a crash the heap and Xlib's locks may be left mid-change. A server
// being shut down still takes the connection but ends it unanswered.
bool LocalXServerAnswers(unsigned number) {
  char path[32] = "/tmp/.X11-unix/X";
  size_t length = std::strlen(path);
  char digits[12];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0);
  while (count > 0) path[length++] = digits[--count];
  // The abstract name (a leading zero byte) first, then the file.
  for (const size_t at : {size_t{1}, size_t{0}}) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + at, path, length);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;  // nothing can be told: the crash stays the program's
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + length);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
      ::close(fd);
      continue;
    }
    // Little-endian byte order, protocol 11.0, no authorization.
    const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    bool answered = false;
    if (::send(fd, setup, sizeof setup, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof setup)) {
      // A server too busy to answer within the wait is there.
      pollfd wait{fd, POLLIN, 0};
      unsigned char first = 0;
      answered = ::poll(&wait, 1, 5000) == 0 || ::recv(fd, &first, 1, 0) == 1;
    }
    ::close(fd);
    return answered;
  }
  return false;
}

// Whether the X display the environment names (DISPLAY) is still there; true when it names
// none, as a crash then is no X server's going.
bool XServerReachable() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return true;
  // ":N", ":N.S" and "unix:N" are local, asked without Xlib (see LocalXServerAnswers).
  const char* colon = std::strrchr(name, ':');
  const bool local = colon != nullptr && (colon == name || (colon - name == 4 && std::strncmp(name, "unix", 4) == 0));
  if (local && colon[1] >= '0' && colon[1] <= '9') {
    unsigned number = 0;
    for (const char* c = colon + 1; *c >= '0' && *c <= '9' && number < 100000000; ++c)
      number = number * 10 + static_cast<unsigned>(*c - '0');
    return LocalXServerAnswers(number);
  }
  Display* display = XOpenDisplay(name);
  if (display == nullptr) return false;
  XCloseDisplay(display);
  return true;
}

// A request to end the process (SIGTERM, SIGINT) that comes between calls into the plug-in:
// the window closes as at the window manager's close request (kivPluginCall_CatchStop).
volatile std::sig_atomic_t g_stopRequested = 0;

// Dear ImGui takes a null from its allocator for memory it has: it throws here instead, so
// memory that runs out while the panels are drawn stops the run as anywhere else.
void* PanelAlloc(size_t size, void* /*user*/) {
  if (void* block = std::malloc(size)) return block;
  throw std::bad_alloc();
}
void PanelFree(void* block, void* /*user*/) { std::free(block); }

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

// The window and its GL context: OpenGL ES 3 first, desktop GL 3.3 core where ES cannot
// be had; with --msaa 4x multisampled when the display allows (off by default: on a
// software rasterizer it doubles the frame).
struct Window {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  bool es = false;
  const char* kind = "";  // which context it is
  bool videoUp = false;
  bool closed = false;  // Close has run

  bool Open(const ViewOptions& options, std::string* error) {
    // Before SDL's video, whose own handler passes X errors on to the one it found.
    XSetErrorHandler(RecordXError);
    XSetIOErrorHandler(RecordXConnectionLost);
    // The display the environment names, X first (the panels' GL loader looks functions up
    // through GLX), never a driver without a screen; SDL_VIDEODRIVER still decides when set.
    const char* chosen = std::getenv("SDL_VIDEODRIVER");
    std::string displays;
    const char* const drivers[][2] = {{"DISPLAY", "x11"}, {"WAYLAND_DISPLAY", "wayland"}};
    for (const auto& [variable, driver] : drivers) {
      const char* value = std::getenv(variable);
      if (!value || !*value) continue;
      SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
      if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
        videoUp = true;
        break;
      }
      displays += std::string(displays.empty() ? "" : "; ") + "'" + value + "' (" + variable + "): " + SDL_GetError();
      // The driver SDL_VIDEODRIVER names is the one tried, whatever the display.
      if (chosen && *chosen) {
        displays = std::string("the video driver '") + chosen + "' (SDL_VIDEODRIVER): " + SDL_GetError();
        break;
      }
    }
    if (!videoUp) {
      *error = "cannot open the display: " + displays;
      return false;
    }
    // The driver crashes when it runs short making a context, so it is not asked to.
    if (!towerrender::HasContextRoom(error)) {
      *error = "cannot create a GL context for the window: " + *error;
      return false;
    }
    struct Attempt {
      bool es;
      int samples;
      const char* name;
    };
    std::vector<Attempt> attempts;
    for (const bool es : {true, false}) {
      const char* name = es ? "OpenGL ES 3.0" : "OpenGL 3.3 core";
      if (options.msaa) attempts.push_back({es, 4, name});
      attempts.push_back({es, 0, !options.msaa ? name : es ? "OpenGL ES 3.0 without multisampling"
                                                          : "OpenGL 3.3 core without multisampling"});
    }
    std::string reasons;
    for (const Attempt& a : attempts) {
      SDL_GL_ResetAttributes();
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, a.es ? SDL_GL_CONTEXT_PROFILE_ES : SDL_GL_CONTEXT_PROFILE_CORE);
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, a.es ? 0 : 3);
      SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
      SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
      SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, a.samples > 0 ? 1 : 0);
      SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, a.samples);
      g_xErrors = {};
      window = SDL_CreateWindow("towerview", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, options.width,
                                options.height, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
      if (window) context = SDL_GL_CreateContext(window);
      const bool current = context && SDL_GL_MakeCurrent(window, context) == 0;
      std::string why = SDL_GetError();
      // The server answers a request it refuses (a GLX one of the driver's) after the call
      // has returned; its error is then the reason.
      if (window && SyncX(window) && current) {
        es = a.es;
        kind = a.name;
        SDL_GL_SetSwapInterval(options.vsync ? 1 : 0);
        return true;
      }
      if (g_xErrors.count > 0) why = "the X server refused it: " + g_xErrors.first;
      reasons += std::string(reasons.empty() ? "" : "; ") + a.name + ": " + why;
      if (context) SDL_GL_DeleteContext(context);
      context = nullptr;
      if (window) SDL_DestroyWindow(window);
      window = nullptr;
    }
    *error = "cannot create a GL context for the window: " + reasons;
    return false;
  }

  // Waits until the X server has taken every request; false when it reported an error
  // meanwhile. True at once on a display other than X.
  bool SyncX(SDL_Window* target) const {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(target, &info) && info.subsystem == SDL_SYSWM_X11) {
      XSetIOErrorExitHandler(info.info.x11.display, KeepRunningOnLostX, nullptr);
      XSync(info.info.x11.display, False);
    }
    return g_xErrors.count == 0;
  }

  // The window, its context and the display closed: the program's last requests to the X
  // server, whose errors are still to be told.
  void Close() {
    if (closed) return;
    closed = true;
    if (context) SDL_GL_DeleteContext(context);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
  }
  ~Window() { Close(); }
};

// A request to close the window while the host's thread is in a call into the plug-in that
// does not return: the loop that would take it never comes back. So this thread looks for
// one once the same call has been under way for a tick, and ends the run as a request to end
// the process does in such a call, naming it; one it took as the call returned is put back
// for the loop.
class HungCallWatch {
 public:
  explicit HungCallWatch(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    display_ = info.info.x11.display;
    window_ = info.info.x11.window;
    protocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
    close_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    try {
      thread_ = std::thread([this] { Watch(); });
    } catch (const std::system_error& e) {
      towerhost::Warn(std::string("the window cannot be closed while a call into the plug-in hangs: no thread to "
                                  "watch for it (") +
                      e.what() + ")");
    }
  }
  ~HungCallWatch() { Stop(); }
  HungCallWatch(const HungCallWatch&) = delete;
  HungCallWatch& operator=(const HungCallWatch&) = delete;

  void Stop() {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

 private:
  static constexpr std::chrono::milliseconds kTick{250};

  static Bool IsCloseRequest(Display* /*display*/, XEvent* event, XPointer self) {
    const auto* watch = reinterpret_cast<const HungCallWatch*>(self);
    const XClientMessageEvent& message = event->xclient;
    return event->type == ClientMessage && message.window == watch->window_ &&
           message.message_type == watch->protocols_ && message.format == 32 &&
           static_cast<Atom>(message.data.l[0]) == watch->close_;
  }

  void Watch() {
    t_watchingHungCall = true;
    kivPluginCall_HostCall last;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, kTick, [this] { return stopped_; })) {
      const kivPluginCall_HostCall now = kivPluginCall_ReadHostCall();
      XEvent event;
      if (now.call != nullptr && now == last &&
          XCheckIfEvent(display_, &event, IsCloseRequest, reinterpret_cast<XPointer>(this))) {
        if (kivPluginCall_ReadHostCall() == now) kivPluginCall_StopInCall("the window's close request", now.call);
        XPutBackEvent(display_, &event);
      }
      last = now;
    }
  }

  Display* display_ = nullptr;
  ::Window window_ = 0;
  Atom protocols_ = 0, close_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  std::thread thread_;
};

// The next event: one left over from the last frame first, then SDL's.
bool NextEvent(std::deque<SDL_Event>& pending, SDL_Event* e) {
  if (pending.empty()) return SDL_PollEvent(e) == 1;
  *e = pending.front();
  pending.pop_front();
  return true;
}

// Opens the window, a crash inside it caught (see OpeningCrashed): *crashed then tells that
// the opening crashed with the X server gone, and nothing more of SDL may be touched.
bool OpenWindow(Window& window, const ViewOptions& options, std::string* error, bool* crashed) {
  struct sigaction caught {}, previousSegv{}, previousBus{};
  caught.sa_handler = OpeningCrashed;
  sigemptyset(&caught.sa_mask);
  const auto restore = [&] {
    sigaction(SIGSEGV, &previousSegv, nullptr);
    sigaction(SIGBUS, &previousBus, nullptr);
  };
  g_openingThread = pthread_self();
  sigaction(SIGSEGV, &caught, &previousSegv);
  sigaction(SIGBUS, &caught, &previousBus);
  if (sigsetjmp(g_openingCrash, 1) != 0) {
    restore();
    // A fault of the program's own, the server still there: the crash it is.
    if (XServerReachable()) raise(g_crashSignal);
    *crashed = true;
    return false;
  }
  const bool opened = window.Open(options, error);
  restore();
  return opened;
}

// Whether the event is the mouse's. The scene sees these only once the panels have placed
// them (see RunWindow).
bool IsMouseEvent(const SDL_Event& e) {
  return e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP || e.type == SDL_MOUSEMOTION ||
         e.type == SDL_MOUSEWHEEL;
}

// Whether the keys are the panels': a field being typed into (the panels' answer from their
// last frame, which is older than the events between two frames), or the console being given
// the keyboard.
bool KeysTaken(const ViewState& s) {
  return ImGui::GetIO().WantCaptureKeyboard || ImGui::IsAnyItemActive() || s.consoleOpening > 0;
}

// Mouse and keys on the scene (what the panels do not take).
struct Input {
  Uint8 button = 0;  // the button held since a press on the scene, 0 for none
  float moved = 0;   // pixels moved since the press: a short one is a click
};

void HandleSceneEvent(const SDL_Event& e, ViewState& s, Input& input, const towerhost::FrameCamera& view, int width,
                      int height) {
  const ImGuiIO& io = ImGui::GetIO();
  auto leavePath = [&s, &view] {
    if (!s.pathMode) return;
    s.camera.LookFrom({view.eye.x, view.eye.y, view.eye.z}, {view.target.x, view.target.y, view.target.z});
    s.pathMode = false;
  };
  switch (e.type) {
    case SDL_MOUSEBUTTONDOWN:
      if (io.WantCaptureMouse) break;
      input.button = e.button.button;
      input.moved = 0;
      break;
    case SDL_MOUSEMOTION:
      if (input.button == 0) break;
      input.moved += static_cast<float>(std::abs(e.motion.xrel) + std::abs(e.motion.yrel));
      if (input.moved < 4) break;
      leavePath();
      if (input.button == SDL_BUTTON_LEFT) s.camera.Orbit(static_cast<float>(e.motion.xrel), static_cast<float>(e.motion.yrel));
      else s.camera.Pan(static_cast<float>(e.motion.xrel), static_cast<float>(e.motion.yrel), height);
      break;
    case SDL_MOUSEBUTTONUP:
      if (e.button.button == input.button && input.button == SDL_BUTTON_LEFT && input.moved < 4) {
        const ViewRay ray = RayThroughPixel(view, static_cast<float>(e.button.x), static_cast<float>(e.button.y), width, height);
        s.selected = PickTower(ray, s.scene->Towers());
        if (s.selected >= 0) std::printf("towerview: selected %s %d under the cursor\n", s.scene->Noun(), s.selected);
        else std::printf("towerview: no %s under the cursor\n", s.scene->Noun());
      }
      if (e.button.button == input.button) input.button = 0;
      break;
    case SDL_MOUSEWHEEL:
      if (io.WantCaptureMouse) break;
      leavePath();
      s.camera.Zoom(static_cast<float>(e.wheel.y));
      break;
    case SDL_KEYDOWN:
      if (KeysTaken(s) || e.key.repeat) break;
      if (e.key.keysym.sym == SDLK_f) {
        Vec3 lo{}, hi{};
        if (TowersBox(s.scene->Towers(), s.selected, &lo, &hi)) {
          leavePath();
          s.camera.Frame(lo, hi);
        } else if (TowersBox(s.scene->Towers(), -1, &lo, &hi)) {
          leavePath();
          s.camera = FirstView(lo, hi, s.actorHeight, width, height);
        }
      } else if (e.key.keysym.sym == SDLK_p) {
        if (s.pathMode) leavePath();
        else s.pathMode = true;
      } else if (e.key.keysym.sym == SDLK_BACKQUOTE) {
        s.focusConsole = true;
        s.consoleOpening = kConsoleOpening;
        s.dropOpener = true;
      }
      break;
    default:
      break;
  }
}

// WASD/QE, held, fly the camera.
void Fly(ViewState& s, float seconds, const towerhost::FrameCamera& view) {
  if (KeysTaken(s)) return;
  const Uint8* keys = SDL_GetKeyboardState(nullptr);
  const float forward = static_cast<float>(keys[SDL_SCANCODE_W] - keys[SDL_SCANCODE_S]);
  const float right = static_cast<float>(keys[SDL_SCANCODE_D] - keys[SDL_SCANCODE_A]);
  const float up = static_cast<float>(keys[SDL_SCANCODE_E] - keys[SDL_SCANCODE_Q]);
  if (forward == 0 && right == 0 && up == 0) return;
  if (s.pathMode) {
    s.camera.LookFrom({view.eye.x, view.eye.y, view.eye.z}, {view.target.x, view.target.y, view.target.z});
    s.pathMode = false;
  }
  s.camera.Fly(forward, right, up, seconds);
}

// A frame around the selected tower's box, behind the panels.
void MarkSelected(const ViewState& s, const towerhost::FrameCamera& view, int width, int height) {
  Vec3 lo{}, hi{};
  if (s.selected < 0 || !TowersBox(s.scene->Towers(), s.selected, &lo, &hi)) return;
  float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
  for (int corner = 0; corner < 8; ++corner) {
    const Vec3 p{corner & 1 ? hi.x : lo.x, corner & 2 ? hi.y : lo.y, corner & 4 ? hi.z : lo.z};
    float x = 0, y = 0;
    if (!ProjectToPixel(view, p, width, height, &x, &y)) return;
    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  }
  ImGui::GetBackgroundDrawList()->AddRect(ImVec2(x0 - 3, y0 - 3), ImVec2(x1 + 3, y1 + 3), IM_COL32(255, 220, 0, 255), 0.0f,
                                          0, 2.0f);
}

// The box around every tower's position, widened by how far an actor reaches from its own
// (state.actorReach): what the far plane must keep in the view. One pass over the host's own
// records, no call into the plug-in.
void SceneExtent(const towerhost::Scene& scene, ViewState& state) {
  const auto& towers = scene.Towers();
  if (towers.empty()) return;
  Vec3 lo{towers[0].position.x, towers[0].position.y, towers[0].position.z}, hi = lo;
  for (const auto& t : towers) {
    lo = {std::min(lo.x, t.position.x), std::min(lo.y, t.position.y), std::min(lo.z, t.position.z)};
    hi = {std::max(hi.x, t.position.x), std::max(hi.y, t.position.y), std::max(hi.z, t.position.z)};
  }
  const Vec3 reach{state.actorReach, state.actorReach, state.actorReach};
  state.sceneLo = lo - reach;
  state.sceneHi = hi + reach;
}

// The first view, of the towers' boxes as their first step built them; what an actor
// measures (its height, its reach from its position) is kept for the far plane and the F key.
OrbitCamera FirstFramedView(const towerhost::Scene& scene, ViewState& state, int width, int height) {
  Vec3 lo{}, hi{};
  if (!TowersBox(scene.Towers(), -1, &lo, &hi)) return state.camera;
  const towerhost::Tower& first = scene.Towers().front();
  Vec3 a{}, b{};
  TowersBox(scene.Towers(), first.id, &a, &b);
  const Vec3 at{first.position.x, first.position.y, first.position.z};
  state.actorHeight = std::isfinite(b.y - a.y) ? b.y - a.y : 1.0f;
  state.actorReach = std::max({b.x - at.x, b.y - at.y, b.z - at.z, at.x - a.x, at.y - a.y, at.z - a.z, 1.0f});
  if (!std::isfinite(state.actorReach)) state.actorReach = 1.0f;
  const OrbitCamera view = FirstView(lo, hi, state.actorHeight, width, height);
  const Vec3 eye = view.Eye(), target = view.Target();
  std::printf("towerview: the first view looks at %s from (%.2f %.2f %.2f) towards (%.2f %.2f %.2f)\n",
              scene.Count(scene.Towers().size()).c_str(), static_cast<double>(eye.x), static_cast<double>(eye.y),
              static_cast<double>(eye.z), static_cast<double>(target.x), static_cast<double>(target.y),
              static_cast<double>(target.z));
  return view;
}

bool SaveScreenshot(int width, int height, const std::string& file, std::string* error) {
  if (towerhost::RefuseLockFileTarget(file, error)) return false;
  towerrender::Image image;
  towerrender::ReadFramebuffer(0, width, height, &image);
  return towerrender::WritePng(file, image, error);
}

// The panels' context with the window's, from the first frame to the last, however the
// loop ends.
struct Panels {
  explicit Panels(Window& window) {
    IMGUI_CHECKVERSION();
    ImGui::SetAllocatorFunctions(PanelAlloc, PanelFree);
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;  // every run starts with the same layout
    ImGui::StyleColorsDark();
    ImGui_ImplSDL2_InitForOpenGL(window.window, window.context);
    ImGui_ImplOpenGL3_Init(window.es ? "#version 300 es" : "#version 330 core");
    // The panels' glyphs and shapes stand on whole pixels, where nearest sampling gives the
    // linear filter's picture at a fraction of its cost on a software rasterizer.
    if (ImGui_ImplOpenGL3_CreateDeviceObjects()) {
      glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<intptr_t>(ImGui::GetIO().Fonts->TexID)));
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glBindTexture(GL_TEXTURE_2D, 0);
    }
  }
  ~Panels() {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
  }
  Panels(const Panels&) = delete;
  Panels& operator=(const Panels&) = delete;
};

// What the run was asked for and did not do: a screenshot of a frame never drawn, a script
// line of a frame never reached. Each is a failure; the settings are still written.
bool AllDone(const ViewOptions& options, const std::vector<bool>& saved, const std::vector<ScriptLine>& script,
             size_t nextLine, int frames) {
  bool done = true;
  for (size_t i = 0; i < options.screenshots.size(); ++i) {
    if (saved[i]) continue;
    const Screenshot& shot = options.screenshots[i];
    const std::string which = shot.frame == Screenshot::kLast ? "the last frame" : "frame " + std::to_string(shot.frame);
    towerhost::Fail("--screenshot: no picture of " + which + " for '" + shot.file +
                    "': the run ended after " + std::to_string(frames) + " frames");
    done = false;
  }
  if (nextLine < script.size()) {
    const ScriptLine& line = script[nextLine];
    towerhost::Fail("the script: line " + std::to_string(line.number) + " and the " +
                    std::to_string(script.size() - nextLine - 1) + " after it did not run: line " +
                    std::to_string(line.number) + " is for frame " + std::to_string(line.frame) +
                    " and the run ended after " + std::to_string(frames) + " frames");
    done = false;
  }
  return done;
}

// The window's loop, from the first frame to the last. Returns the status so far;
// *incomplete tells that a screenshot or a script line was not done, or that the X server
// stopped the run, which fails it but leaves the settings to be written.
int RunWindow(const ViewOptions& options, Window& window, towerhost::Scene& scene, towerhost::Console& console,
              ViewState& state, const std::vector<ScriptLine>& script, bool* incomplete) {
  int status = 0;
  std::string error;
  auto renderer = towerrender::Renderer::CreateForCurrentContext(towerrender::ModelLibraryMeshes(), &error);
  if (!renderer) return towerhost::Fail(error);
  state.renderer = renderer->description();
  std::printf("towerview: %s context, %s\n", window.kind, state.renderer.c_str());
  // Declared after the renderer: everything the renderer and the panels made goes while
  // their context is current.
  const Panels panels(window);
  struct ObserverReset {
    towerhost::Scene& scene;
    ~ObserverReset() { scene.SetObserver(nullptr); }
  } observerReset{scene};

  towerhost::FrameView last{};
  scene.SetObserver([&last](const towerhost::FrameView& view) { last = view; });
  Input input;
  std::vector<SDL_Event> mouse;  // the frame's mouse events, for the scene after the panels
  std::deque<SDL_Event> pending;  // events left for the next frame, before SDL's own
  std::vector<SDL_Scancode> pressed;  // the keys whose state changed in this frame
  RunFigures totals;
  size_t nextLine = 0;
  std::vector<bool> saved(options.screenshots.size(), false);
  int drawn = 0, width = 0, height = 0;
  bool wasPath = state.pathMode;
  auto previous = Clock::now();
  double previousCpuMs = ProcessCpuMs();
  for (int frame = 0; options.host.frames == 0 || frame < options.host.frames; ++frame) {
    // The size the events were made in; the frame is drawn at the size they leave.
    SDL_GL_GetDrawableSize(window.window, &width, &height);
    const towerhost::FrameCamera view = state.pathMode
        ? towerhost::CameraOnPath(state.pathTowers, static_cast<int>(state.pathFrame), kPathFrames)
        : state.camera.View();
    SDL_Event e;
    bool closed = false;
    mouse.clear();
    pressed.clear();
    const bool consoleWaited = state.consoleOpening > 0 && !state.consoleTyping;
    while (NextEvent(pending, &e)) {
      const bool key = e.type == SDL_KEYDOWN || e.type == SDL_KEYUP || e.type == SDL_TEXTINPUT;
      // What is typed after the key that opens the console is the console's: it waits until
      // the console has the keyboard, a few frames later.
      if (key && consoleWaited) {
        pending.push_front(e);
        break;
      }
      // The panels see the state of a key that types no text (Enter, the arrows, Backspace)
      // once a frame: one pressed and let go within a frame (Enter tapped while the frames
      // are slow) would never be seen down. Its second change, and every event after it,
      // waits for the next frame. What a key types comes as text, which the panels queue.
      const SDL_Keycode code = e.type == SDL_KEYDOWN || e.type == SDL_KEYUP ? e.key.keysym.sym : 0;
      if (((e.type == SDL_KEYDOWN && !e.key.repeat) || e.type == SDL_KEYUP) && (code < ' ' || code > '~')) {
        if (std::find(pressed.begin(), pressed.end(), e.key.keysym.scancode) != pressed.end()) {
          pending.push_front(e);
          break;
        }
        pressed.push_back(e.key.keysym.scancode);
      }
      // The key that opens the console closes it again: the keys are the camera's from the
      // next frame on, and the rest of the events wait for it.
      if (e.type == SDL_KEYDOWN && !e.key.repeat && e.key.keysym.sym == SDLK_BACKQUOTE && state.consoleTyping) {
        state.releaseConsole = true;
        state.dropOpener = true;
        state.consoleOpening = 0;
        break;
      }
      // The key that opens or closes the console types nothing into it.
      if (e.type == SDL_TEXTINPUT) {
        const bool opener = state.dropOpener && std::strcmp(e.text.text, "`") == 0;
        state.dropOpener = false;
        if (opener) continue;
      }
      ImGui_ImplSDL2_ProcessEvent(&e);
      if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE))
        closed = true;
      if (IsMouseEvent(e)) mouse.push_back(e);
      else HandleSceneEvent(e, state, input, view, width, height);
      if (state.focusConsole) break;
    }
    if (g_stopRequested != 0) closed = true;
    SDL_GL_GetDrawableSize(window.window, &width, &height);
    // The panels' frame starts before the scene takes the mouse: it places the pointer where
    // these events left it, so that WantCaptureMouse tells whether a press was on a panel.
    // Before it, the pointer is where the last frame saw it, which a press elsewhere without
    // a motion between leaves behind.
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    if (state.releaseConsole) {
      ImGui::SetWindowFocus(nullptr);  // no panel has the keyboard: the line typed into stops
      state.releaseConsole = false;
    }
    for (const SDL_Event& m : mouse) HandleSceneEvent(m, state, input, view, width, height);
    for (; !closed && nextLine < script.size() && script[nextLine].frame <= frame; ++nextLine)
      if (!RunConsoleLine(console, script[nextLine].text, &state.log)) state.quit = true;

    const auto now = Clock::now();
    const float seconds = static_cast<float>(std::chrono::duration<double>(now - previous).count());
    state.frameMs = Milliseconds(now - previous);
    if (frame > 0 && seconds > 0) state.fps.Add(1.0f / seconds);
    previous = now;
    const double cpuMs = ProcessCpuMs();
    const double frameCpuMs = cpuMs - previousCpuMs;
    previousCpuMs = cpuMs;
    // The frame before this one ends here, and its figures are still the state's: it is timed
    // from frame 1 on (frame 0 uploads the meshes).
    if (frame > 1) totals.Add(state.frameMs, frameCpuMs, state.stepMs, state.stats.draws, state.stats.triangles);
    Fly(state, std::min(seconds, 0.1f), view);
    if (wasPath && !state.pathMode) state.camera.LookFrom({view.eye.x, view.eye.y, view.eye.z}, {view.target.x, view.target.y, view.target.z});
    wasPath = state.pathMode;
    towerhost::FrameCamera camera = state.pathMode
        ? towerhost::CameraOnPath(state.pathTowers, static_cast<int>(state.pathFrame), kPathFrames)
        : state.camera.View();
    SceneExtent(scene, state);

    const float scale = state.paused && !state.stepOnce ? 0.0f : state.paused ? 1.0f : state.timeScale;
    state.stepOnce = false;
    scene.SetCamera(camera);
    // The panel's scale was judged when it was set; pausing holds or steps at 0 and 1.
    std::string refused;
    scene.SetTimeScale(scale, &refused);
    const auto stepStart = Clock::now();
    scene.Step();
    state.stepMs = Milliseconds(Clock::now() - stepStart);
    if (state.pathMode) state.pathFrame += scale;
    // The towers' boxes are theirs once the step has built their matrices: the first view
    // frames them from then on.
    if (frame == 0 && !state.pathMode) {
      state.camera = FirstFramedView(scene, state, width, height);
      camera = state.camera.View();
    }

    towerrender::Camera lens = towerhost::RenderCamera(camera);
    // Every tower in the view is drawn, however far the row or the grid reaches.
    lens.farPlane = FarPlane(state.camera, state.sceneLo, state.sceneHi);
    // The software rasterizer allocates as it draws and does not survive an allocation that
    // fails there: the renderer draws the frame only with room to spare (std::bad_alloc
    // otherwise), for the panels and the swap after it too.
    state.stats = renderer->RenderToFramebuffer({last.draws, last.drawCount}, lens, 0, width, height,
                                                options.msaa ? 4 : 1);

    if (state.vsyncChanged) {
      SDL_GL_SetSwapInterval(state.vsync ? 1 : 0);
      state.vsyncChanged = false;
    }
    MarkSelected(state, camera, width, height);
    state.frameDrawn = frame;
    DrawPanels(state, width, height);
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());

    // Closed by the window manager, a quit or the frame count, this frame is the last one.
    const bool last = closed || state.quit || frame + 1 == options.host.frames;
    for (size_t i = 0; i < options.screenshots.size(); ++i) {
      const Screenshot& shot = options.screenshots[i];
      if (shot.frame != frame && !(shot.frame == Screenshot::kLast && last)) continue;
      saved[i] = true;
      if (SaveScreenshot(width, height, shot.file, &error)) {
        towerhost::NoteWritten("", shot.file);
        std::printf("towerview: frame %d saved to %s\n", frame, kivSettings_Visible(shot.file).c_str());
      } else {
        *incomplete = towerhost::Fail("--screenshot: " + error) != 0;
      }
    }
    SDL_GL_SwapWindow(window.window);
    drawn = frame + 1;
    if (state.consoleTyping) state.consoleOpening = 0;
    else if (state.consoleOpening > 0) --state.consoleOpening;
    if (g_xErrors.count > 0) {
      *incomplete = FailOnXError() != 0;
      break;
    }
    if (last) break;
  }
  if (!AllDone(options, saved, script, nextLine, drawn)) *incomplete = true;
  std::printf("%s\n", totals.Summary(drawn, scene.Towers().size(), scene.Noun(), width, height).c_str());
  return status;
}

int Run(const ViewOptions& options) {
  if (!HasDisplay()) {
    return towerhost::Fail(
        "no display: neither DISPLAY nor WAYLAND_DISPLAY is set, and towerview needs a window; "
        "for a run without a display use towerhost (towerhost --png DIR writes pictures of the scene)");
  }
  ViewState state;
  // Before any math call, which chooses the routine set and says which.
  MXSetDebugSink(MathLine, &state.routines);
  struct SinkReset {
    ~SinkReset() { MXSetDebugSink(nullptr, nullptr); }
  } sinkReset;
  towerhost::HostSession session;
  session.SetConsoleListener([&state](bool urgent, const std::string& text) {
    if (urgent) state.log.Add(text, true);
  });
  if (const int failed = session.Open(options.host); failed != 0) return failed;
  // Before SDL's video, which then leaves these requests to us.
  kivPluginCall_CatchStop(&g_stopRequested);
  std::vector<ScriptLine> script;
  std::string error;
  if (session.ScriptFd() >= 0 && !ReadScript(session.ScriptFd(), options.host.script, &script, &error))
    return session.Close(towerhost::Fail("the script: " + error), 0);

  int status = 0;
  int lineErrors = 0;
  bool incomplete = false;
  std::optional<towerhost::Scene> scene;
  std::optional<towerhost::Console> console;
  // The towers go before the settings are written and the leak report counts.
  auto finish = [&](int result) {
    g_endRun = nullptr;
    console.reset();
    scene.reset();
    if (result == 0) result = session.WriteSettings();
    if (incomplete && result == 0) result = 1;
    return session.Close(result, lineErrors);
  };
  // A connection lost from here on, the window's opening included, ends the run as any
  // failed one ends: named, the settings written, the leak report.
  g_endRun = [&] {
    if (!g_xErrors.said) incomplete = FailOnXError() != 0;
    lineErrors = (console ? console->Errors() : 0) + state.errors;
    std::exit(finish(0));
  };
  towerhost::FitRasterizerThreads();
  Window window;
  bool crashed = false;
  if (!OpenWindow(window, options, &error, &crashed)) {
    if (crashed) {
      // SDL and the driver are left where they crashed: nothing of theirs runs again, not
      // even at exit.
      if (g_xErrors.count++ == 0) g_xErrors.first = "the connection to the X server was lost";
      incomplete = FailOnXError() != 0;
      const int result = finish(0);
      std::fflush(nullptr);
      _exit(result);
    }
    g_endRun = nullptr;
    return session.Close(towerhost::Fail(error), 0);
  }
  g_framesDrawn = true;
  HungCallWatch hungCallWatch(window.window);
  // Memory that runs out stops the run here, with every tower deleted on the way out and
  // the files as they were.
  try {
    scene.emplace(session.Class(), options.host.towers, kPathFrames);
    console.emplace(*scene, session.Class(), &session.Lock());
    scene->SetTableRows(towerhost::TableRows(options.host));
    if (options.grid) {
      if (!SpawnGrid(*scene, options.host.towers, &error))
        status = towerhost::Fail(std::string("the grid of ") + scene->Noun() + "s: " + error);
    } else {
      towerhost::Progress progress(std::string("creating ") + scene->Noun() + "s",
                                   static_cast<size_t>(options.host.towers));
      for (int i = 0; i < options.host.towers && status == 0; ++i) {
        if (scene->SpawnInRow(&error) < 0)
          status = towerhost::Fail(std::string(scene->Noun()) + " " + std::to_string(i) + ": " + error);
        progress.Done(static_cast<size_t>(i) + 1);
      }
    }
    if (status == 0) {
      state.scene = &*scene;
      state.console = &*console;
      state.pathTowers = options.host.towers;
      state.vsync = options.vsync;
      state.camera = StartCamera(options.host.towers);
      status = RunWindow(options, window, *scene, *console, state, script, &incomplete);
      lineErrors = console->Errors() + state.errors;
    }
  } catch (const std::bad_alloc&) {
    status = towerhost::FailOutOfMemory();
  } catch (const kivPluginThrew& threw) {
    status = session.FailPlugin(threw);
  }
  // Closed before the run's end is written: a server lost after the last frame, met by these
  // last requests, ends the run named as at any other moment (g_endRun), and an error it
  // reported after the last frame was checked is told here.
  g_framesDrawn = false;
  hungCallWatch.Stop();
  window.Close();
  if (g_xErrors.count > 0 && !g_xErrors.said) incomplete = FailOnXError() != 0;
  return finish(status);
}

}  // namespace
}  // namespace towerview

namespace {

int Main(int argc, char** argv) {
  // Lines as they happen, also into a file or a pipe: what a watching test or person waits for.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bool stdoutClosed = false;
  if (!towerhost::HoldClosedStandardStreams(&stdoutClosed)) return 1;
  towerview::ViewOptions options;
  std::string error;
  if (!towerview::ParseViewOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "towerview: %s\n", error.c_str());
    return 2;
  }
  int status = 0;
  if (options.host.help) std::fputs(towerview::ViewUsageText().c_str(), stdout);
  else if (options.host.version) std::puts(actTower_VersionLine("towerview").c_str());
  else status = towerview::Run(options);
  return towerhost::CheckStandardOutput(status, stdoutClosed);
}

}  // namespace

int main(int argc, char** argv) {
  towerhost::SetProgramName("towerview");
  return towerhost::RunProgram(Main, argc, argv);
}
