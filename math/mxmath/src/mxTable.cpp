// The operation table with its first-call routines, and the selection state.
#include "mxTable.h"

#if defined(__i386__)
// On 32-bit x86 the floats are passed on the stack, and a C++ routine that forwards them
// loads and stores them on the x87 unit, which quiets a signalling NaN. There each
// first-call routine is a stub that leaves its caller's arguments where they are: it asks
// mxFirstCallTarget for the routine to run (selecting first) and jumps to it. The stub keeps
// the caller's stack alignment for that call (8 bytes and the pushed slot number).
#if defined(_WIN32)
// A PE object: C names carry a leading underscore, and a symbol is kept inside its DLL by
// not being exported, with no visibility of its own.
#define MX_HIDDEN
#define MX_STUB_START(name) ".globl _" name "\n\t.def _" name "; .scl 2; .type 32; .endef\n_" name ":\n\t"
#define MX_STUB_TARGET "_mxFirstCallTarget"
#define MX_STUB_END(name) ""
#else
#define MX_HIDDEN __attribute__((visibility("hidden")))
#define MX_STUB_START(name) ".globl " name "\n\t.hidden " name "\n\t.type " name ", @function\n" name ":\n\t"
#define MX_STUB_TARGET "mxFirstCallTarget"
#define MX_STUB_END(name) "\t.size " name ", .-" name "\n"
#endif
extern "C" {
#define MX_OP(slot, name, ret, params, args) MX_HIDDEN ret mxFirstCall_##name params;
#include "mxmathOps.h"
#undef MX_OP
}
#define MX_OP(slot, name, ret, params, args)                                                      \
  __asm__(".text\n\t.p2align 4\n\t" MX_STUB_START("mxFirstCall_" #name) "subl $8, %esp\n\tpushl $" #slot \
          "\n\tcall " MX_STUB_TARGET "\n\taddl $12, %esp\n\tjmp *%eax\n" MX_STUB_END("mxFirstCall_" #name));
#include "mxmathOps.h"
#undef MX_OP
#define MX_FIRST_CALL(name) mxFirstCall_##name

// The routine a stub jumps to: the one its slot holds once the table is filled.
extern "C" MX_HIDDEN __attribute__((used)) void* mxFirstCallTarget(int slot) {
  mx::selectRoutines();
  return mx::slotAddress(slot);
}

namespace mx {

#else
namespace mx {

namespace {

// Each first-call routine runs the selector, then calls what its slot holds: once the
// selector returns, the table is filled and the slot holds a routine of a set.
#define MX_OP(slot, name, ret, params, args)                                   \
  ret firstCall_##name params {                                                \
    selectRoutines();                                                          \
    return SlotInfo<slot>::cell().load(std::memory_order_relaxed) args;        \
  }
#include "mxmathOps.h"
#undef MX_OP

}  // namespace
#define MX_FIRST_CALL(name) firstCall_##name
#endif

constinit Table g_table = {
#define MX_OP(slot, name, ret, params, args) &MX_FIRST_CALL(name),
#include "mxmathOps.h"
#undef MX_OP
};

constinit std::atomic<uint32_t> g_selection{kNotSelected};
constinit std::atomic<uintptr_t> g_filler{0};

}  // namespace mx

extern "C" MXAPI constinit const MXOPTABLE* const MXOpTable = &mx::g_table;

namespace mx {

void* slotAddress(int slot) {
  switch (slot) {
#define MX_OP(slot, name, ret, params, args) \
  case slot:                                 \
    return reinterpret_cast<void*>(SlotInfo<slot>::cell().load(std::memory_order_relaxed));
#include "mxmathOps.h"
#undef MX_OP
  }
  return nullptr;
}

bool holdsFirstCall(int slot) {
  switch (slot) {
#define MX_OP(slot, name, ret, params, args) \
  case slot:                                 \
    return SlotInfo<slot>::cell().load(std::memory_order_relaxed) == &MX_FIRST_CALL(name);
#include "mxmathOps.h"
#undef MX_OP
  }
  return false;
}

void installFirstCallRoutines() {
#define MX_OP(slot, name, ret, params, args) install<slot>(&MX_FIRST_CALL(name));
#include "mxmathOps.h"
#undef MX_OP
}

}  // namespace mx
