// The public entries: each calls the routine its slot holds, with the caller's arguments.
#include "mxTable.h"

#define MX_OP(slot, name, ret, params, args) \
  extern "C" MXAPI ret name params { return mx::table::name args; }
#include "mxmathOps.h"
#undef MX_OP
