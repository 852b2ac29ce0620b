// Loads one model file, as a child of the tests that feed the library files written by
// other tools: a crash or a sanitizer report ends this process, not the test. Prints
// "loaded <vertices> <triangles> <min x y z> <max x y z> <tags>" on its last line and, when
// a second path is given, saves the model there. Exits 1 when the load or the save fails.
// Its peak resident size goes to standard error as "peak <kB> kB" (this program's own: the
// rusage of a child counts what it shared with its parent before it began).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rxModel.h"

namespace {

void PrintPeak() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr)
    if (std::strncmp(line, "VmHWM:", 6) == 0) std::fprintf(stderr, "\npeak %ld kB\n", std::atol(line + 6));
  std::fclose(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: modelprobe MODEL [SAVED]\n");
    return 2;
  }
  void* model = nullptr;
  if (kivQModel_LoadModel(argv[1], &model) != S_OK) {
    PrintPeak();
    return 1;
  }
  kivQModelMesh mesh{};
  kivQModel_GetMesh(model, &mesh);
  float lo[3], hi[3];
  kivQModel_GetInstBoxI(model, lo, hi);
  int tags = 0;
  kivQModel_GetTagCount(model, &tags);
  const bool saved = argc < 3 || kivQModel_SaveModel(model, argv[2]) == S_OK;
  std::printf("\nloaded %u %u %.9g %.9g %.9g %.9g %.9g %.9g %d\n", mesh.vertexCount, mesh.triangleCount, lo[0], lo[1],
              lo[2], hi[0], hi[1], hi[2], tags);
  kivQModel_DestroyModel(&model);
  PrintPeak();
  return saved ? 0 : 1;
}
