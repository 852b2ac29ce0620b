// Installation of the AVX2 set: the SSE2 set, then the routines of its own over it.
#include "../mxStream.h"
#include "../mxTable.h"
#include "mxAVX2.h"

namespace mx {

void installAVX2Set() {
  // Called before the installs below, so that each of them is the last write to the slot it names.
  installSSE2Set();
  // Sixteen AVX2 routines follow: the vector transforms, the matrix products, translation and
  // scaling, the rotations, the determinant and inverse, slerp and the two transformations.
  install<kSlot_MXVec3Transform>(&avx2::MXVec3Transform);
  install<kSlot_MXVec4Transform>(&avx2::MXVec4Transform);
  install<kSlot_MXMatrixMultiply>(&avx2::MXMatrixMultiply);
  install<kSlot_MXMatrixMultiplyTranspose>(&avx2::MXMatrixMultiplyTranspose);
  install<kSlot_MXMatrixTranslation>(&avx2::MXMatrixTranslation);
  install<kSlot_MXMatrixScaling>(&avx2::MXMatrixScaling);
  install<kSlot_MXVec3TransformNormal>(&avx2::MXVec3TransformNormal);
  install<kSlot_MXVec3TransformCoord>(&avx2::MXVec3TransformCoord);
  install<kSlot_MXQuaternionRotationYawPitchRoll>(&avx2::MXQuaternionRotationYawPitchRoll);
  install<kSlot_MXMatrixRotationQuaternion>(&avx2::MXMatrixRotationQuaternion);
  install<kSlot_MXMatrixRotationYawPitchRoll>(&avx2::MXMatrixRotationYawPitchRoll);
  install<kSlot_MXMatrixDeterminant>(&avx2::MXMatrixDeterminant);
  install<kSlot_MXMatrixInverse>(&avx2::MXMatrixInverse);
  install<kSlot_MXQuaternionSlerp>(&avx2::MXQuaternionSlerp);
  install<kSlot_MXMatrixTransformation>(&avx2::MXMatrixTransformation);
  install<kSlot_MXMatrixAffineTransformation>(&avx2::MXMatrixAffineTransformation);
  // Installs the avx2 stream forms, which MX_STREAM_FORMS_OF builds from the transform file's
  // eight-element blocks.
  MX_INSTALL_STREAM_FORMS(avx2);
}

}  // namespace mx
