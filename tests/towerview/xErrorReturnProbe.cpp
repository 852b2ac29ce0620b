// Preloaded into towerview: an X error handed to the program's handler as Xlib hands it, and
// the request's caller, most often the GL driver, going on if that handler returns, as if it
// had its reply; then a thread of the driver's crashes, as Mesa's rasterizer does after the
// request for a destroyed window's size was refused and it draws at sizes it never got. Made
// certain here, where the real driver crashes only as its stack's leftovers happen to be.
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>

namespace {

XErrorHandler programs = nullptr;

void* Crash(void*) {
  raise(SIGSEGV);
  return nullptr;
}

int Handle(Display* display, XErrorEvent* event) {
  const int result = programs != nullptr ? programs(display, event) : 0;
  pthread_t thread;
  if (pthread_create(&thread, nullptr, Crash, nullptr) == 0) pthread_join(thread, nullptr);
  return result;
}

}  // namespace

extern "C" XErrorHandler XSetErrorHandler(XErrorHandler handler) {
  static auto* const setErrorHandler =
      reinterpret_cast<decltype(&XSetErrorHandler)>(dlsym(RTLD_NEXT, "XSetErrorHandler"));
  // Whoever sets one (the program, SDL chaining to the program's) is handed the one it replaces.
  const XErrorHandler before = setErrorHandler(Handle);
  const XErrorHandler replaced = before == Handle ? programs : before;
  programs = handler;
  return replaced;
}
