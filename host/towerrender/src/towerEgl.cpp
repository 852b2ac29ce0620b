/*
 * Gets the process's single EGL display on Mesa's surfaceless platform and turns EGL error codes
 * into readable messages. AcquireDisplay checks the client extensions with HasExtension, gets the
 * display through the platform entry point, and initialises it. The display is cached in a global
 * guarded by a mutex. A failed attempt caches nothing, so the next caller tries again from the
 * start.
 */
#include "towerEgl.h"

#include <EGL/eglext.h>

#include <cstring>
#include <mutex>

namespace towerrender {

namespace {
std::mutex gDisplayMutex;
EGLDisplay gDisplay = EGL_NO_DISPLAY;
}  // namespace

const char* EglErrorName(EGLint code) {
  switch (code) {
    case EGL_SUCCESS: return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
    case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
    case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
    default: return "unknown EGL error";
  }
}

// eglGetError reports the calling thread's most recent EGL error and resets it, so call this right
// after the EGL call that failed.
std::string EglFailure(const char* what) {
  return std::string(what) + " failed (" + EglErrorName(eglGetError()) + ")";
}

// Only whole names separated by spaces count as a match. For list "EGL_KHR_ab EGL_KHR_a" and name
// "EGL_KHR_a", the hit at 0 is rejected because 'b' follows it, and the hit at 11 is accepted at
// the terminating '\0'.
bool HasExtension(const char* list, const char* name) {
  // eglQueryString returns null when it fails, and that is treated as having no extensions.
  if (!list) return false;
  const size_t n = std::strlen(name);
  // Searching again from p + 1 moves past a rejected partial match to the next occurrence.
  for (const char* p = std::strstr(list, name); p; p = std::strstr(p + 1, name)) {
    const bool startOk = p == list || p[-1] == ' ';
    if (startOk && (p[n] == ' ' || p[n] == '\0')) return true;
  }
  return false;
}

EGLDisplay AcquireDisplay(std::string* error) {
  // The lock is held through the whole setup, so threads racing here initialise the display only
  // once.
  std::lock_guard lock(gDisplayMutex);
  if (gDisplay != EGL_NO_DISPLAY) return gDisplay;
  // Querying with EGL_NO_DISPLAY returns the client extensions, which are the ones that name
  // platforms.
  const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!HasExtension(clientExtensions, "EGL_MESA_platform_surfaceless") ||
      !HasExtension(clientExtensions, "EGL_EXT_platform_base")) {
    *error =
        "EGL offers no surfaceless platform (EGL_MESA_platform_surfaceless); "
        "Mesa's EGL and drivers are needed (Debian libegl-mesa0, libgl1-mesa-dri)";
    return EGL_NO_DISPLAY;
  }
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!getPlatformDisplay) {
    *error = "EGL lacks eglGetPlatformDisplayEXT";
    return EGL_NO_DISPLAY;
  }
  // The surfaceless platform takes no native display, only EGL_DEFAULT_DISPLAY.
  EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) {
    *error = EglFailure("eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA)");
    return EGL_NO_DISPLAY;
  }
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) {
    *error = EglFailure("eglInitialize on the surfaceless platform");
    return EGL_NO_DISPLAY;
  }
  // The display is stored only after eglInitialize succeeds.
  gDisplay = display;
  return display;
}

}  // namespace towerrender
