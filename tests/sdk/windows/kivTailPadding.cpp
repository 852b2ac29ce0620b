// A class the engine shares whose fields end three bytes short of its alignment, with
// nothing filling the rest: MinGW would put a derived class's first
// fields there, the platform compiler after it. KIV_ASSERT_NO_TAIL_PADDING must stop the
// build, naming the class; the same class with its tail filled must pass.
#include <cstdint>

#include "kivMem.h"

struct Filled {
  virtual void Run();
  int32_t count;
  uint8_t flags;
  char tail[3];
};
KIV_ASSERT_NO_TAIL_PADDING(Filled);

struct Unfilled {
  virtual void Run();
  int32_t count;
  uint8_t flags;
};
KIV_ASSERT_NO_TAIL_PADDING(Unfilled);
