// Preloaded into towerview: the window's opening crashes while the X server is still there, in
// the opening thread or, with OPENING_CRASH_THREAD set, in another one (a driver's thread).
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>

#include <cstdlib>

namespace {
void* Crash(void*) {
  raise(SIGSEGV);
  return nullptr;
}
}  // namespace

extern "C" void* SDL_GL_CreateContext(void* window) {
  if (std::getenv("OPENING_CRASH_THREAD") != nullptr) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, Crash, nullptr) == 0) pthread_join(thread, nullptr);
  } else {
    raise(SIGSEGV);
  }
  static auto* const createContext = reinterpret_cast<void* (*)(void*)>(dlsym(RTLD_NEXT, "SDL_GL_CreateContext"));
  return createContext(window);
}
