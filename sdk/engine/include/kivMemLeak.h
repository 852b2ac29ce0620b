// Engine allocation tracker, as the tracked allocation helpers (kivMem.h) call it.
//
// The tracker only records: it neither frees nor moves a block. Its answers follow the
// status convention, but nothing of the SDK examines them, so a tracker may answer
// whatever it likes.
#pragma once

#include <cstddef>

#include "kivTypes.h"

extern "C" {

// A block has just been taken, by the statement at file:line.
int kivMemLeak_Alloc(void* block, const char* file, int line);
// A request for `bytes` bytes at file:line failed.
int kivMemLeak_AllocFailed(size_t bytes, const char* file, int line);
// The block is about to be given back; it is still valid during the call.
int kivMemLeak_Free(void* block);

}  // extern "C"
