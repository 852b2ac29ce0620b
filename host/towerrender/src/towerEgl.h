// The EGL display of the process, on Mesa's surfaceless platform, and EGL error text.
#pragma once

#define EGL_NO_X11
#include <EGL/egl.h>

#include <string>

namespace towerrender {

// Initialised once and kept for the life of the process: eglTerminate would end the
// contexts of every other renderer, and reloading the driver for each renderer is slow.
// EGL_NO_DISPLAY with a message in *error when there is none.
EGLDisplay AcquireDisplay(std::string* error);

const char* EglErrorName(EGLint code);
// "<what> failed (<the last EGL error>)".
std::string EglFailure(const char* what);
// Whether a space-separated extension list names `name`.
bool HasExtension(const char* list, const char* name);

}  // namespace towerrender
