// Saves one file again and again through the settings writer: kivSaveLoop FILE COUNT TEXT.
// Two of these at once show whether concurrent saves of one name all succeed. Exit 1 with
// the failed save's reason on the first failure.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kivFileOut.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: kivSaveLoop FILE COUNT TEXT\n");
    return 2;
  }
  const int count = std::atoi(argv[2]);
  for (int i = 0; i < count; ++i) {
    kivFileOut* out = kivFileOut_Open(argv[1]);
    if (out == nullptr || kivFileOut_Printf(out, "%s %d\n", argv[3], i) != 1 || kivFileOut_Close(out) != 1) {
      std::fprintf(stderr, "save %d of '%s' failed: %s\n", i, argv[1], std::strerror(errno));
      return 1;
    }
  }
  return 0;
}
