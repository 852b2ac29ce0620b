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
  if (handle == nullptr) {
    // A process has a fixed table of movable handles (65536 under Wine): when it is full, a
    // fixed block of the same size still comes, and the refusal is named for the handles.
    const HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, bytes != 0 ? bytes : 1);
    if (fixed != nullptr) {
      GlobalFree(fixed);
      kivGlobalMemFaults::Refused(
          "no movable memory handle is left: Windows gives a process a fixed number of them (65536 under Wine), "
          "one for each tracked block");
    }
    return nullptr;
  }
  void* block = GlobalLock(handle);
  if (block == nullptr) {
    GlobalFree(handle);
    return nullptr;
  }
  kivGlobalMemFaults::Taken();
  return block;
}

namespace {

void NotOurs(const void* block) {
  char line[96];
  wsprintfA(line, "kivGlobalMem_Free: %p is not the start of a live block; nothing given back\n", block);
  OutputDebugStringA(line);
}

}  // namespace

// A pointer that is not the start of a live block of ours (another allocator's, an interior
// one, one given back already) is left alone and not counted as given back, so that the
// count of live blocks still shows what leaked; the debugger output names it. The tracker,
// told of the release first, reports the unknown block to the console.
extern "C" void kivGlobalMem_Free(void* block) {
  if (block == nullptr) return;
  const HGLOBAL handle = GlobalHandle(block);
  // Ours are movable: a handle that is the address itself is a fixed block, not ours.
  void* start = handle != nullptr && static_cast<void*>(handle) != block ? GlobalLock(handle) : nullptr;
  if (start != nullptr) GlobalUnlock(handle);  // the lock just taken to find the start
  if (start != block) return NotOurs(block);
  GlobalUnlock(handle);
  if (GlobalFree(handle) != nullptr) return NotOurs(block);
  kivGlobalMemFaults::Returned();
}
