// Installation of the pair family's sets: the 3DNow set and the 3DNow extension set on x86,
// the pair routines of the NEON set on aarch64.
#include "mx3DNow.h"
#include "../mxTable.h"

namespace mx {

void installPairSet(bool withExtension) {
#define MX_OP(slot, name, ret, params, args) install<slot>(&MX_PAIR_SET::name);
#include "mxmathOps.h"
#undef MX_OP
  if (!withExtension) return;
  install<kSlot_MXVec3Unproject>(&MX_PAIR_EXT_SET::MXVec3Unproject);
  install<kSlot_MXMatrixInverse>(&MX_PAIR_EXT_SET::MXMatrixInverse);
  install<kSlot_MXQuaternionRotationMatrix>(&MX_PAIR_EXT_SET::MXQuaternionRotationMatrix);
  install<kSlot_MXMatrixRotationQuaternion>(&MX_PAIR_EXT_SET::MXMatrixRotationQuaternion);
  install<kSlot_MXMatrixTransformation>(&MX_PAIR_EXT_SET::MXMatrixTransformation);
}

}  // namespace mx
