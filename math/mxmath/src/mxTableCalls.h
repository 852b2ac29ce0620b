// What the library's routines call where they build on other operations: the routine in
// the slot of the library's own table. The exported pointer MXOpTable is reached through
// the dynamic linker, so another definition of that name in the process (a host with a copy
// of the library of its own) would take its place; the table itself is hidden.
#pragma once

#include "mxmathInline.h"

namespace mx {

extern MXOPTABLE g_table;

namespace table {
#define MX_OP(slot, name, ret, params, args) \
  inline ret name params { return mxInline::loadSlot(&g_table.name) args; }
#include "mxmathOps.h"
#undef MX_OP
}  // namespace table

}  // namespace mx
