// Reference allocation tracker: records blocks, failed requests and releases. It
// implements the engine's tracker (kivMemLeak.h) and adds the calls a host makes.
#pragma once

#include <cstddef>

#include "kivMemLeak.h"
#include "kivTypes.h"

extern "C" {

// Results follow the engine's status convention: S_OK (0) for success, a negative
// status for failure. The release helper kivMem_Free does not examine them: a block it
// releases goes back to the platform whatever the tracker answers.

// kivMemLeak_Alloc: S_OK. A block that is recorded again replaces its earlier record.
// E_FAIL when there is no memory to record the block: it is counted as unrecorded
// (kivMemLeak_GetUnrecordedCount), is
// the last failure (with 0 bytes), and its release later is taken without a report. The
// first 64 such blocks outstanding are known by address; beyond them, while any is
// outstanding, a release of an unknown block passes for one of them.
// kivMemLeak_AllocFailed: S_OK.
// kivMemLeak_Free: S_OK when the block was live (or is null); E_FAIL, with a report on
// the urgent console, when the tracker does not know it.

// What the tracker has seen since the process started.
struct kivMemLeakStats {
  unsigned long long allocs;        // blocks recorded
  unsigned long long failures;      // failed requests
  unsigned long long frees;         // releases of known blocks
  unsigned long long unknownFrees;  // releases of blocks it did not know (double or foreign)
  unsigned long long live;          // blocks recorded and not yet released
};
// Fills *out with the counts so far.
void kivMemLeak_GetStats(kivMemLeakStats* out);
// Blocks it had no memory to record since the process started (apart from the record
// above, whose size callers built against earlier versions rely on).
unsigned long long kivMemLeak_GetUnrecordedCount(void);

// 1 when the block is live, with the file and line it was recorded with (either
// pointer may be null); 0 when not.
int kivMemLeak_FindBlock(const void* block, const char** file, int* line);
// Calls `visit` for every live block, oldest first.
void kivMemLeak_ForEachLive(void (*visit)(void* context, const void* block, const char* file, int line),
                            void* context);
// The last failed request, or block it could not record (size 0): 1 and its size, file
// and line (pointers may be null), or 0 when nothing has failed.
int kivMemLeak_LastFailure(size_t* bytes, const char** file, int* line);

// Prints the leak report: "\nkivMemLeak: no leaks" on the console when nothing is
// live, otherwise on the urgent console every live block with its file:line, grouped
// by allocating site, the site with most blocks first. The report is printed again
// when the tracker is unloaded if blocks were taken, refused or given back since the
// last report.
void kivMemLeak_Report(void);

}  // extern "C"
