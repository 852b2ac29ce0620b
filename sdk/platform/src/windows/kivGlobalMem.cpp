// Global memory blocks as the engine's platform gives them: a movable, zero-filled block,
// locked once for the fixed address the callers hold; the release finds the block's handle
// from that address again.
#include "kivGlobalMem.h"

#include <windows.h>

#include "kivGlobalMemFaults.h"

extern "C" void* kivGlobalMem_Alloc(size_t bytes) {
  if (kivGlobalMemFaults::Inject()) return nullptr;
  // A 0-byte movable block is a discarded one, which cannot be locked: such a request gets a
  // unique block of one byte, as on every platform.
  const HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes != 0 ? bytes : 1);
  if (handle == nullptr) return nullptr;
  void* block = GlobalLock(handle);
  if (block == nullptr) {
    GlobalFree(handle);
    return nullptr;
  }
  kivGlobalMemFaults::Taken();
  return block;
}

extern "C" void kivGlobalMem_Free(void* block) {
  if (block == nullptr) return;
  kivGlobalMemFaults::Returned();
  const HGLOBAL handle = GlobalHandle(block);
  GlobalUnlock(handle);
  GlobalFree(handle);
}
