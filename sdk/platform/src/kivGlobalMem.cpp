#include "kivGlobalMem.h"

#include <cstdlib>

#include "kivGlobalMemFaults.h"

extern "C" void* kivGlobalMem_Alloc(size_t bytes) {
  if (kivGlobalMemFaults::Inject()) return nullptr;
  // calloc gives the zero fill and a stable address; a 0-byte request still gets a
  // unique block, as a global memory block would.
  void* block = std::calloc(1, bytes != 0 ? bytes : 1);
  if (block != nullptr) kivGlobalMemFaults::Taken();
  return block;
}

extern "C" void kivGlobalMem_Free(void* block) {
  if (block == nullptr) return;
  kivGlobalMemFaults::Returned();
  std::free(block);
}
