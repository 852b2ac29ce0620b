// Preloaded into towerhost by the memory tests: counts the vertex arrays the program holds
// (one per mesh the renderer keeps) and writes the most it held at once to the file named
// by TOWER_GL_PROBE_REPORT when the process ends. The driver's own objects do not pass
// through these entry points, so the count is the renderer's alone.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

using GenFn = void (*)(int, unsigned*);
using DeleteFn = void (*)(int, const unsigned*);

std::atomic<long> live{0};
std::atomic<long> peak{0};

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

struct Report {
  ~Report() {
    const char* path = std::getenv("TOWER_GL_PROBE_REPORT");
    if (path == nullptr) return;
    if (FILE* out = std::fopen(path, "w")) {
      std::fprintf(out, "%ld\n", peak.load());
      std::fclose(out);
    }
  }
} report;

}  // namespace

extern "C" void glGenVertexArrays(int n, unsigned* arrays) {
  static const GenFn next = Next<GenFn>("glGenVertexArrays");
  next(n, arrays);
  long made = 0;
  for (int i = 0; i < n; ++i) made += arrays[i] != 0;
  const long now = live += made;
  long seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}

extern "C" void glDeleteVertexArrays(int n, const unsigned* arrays) {
  static const DeleteFn next = Next<DeleteFn>("glDeleteVertexArrays");
  long gone = 0;
  for (int i = 0; i < n; ++i) gone += arrays[i] != 0;
  next(n, arrays);
  live -= gone;
}
