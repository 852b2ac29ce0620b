// The pair family's sets: every operation (MX_PAIR_SET) and five written with the pairwise
// differences and swaps (MX_PAIR_EXT_SET). On x86 they are the 3DNow set and the 3DNow
// extension set, whose routines clear the MMX state before they return; on aarch64 both are
// the NEON set's (mxPairOps.h).
#pragma once

#include "mxmath.h"
#include "../mxTableCalls.h"

#if defined(__aarch64__)
#define MX_PAIR_SET neon
#define MX_PAIR_EXT_SET neonExt
#else
#define MX_PAIR_SET amd3DNow
#define MX_PAIR_EXT_SET amd3DNowExt
#endif

namespace mx::MX_PAIR_SET {

#define MX_OP(slot, name, ret, params, args) ret name params;
#include "mxmathOps.h"
#undef MX_OP

}  // namespace mx::MX_PAIR_SET

namespace mx::MX_PAIR_EXT_SET {

MXVECTOR3* MXVec3Unproject(MXVECTOR3* out, const MXVECTOR3* v, const MXVIEWPORT* vp, const MXMATRIX* projection,
                           const MXMATRIX* view, const MXMATRIX* world);
MXMATRIX* MXMatrixInverse(MXMATRIX* out, float* determinant, const MXMATRIX* m);
MXQUATERNION* MXQuaternionRotationMatrix(MXQUATERNION* out, const MXMATRIX* m);
MXMATRIX* MXMatrixRotationQuaternion(MXMATRIX* out, const MXQUATERNION* q);
MXMATRIX* MXMatrixTransformation(MXMATRIX* out, const MXVECTOR3* scalingCenter, const MXQUATERNION* scalingRotation,
                                 const MXVECTOR3* scaling, const MXVECTOR3* rotationCenter,
                                 const MXQUATERNION* rotation, const MXVECTOR3* translation);

}  // namespace mx::MX_PAIR_EXT_SET

namespace mx {

// Every slot from the pair set, then, withExtension, the five of the extension set over them.
void installPairSet(bool withExtension);

}  // namespace mx
