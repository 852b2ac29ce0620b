// The operation table with its first-call routines, and the selection state.
#include "mxTable.h"

#include "mxX87.h"

#if defined(__i386__)
// On 32-bit x86 the floats are passed on the stack, and a C++ routine that forwards them
// loads and stores them on the x87 unit, which quiets a signalling NaN. There each
// first-call routine is a stub that leaves its caller's arguments where they are: it asks
// mxFirstCallTarget for the routine to run (selecting first) and jumps to it. The stub keeps
// the caller's stack alignment for that call (8 bytes and the pushed slot number).
extern "C" {
#define MX_OP(slot, name, ret, params, args) __attribute__((visibility("hidden"))) ret mxFirstCall_##name params;
#include "mxmathOps.h"
#undef MX_OP
}
#define MX_OP(slot, name, ret, params, args)                                                    \
  __asm__(".text\n\t.p2align 4\n\t.globl mxFirstCall_" #name "\n\t.hidden mxFirstCall_" #name \
          "\n\t.type mxFirstCall_" #name ", @function\nmxFirstCall_" #name ":\n\t"               \
          "subl $8, %esp\n\tpushl $" #slot "\n\tcall mxFirstCallTarget\n\taddl $12, %esp\n\t"  \
          "jmp *%eax\n\t.size mxFirstCall_" #name ", .-mxFirstCall_" #name "\n");
#include "mxmathOps.h"
#undef MX_OP
#define MX_FIRST_CALL(name) mxFirstCall_##name

// The routine a stub jumps to. If the slot still holds the stub, another thread is in the
// middle of selecting: the x87 routine computes the same result.
extern "C" __attribute__((visibility("hidden"), used)) void* mxFirstCallTarget(int slot) {
  mx::selectRoutines();
  switch (slot) {
#define MX_OP(slot, name, ret, params, args)                                               \
  case slot: {                                                                            \
    const auto routine = mx::SlotInfo<slot>::cell().load(std::memory_order_relaxed);      \
    return reinterpret_cast<void*>(routine == &mxFirstCall_##name ? &mx::x87::name : routine); \
  }
#include "mxmathOps.h"
#undef MX_OP
  }
  return nullptr;
}

namespace mx {

#else
namespace mx {

namespace {

// Each first-call routine runs the selector, then calls what its slot holds. If the slot
// still holds the first-call routine, another thread is in the middle of selecting: the
// x87 routine computes the same result, and calling the slot again would recurse for as
// long as that selection takes.
#define MX_OP(slot, name, ret, params, args)                                   \
  ret firstCall_##name params {                                                \
    selectRoutines();                                                          \
    const auto routine = SlotInfo<slot>::cell().load(std::memory_order_relaxed); \
    if (routine == &firstCall_##name) return x87::name args;                   \
    return routine args;                                                       \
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

constinit std::atomic<bool> g_selected{false};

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
