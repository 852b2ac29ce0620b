// The AVX2 set, for processors with AVX, AVX2 and FMA whose operating system saves the
// YMM state. It holds the SSE2 set's routines except where a routine of its own, built with
// three-operand and fused multiply-add instructions, is faster; unlike the SSE and SSE2 sets
// it has no faster path for 16-byte aligned data, and so offers no alignment warnings.
#pragma once

#include "mxmath.h"

namespace mx::avx2 {

MXVECTOR4* MXVec3Transform(MXVECTOR4* out, const MXVECTOR3* v, const MXMATRIX* m);
MXVECTOR4* MXVec4Transform(MXVECTOR4* out, const MXVECTOR4* v, const MXMATRIX* m);
MXVECTOR3* MXVec3TransformNormal(MXVECTOR3* out, const MXVECTOR3* v, const MXMATRIX* m);
MXVECTOR3* MXVec3TransformCoord(MXVECTOR3* out, const MXVECTOR3* v, const MXMATRIX* m);
MXMATRIX* MXMatrixMultiply(MXMATRIX* out, const MXMATRIX* m1, const MXMATRIX* m2);
MXMATRIX* MXMatrixTranslation(MXMATRIX* out, float x, float y, float z);
MXMATRIX* MXMatrixScaling(MXMATRIX* out, float sx, float sy, float sz);
MXMATRIX* MXMatrixMultiplyTranspose(MXMATRIX* out, const MXMATRIX* m1, const MXMATRIX* m2);
MXQUATERNION* MXQuaternionRotationYawPitchRoll(MXQUATERNION* out, float yaw, float pitch, float roll);
MXMATRIX* MXMatrixRotationQuaternion(MXMATRIX* out, const MXQUATERNION* q);
MXMATRIX* MXMatrixRotationYawPitchRoll(MXMATRIX* out, float yaw, float pitch, float roll);
float MXMatrixDeterminant(const MXMATRIX* m);
MXQUATERNION* MXQuaternionSlerp(MXQUATERNION* out, const MXQUATERNION* q1, const MXQUATERNION* q2, float t);
MXMATRIX* MXMatrixInverse(MXMATRIX* out, float* pDet, const MXMATRIX* m);
MXMATRIX* MXMatrixTransformation(MXMATRIX* out, const MXVECTOR3* scalingCenter, const MXQUATERNION* scalingRotation,
                                 const MXVECTOR3* scaling, const MXVECTOR3* rotationCenter,
                                 const MXQUATERNION* rotation, const MXVECTOR3* translation);
MXMATRIX* MXMatrixAffineTransformation(MXMATRIX* out, float scaling, const MXVECTOR3* rotationCenter,
                                       const MXQUATERNION* rotation, const MXVECTOR3* translation);
MXVECTOR3* MXVec3TransformCoordArray(MXVECTOR3* out, uint32_t outStride, const MXVECTOR3* v, uint32_t vStride,
                                     const MXMATRIX* m, uint32_t n);
MXVECTOR4* MXVec3TransformArray(MXVECTOR4* out, uint32_t outStride, const MXVECTOR3* v, uint32_t vStride,
                                const MXMATRIX* m, uint32_t n);
MXVECTOR3* MXVec3TransformNormalArray(MXVECTOR3* out, uint32_t outStride, const MXVECTOR3* v, uint32_t vStride,
                                      const MXMATRIX* m, uint32_t n);
MXVECTOR4* MXVec4TransformArray(MXVECTOR4* out, uint32_t outStride, const MXVECTOR4* v, uint32_t vStride,
                                const MXMATRIX* m, uint32_t n);

}  // namespace mx::avx2
