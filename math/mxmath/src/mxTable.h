// The operation table, the selection state and the installation of routine sets.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "mxTableCalls.h"

namespace mx {

constexpr int kSlotCount = 0
#define MX_OP(slot, name, ret, params, args) +1
#include "mxmathOps.h"
#undef MX_OP
    ;

// One slot per operation, each holding the routine that currently computes it: the
// exported table of mxmathInline.h. Several threads may make their first calls at once, so
// every slot is read and written atomically; relaxed loads and stores compile to plain
// moves on x86.
using Table = MXOPTABLE;

#define MX_OP(slot, name, ret, params, args)                            \
  static_assert(offsetof(Table, name) == slot * sizeof(void*));         \
  static_assert(std::is_same_v<decltype(Table::name), ret(*) params>);  \
  static_assert(std::atomic_ref<ret(*) params>::is_always_lock_free);
#include "mxmathOps.h"
#undef MX_OP

// The selection state: not selected at load; filling from the moment the selector starts
// its work until the x87 set holds every slot; filled from then on, for the rest of the
// process (the selector goes on to install an accelerated set over the x87 one).
enum SelectionState : uint32_t { kNotSelected = 0, kFilling = 1, kFilled = 2 };
extern std::atomic<uint32_t> g_selection;
// The mark of the thread that turned the state to filling (fillerMark, mxWait.h); 0 until
// it has stored it.
extern std::atomic<uintptr_t> g_filler;

// Slot number of each operation, for installation and for checks.
enum SlotIndex {
#define MX_OP(slot, name, ret, params, args) kSlot_##name = slot,
#include "mxmathOps.h"
#undef MX_OP
};

template <int Slot>
struct SlotInfo;
#define MX_OP(slot, name, ret, params, args)                                         \
  template <>                                                                         \
  struct SlotInfo<slot> {                                                             \
    using Fn = ret(*) params;                                                         \
    static std::atomic_ref<Fn> cell() { return std::atomic_ref<Fn>(g_table.name); }   \
  };
#include "mxmathOps.h"
#undef MX_OP

// Puts a routine into its slot; the routine's type must be that of the slot.
template <int Slot>
inline void install(typename SlotInfo<Slot>::Fn routine) {
  SlotInfo<Slot>::cell().store(routine, std::memory_order_relaxed);
}

// Routine sets: each fills the slots it covers and leaves the others as they are.
void installX87Set();
void installSSESet();
void installSSE2Set();
// The SSE2 set with the AVX2 set's own routines over it.
void installAVX2Set();
// The NEON set: the pair family's routines, with its 4-lane routines over them.
void installNEONSet();

// The routine selector: runs once per process, on the first call of any operation. A call
// while another thread selects returns once the table is filled: from then on every slot
// holds a routine of the x87 set or of the set being installed over it.
void selectRoutines();

// The address a slot holds now, and whether that is its first-call routine.
void* slotAddress(int slot);
bool holdsFirstCall(int slot);
// Puts every first-call routine back (the state at load).
void installFirstCallRoutines();

}  // namespace mx
