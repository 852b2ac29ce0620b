// The composed transforms, written once over the primitives of a routine set. P provides
//   P::Matrix, a matrix in the set's own form;
//   P::translation(Matrix*, const MXVECTOR3* t, bool inverse): the translation by t (by -t
//     when inverse), the identity when t is null;
//   P::rotation(Matrix*, const MXQUATERNION*), P::scaling(Matrix*, x, y, z),
//   P::transposed(Matrix*, const Matrix&), P::multiply(Matrix*, const Matrix&, const Matrix&)
//     (its output may be either factor) and P::multiplyOut(MXMATRIX*, const Matrix&,
//     const Matrix&), the last product, stored.
// Composed in a local matrix so that out is written once, after every input is read: out may
// overlap any input.
#pragma once

#include "mxRange.h"
#include "mxX87.h"
#include "mxmath.h"

// Inlined into each set's routine, so that a set's primitives stay in its own code (the
// 3DNow ones must not be called across its rules, see mx3DNowOps.h).
#define MX_COMPOSE_INLINE inline __attribute__((always_inline))

namespace mx::compose {

// m turned by the rotation about its centre when there is one, then moved by the
// translation, into out.
template <typename P>
MX_COMPOSE_INLINE MXMATRIX* rotatedAndTranslated(MXMATRIX* out, typename P::Matrix& m, const MXVECTOR3* rotationCenter,
                                                 const MXQUATERNION* rotation, const MXVECTOR3* translation) {
  typename P::Matrix step;
  if (rotation) {
    P::translation(&step, rotationCenter, true);
    P::multiply(&m, m, step);
    P::rotation(&step, rotation);
    P::multiply(&m, m, step);
    P::translation(&step, rotationCenter, false);
    P::multiply(&m, m, step);
  }
  P::translation(&step, translation, false);
  P::multiplyOut(out, m, step);
  return out;
}

// Scaling about a centre in a rotated frame, then rotation about a centre, then translation;
// a null input leaves its part out.
template <typename P>
MX_COMPOSE_INLINE MXMATRIX* transformation(MXMATRIX* out, const MXVECTOR3* scalingCenter,
                                           const MXQUATERNION* scalingRotation, const MXVECTOR3* scaling,
                                           const MXVECTOR3* rotationCenter, const MXQUATERNION* rotation,
                                           const MXVECTOR3* translation) {
  if (!out) return nullptr;
  typename P::Matrix m, step;
  P::translation(&m, scalingCenter, true);
  if (scalingRotation) {
    typename P::Matrix rot;
    P::rotation(&rot, scalingRotation);
    P::transposed(&step, rot);
    P::multiply(&m, m, step);
    if (scaling) {
      P::scaling(&step, scaling->x, scaling->y, scaling->z);
      P::multiply(&m, m, step);
    }
    P::multiply(&m, m, rot);
  } else if (scaling) {
    P::scaling(&step, scaling->x, scaling->y, scaling->z);
    P::multiply(&m, m, step);
  }
  P::translation(&step, scalingCenter, false);
  P::multiply(&m, m, step);
  return rotatedAndTranslated<P>(out, m, rotationCenter, rotation, translation);
}

// Uniform scaling, then rotation about a centre, then translation.
template <typename P>
MX_COMPOSE_INLINE MXMATRIX* affineTransformation(MXMATRIX* out, float scaling, const MXVECTOR3* rotationCenter,
                                                 const MXQUATERNION* rotation, const MXVECTOR3* translation) {
  if (!out) return nullptr;
  typename P::Matrix m;
  P::scaling(&m, scaling, scaling, scaling);
  return rotatedAndTranslated<P>(out, m, rotationCenter, rotation, translation);
}

// Whether an input's components pass range::composedInputs (a null input passes).
template <typename T>
MX_COMPOSE_INLINE bool composedInput(const T* v) {
  return !v || range::composedInputs(&v->x, sizeof(T) / sizeof(float));
}

// A set's composed transforms: its primitives P where the inputs pass composedInputs, else
// the x87 set's own routines. The translation is only added, never multiplied.
template <typename P>
MX_COMPOSE_INLINE MXMATRIX* guardedTransformation(MXMATRIX* out, const MXVECTOR3* scalingCenter,
                                                  const MXQUATERNION* scalingRotation, const MXVECTOR3* scaling,
                                                  const MXVECTOR3* rotationCenter, const MXQUATERNION* rotation,
                                                  const MXVECTOR3* translation) {
  if (!composedInput(scalingCenter) || !composedInput(scalingRotation) || !composedInput(scaling) ||
      !composedInput(rotationCenter) || !composedInput(rotation)) [[unlikely]]
    return x87::transformationByOwnRoutines(out, scalingCenter, scalingRotation, scaling, rotationCenter, rotation,
                                            translation);
  return transformation<P>(out, scalingCenter, scalingRotation, scaling, rotationCenter, rotation, translation);
}

template <typename P>
MX_COMPOSE_INLINE MXMATRIX* guardedAffineTransformation(MXMATRIX* out, float scaling, const MXVECTOR3* rotationCenter,
                                                        const MXQUATERNION* rotation, const MXVECTOR3* translation) {
  if (!range::composedInputs(&scaling, 1) || !composedInput(rotationCenter) || !composedInput(rotation)) [[unlikely]]
    return x87::affineTransformationByOwnRoutines(out, scaling, rotationCenter, rotation, translation);
  return affineTransformation<P>(out, scaling, rotationCenter, rotation, translation);
}

}  // namespace mx::compose
