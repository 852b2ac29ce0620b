// The 3DNow primitives of the composed transforms (mxCompose.h), shared by the 3DNow set and
// the 3DNow extension set; they differ in how the rotation matrix of a quaternion is built:
// Rotation::store(out, q) stores it, range guard included.
#pragma once

#include "../mxCompose.h"
#include "mx3DNowKernels.h"

namespace mx::pair {

// The rotation matrix of q as build(q) gives it (the set's own kernel); components beyond the
// fast range, and below the normal range (which the unit would take as 0, losing their
// products with large ones), by the x87 routine.
template <typename Build>
MX3D_INLINE void storeRotation(MXMATRIX* out, const MXQUATERNION* q, Build build) {
  if (!range::fastQuaternion(&q->x)) {
    x87::MXMatrixRotationQuaternion(out, q);
    return;
  }
  storeMatrix(out, build(load4(&q->x)));
  femms();
}

template <typename Rotation>
struct ComposeSteps {
  using Matrix = MXMATRIX;
  MX3D_INLINE void translation(MXMATRIX* out, const MXVECTOR3* t, bool inverse) {
    storeMatrix(out, pair::translation(t, inverse ? MX3D_K(-1.0f) : MX3D_K(1.0f)));
    femms();
  }
  MX3D_INLINE void rotation(MXMATRIX* out, const MXQUATERNION* q) { Rotation::store(out, q); }
  MX3D_INLINE void scaling(MXMATRIX* out, float x, float y, float z) { mx::table::MXMatrixScaling(out, x, y, z); }
  MX3D_INLINE void transposed(MXMATRIX* out, const MXMATRIX& m) { mx::table::MXMatrixTranspose(out, &m); }
  MX3D_INLINE void multiply(MXMATRIX* out, const MXMATRIX& a, const MXMATRIX& b) { mx::table::MXMatrixMultiply(out, &a, &b); }
  MX3D_INLINE void multiplyOut(MXMATRIX* out, const MXMATRIX& a, const MXMATRIX& b) {
    mx::table::MXMatrixMultiply(out, &a, &b);
  }
};

}  // namespace mx::pair
