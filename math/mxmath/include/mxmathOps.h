// The list of the library's operations, in slot order: the one place where an operation is
// written down. mxmath.h declares the exported entries from it, mxmathInline.h builds the
// operation table's layout, the inline forms and the check of the name macros, and the
// library builds its entries, first-call routines and routine sets from it.
//
// Each row is MX_OP(slot, name, result type, parameter list, argument list); a user of the
// list defines MX_OP, includes this file and undefines MX_OP. Slot n is at byte offset
// n * sizeof(void*) of the table; slots are only ever added at the end.
//
// Splines: Hermite is (2s^3-3s^2+1)*v1 + (s^3-2s^2+s)*t1 + (-2s^3+3s^2)*v2 + (s^3-s^2)*t2;
// Catmull-Rom the curve through v1 (s = 0) and v2 (s = 1) shaped by v0 and v3; BaryCentric
// v1 + f*(v2 - v1) + g*(v3 - v1).

// (x, y, 0, 1) * M.
MX_OP(0, MXVec2Transform, MXVECTOR4*, (MXVECTOR4* pOut, const MXVECTOR2* pV, const MXMATRIX* pM), (pOut, pV, pM))
// (x, y, z, 1) * M.
MX_OP(1, MXVec3Transform, MXVECTOR4*, (MXVECTOR4* pOut, const MXVECTOR3* pV, const MXMATRIX* pM), (pOut, pV, pM))
// v * M.
MX_OP(2, MXVec4Transform, MXVECTOR4*, (MXVECTOR4* pOut, const MXVECTOR4* pV, const MXMATRIX* pM), (pOut, pV, pM))
// m1 * m2: m1 applied first, then m2.
MX_OP(3, MXMatrixMultiply, MXMATRIX*, (MXMATRIX* pOut, const MXMATRIX* pM1, const MXMATRIX* pM2), (pOut, pM1, pM2))
// Transpose of m1 * m2.
MX_OP(4, MXMatrixMultiplyTranspose, MXMATRIX*, (MXMATRIX* pOut, const MXMATRIX* pM1, const MXMATRIX* pM2), (pOut, pM1, pM2))
// First two components of (x, y, 0, 0) * M.
MX_OP(5, MXVec2TransformNormal, MXVECTOR2*, (MXVECTOR2* pOut, const MXVECTOR2* pV, const MXMATRIX* pM), (pOut, pV, pM))
// First three components of (x, y, z, 0) * M.
MX_OP(6, MXVec3TransformNormal, MXVECTOR3*, (MXVECTOR3* pOut, const MXVECTOR3* pV, const MXMATRIX* pM), (pOut, pV, pM))
// Unit vector; a squared length that rounds to 0 gives zeros, one within 1e-5 of 1 copies
// the input. Finite vectors of any size give finite results.
MX_OP(7, MXVec3Normalize, MXVECTOR3*, (MXVECTOR3* pOut, const MXVECTOR3* pV), (pOut, pV))
// Unit 4-vector; a squared length not above 2^-126 gives zeros, one within 2^-23 of 1
// copies the input.
MX_OP(8, MXVec4Normalize, MXVECTOR4*, (MXVECTOR4* pOut, const MXVECTOR4* pV), (pOut, pV))
// (x, y, 0, 1) * M divided by its w.
MX_OP(9, MXVec2TransformCoord, MXVECTOR2*, (MXVECTOR2* pOut, const MXVECTOR2* pV, const MXMATRIX* pM), (pOut, pV, pM))
// (x, y, z, 1) * M divided by its w; a w of 0 gives non-finite components.
MX_OP(10, MXVec3TransformCoord, MXVECTOR3*, (MXVECTOR3* pOut, const MXVECTOR3* pV, const MXMATRIX* pM), (pOut, pV, pM))
// 0 for a null matrix.
MX_OP(11, MXMatrixDeterminant, float, (const MXMATRIX* pM), (pM))
// (nx, ny, nz, -p.n).
MX_OP(12, MXPlaneFromPointNormal, MXPLANE*, (MXPLANE* pOut, const MXVECTOR3* pPoint, const MXVECTOR3* pNormal), (pOut, pPoint, pNormal))
// Plane through three points, its normal of unit length.
MX_OP(13, MXPlaneFromPoints, MXPLANE*, (MXPLANE* pOut, const MXVECTOR3* pV1, const MXVECTOR3* pV2, const MXVECTOR3* pV3), (pOut, pV1, pV2, pV3))
// The point in viewport coordinates after world, view and projection.
MX_OP(14, MXVec3Project, MXVECTOR3*, (MXVECTOR3* pOut, const MXVECTOR3* pV, const MXVIEWPORT* pViewport, const MXMATRIX* pProjection, const MXMATRIX* pView, const MXMATRIX* pWorld), (pOut, pV, pViewport, pProjection, pView, pWorld))
// The inverse of MXVec3Project; null when world * view * projection is singular.
MX_OP(15, MXVec3Unproject, MXVECTOR3*, (MXVECTOR3* pOut, const MXVECTOR3* pV, const MXVIEWPORT* pViewport, const MXMATRIX* pProjection, const MXMATRIX* pView, const MXMATRIX* pWorld), (pOut, pV, pViewport, pProjection, pView, pWorld))
// Four-dimensional cross product: a vector orthogonal to all three.
MX_OP(16, MXVec4Cross, MXVECTOR4*, (MXVECTOR4* pOut, const MXVECTOR4* pV1, const MXVECTOR4* pV2, const MXVECTOR4* pV3), (pOut, pV1, pV2, pV3))
// Hermite interpolation of 2-vectors, by the formula at the top of this list.
MX_OP(17, MXVec2Hermite, MXVECTOR2*, (MXVECTOR2* pOut, const MXVECTOR2* pV1, const MXVECTOR2* pT1, const MXVECTOR2* pV2, const MXVECTOR2* pT2, float s), (pOut, pV1, pT1, pV2, pT2, s))
// pDeterminant may be null; null result when the reciprocal of the determinant is not finite.
MX_OP(18, MXMatrixInverse, MXMATRIX*, (MXMATRIX* pOut, float* pDeterminant, const MXMATRIX* pM), (pOut, pDeterminant, pM))
// The rotation q1 followed by q2.
MX_OP(19, MXQuaternionMultiply, MXQUATERNION*, (MXQUATERNION* pOut, const MXQUATERNION* pQ1, const MXQUATERNION* pQ2), (pOut, pQ1, pQ2))
// As MXVec4Normalize.
MX_OP(20, MXQuaternionNormalize, MXQUATERNION*, (MXQUATERNION* pOut, const MXQUATERNION* pQ), (pOut, pQ))
// (a, b, c, d) divided by the length of (a, b, c); zeros when (a, b, c) is zero.
MX_OP(21, MXPlaneNormalize, MXPLANE*, (MXPLANE* pOut, const MXPLANE* pP), (pOut, pP))
// Null when the line through the two points is parallel to the plane.
MX_OP(22, MXPlaneIntersectLine, MXVECTOR3*, (MXVECTOR3* pOut, const MXPLANE* pP, const MXVECTOR3* pV1, const MXVECTOR3* pV2), (pOut, pP, pV1, pV2))
// Axis and angle of a rotation quaternion; either output may be null.
MX_OP(23, MXQuaternionToAxisAngle, void, (const MXQUATERNION* pQ, MXVECTOR3* pAxis, float* pAngle), (pQ, pAxis, pAngle))
// The rotation of the matrix's upper 3x3, which must be a rotation.
MX_OP(24, MXQuaternionRotationMatrix, MXQUATERNION*, (MXQUATERNION* pOut, const MXMATRIX* pM), (pOut, pM))
// Angles in radians: roll about z first, then pitch about x, then yaw about y.
MX_OP(25, MXQuaternionRotationYawPitchRoll, MXQUATERNION*, (MXQUATERNION* pOut, float yaw, float pitch, float roll), (pOut, yaw, pitch, roll))
// The arguments are copied bit for bit.
MX_OP(26, MXMatrixTranslation, MXMATRIX*, (MXMATRIX* pOut, float x, float y, float z), (pOut, x, y, z))
// Flattens geometry onto the plane as seen from the light (w = 0: a directional light).
MX_OP(27, MXMatrixShadow, MXMATRIX*, (MXMATRIX* pOut, const MXVECTOR4* pLight, const MXPLANE* pPlane), (pOut, pLight, pPlane))
// Mirrors about the plane, normalised first.
MX_OP(28, MXMatrixReflect, MXMATRIX*, (MXMATRIX* pOut, const MXPLANE* pPlane), (pOut, pPlane))
// Rotation by angle radians about the axis.
MX_OP(29, MXQuaternionRotationAxis, MXQUATERNION*, (MXQUATERNION* pOut, const MXVECTOR3* pAxis, float angle), (pOut, pAxis, angle))
// Rotation about the x, y or z axis by angle radians, any finite angle (an infinite or NaN
// one gives NaNs).
// @{
MX_OP(30, MXMatrixRotationX, MXMATRIX*, (MXMATRIX* pOut, float angle), (pOut, angle))
MX_OP(31, MXMatrixRotationY, MXMATRIX*, (MXMATRIX* pOut, float angle), (pOut, angle))
MX_OP(32, MXMatrixRotationZ, MXMATRIX*, (MXMATRIX* pOut, float angle), (pOut, angle))
// @}
// The arguments are copied bit for bit.
MX_OP(33, MXMatrixScaling, MXMATRIX*, (MXMATRIX* pOut, float sx, float sy, float sz), (pOut, sx, sy, sz))
// The plane as a 4-vector times M (pass the inverse transpose of a point transform).
MX_OP(34, MXPlaneTransform, MXPLANE*, (MXPLANE* pOut, const MXPLANE* pP, const MXMATRIX* pM), (pOut, pP, pM))
// Spherical interpolation along the shorter arc.
MX_OP(35, MXQuaternionSlerp, MXQUATERNION*, (MXQUATERNION* pOut, const MXQUATERNION* pQ1, const MXQUATERNION* pQ2, float t), (pOut, pQ1, pQ2, t))
// slerp(slerp(q1, q2, f + g), slerp(q1, q3, f + g), g / (f + g)); q1 when f + g is 0.
MX_OP(36, MXQuaternionBaryCentric, MXQUATERNION*, (MXQUATERNION* pOut, const MXQUATERNION* pQ1, const MXQUATERNION* pQ2, const MXQUATERNION* pQ3, float f, float g), (pOut, pQ1, pQ2, pQ3, f, g))
// Rows become columns.
MX_OP(37, MXMatrixTranspose, MXMATRIX*, (MXMATRIX* pOut, const MXMATRIX* pM), (pOut, pM))
// The rotation of a unit quaternion (not normalised here).
MX_OP(38, MXMatrixRotationQuaternion, MXMATRIX*, (MXMATRIX* pOut, const MXQUATERNION* pQ), (pOut, pQ))
// Scaling about a centre in a rotated frame, then rotation about a centre, then translation.
// Every input may be null: that part of the transform is left out.
MX_OP(39, MXMatrixTransformation, MXMATRIX*, (MXMATRIX* pOut, const MXVECTOR3* pScalingCenter, const MXQUATERNION* pScalingRotation, const MXVECTOR3* pScaling, const MXVECTOR3* pRotationCenter, const MXQUATERNION* pRotation, const MXVECTOR3* pTranslation), (pOut, pScalingCenter, pScalingRotation, pScaling, pRotationCenter, pRotation, pTranslation))
// Angles in radians: roll about z first, then pitch about x, then yaw about y.
MX_OP(40, MXMatrixRotationYawPitchRoll, MXMATRIX*, (MXMATRIX* pOut, float yaw, float pitch, float roll), (pOut, yaw, pitch, roll))
// Uniform scaling, then rotation about a centre, then translation. The pointer inputs may be
// null: that part of the transform is left out.
MX_OP(41, MXMatrixAffineTransformation, MXMATRIX*, (MXMATRIX* pOut, float scaling, const MXVECTOR3* pRotationCenter, const MXQUATERNION* pRotation, const MXVECTOR3* pTranslation), (pOut, scaling, pRotationCenter, pRotation, pTranslation))
// Rotation by angle radians about an axis of any length, any finite angle.
MX_OP(42, MXMatrixRotationAxis, MXMATRIX*, (MXMATRIX* pOut, const MXVECTOR3* pAxis, float angle), (pOut, pAxis, angle))
// Spherical quadrangle interpolation from q1 to C through the control points A and B
// (MXQuaternionSquadSetup): slerp(slerp(q1, C, t), slerp(A, B, t), 2t(1 - t)).
MX_OP(43, MXQuaternionSquad, MXQUATERNION*, (MXQUATERNION* pOut, const MXQUATERNION* pQ1, const MXQUATERNION* pA, const MXQUATERNION* pB, const MXQUATERNION* pC, float t), (pOut, pQ1, pA, pB, pC, t))
// Conjugate divided by the squared length; zeros when that is not above 2^-63.
MX_OP(44, MXQuaternionInverse, MXQUATERNION*, (MXQUATERNION* pOut, const MXQUATERNION* pQ), (pOut, pQ))
// The control points A, B, C that MXQuaternionSquad interpolates between q1 and q2.
MX_OP(45, MXQuaternionSquadSetup, void, (MXQUATERNION* pAOut, MXQUATERNION* pBOut, MXQUATERNION* pCOut, const MXQUATERNION* pQ0, const MXQUATERNION* pQ1, const MXQUATERNION* pQ2, const MXQUATERNION* pQ3), (pAOut, pBOut, pCOut, pQ0, pQ1, pQ2, pQ3))
// Unit vector; the zero vector gives zeros.
MX_OP(46, MXVec2Normalize, MXVECTOR2*, (MXVECTOR2* pOut, const MXVECTOR2* pV), (pOut, pV))
// Hermite, Catmull-Rom and barycentric interpolation of 2-, 3- and 4-vectors, by the
// formulas at the top of this list.
// @{
MX_OP(47, MXVec2CatmullRom, MXVECTOR2*, (MXVECTOR2* pOut, const MXVECTOR2* pV0, const MXVECTOR2* pV1, const MXVECTOR2* pV2, const MXVECTOR2* pV3, float s), (pOut, pV0, pV1, pV2, pV3, s))
MX_OP(48, MXVec2BaryCentric, MXVECTOR2*, (MXVECTOR2* pOut, const MXVECTOR2* pV1, const MXVECTOR2* pV2, const MXVECTOR2* pV3, float f, float g), (pOut, pV1, pV2, pV3, f, g))
MX_OP(49, MXVec3Hermite, MXVECTOR3*, (MXVECTOR3* pOut, const MXVECTOR3* pV1, const MXVECTOR3* pT1, const MXVECTOR3* pV2, const MXVECTOR3* pT2, float s), (pOut, pV1, pT1, pV2, pT2, s))
MX_OP(50, MXVec3CatmullRom, MXVECTOR3*, (MXVECTOR3* pOut, const MXVECTOR3* pV0, const MXVECTOR3* pV1, const MXVECTOR3* pV2, const MXVECTOR3* pV3, float s), (pOut, pV0, pV1, pV2, pV3, s))
MX_OP(51, MXVec3BaryCentric, MXVECTOR3*, (MXVECTOR3* pOut, const MXVECTOR3* pV1, const MXVECTOR3* pV2, const MXVECTOR3* pV3, float f, float g), (pOut, pV1, pV2, pV3, f, g))
MX_OP(52, MXVec4Hermite, MXVECTOR4*, (MXVECTOR4* pOut, const MXVECTOR4* pV1, const MXVECTOR4* pT1, const MXVECTOR4* pV2, const MXVECTOR4* pT2, float s), (pOut, pV1, pT1, pV2, pT2, s))
MX_OP(53, MXVec4CatmullRom, MXVECTOR4*, (MXVECTOR4* pOut, const MXVECTOR4* pV0, const MXVECTOR4* pV1, const MXVECTOR4* pV2, const MXVECTOR4* pV3, float s), (pOut, pV0, pV1, pV2, pV3, s))
MX_OP(54, MXVec4BaryCentric, MXVECTOR4*, (MXVECTOR4* pOut, const MXVECTOR4* pV1, const MXVECTOR4* pV2, const MXVECTOR4* pV3, float f, float g), (pOut, pV1, pV2, pV3, f, g))
// @}
// Logarithm of a unit quaternion (w of the result 0).
MX_OP(55, MXQuaternionLn, MXQUATERNION*, (MXQUATERNION* pOut, const MXQUATERNION* pQ), (pOut, pQ))
// Exponential of a pure quaternion (the w of the input is not used).
MX_OP(56, MXQuaternionExp, MXQUATERNION*, (MXQUATERNION* pOut, const MXQUATERNION* pQ), (pOut, pQ))
// Stream forms: n elements, element i of the input at byte offset i * vStride from pV and of
// the output at i * outStride from pOut, all by one matrix, each as the operation on one
// element computes it. Strides are multiples of 4 (an input stride may be 0: one input for
// every output). Outputs must not overlap one another, and no output may share a byte with an
// input except in place (pOut == pV, equal strides, each output within its own input's
// stride; for n = 1 any strides): streams interleaved in one array, such as a vertex's
// position and its transformed position, are allowed. Streams of different strides are
// refused as soon as the bytes they span meet. The matrix may lie anywhere, the output
// included: it is read whole first. Otherwise, or when a pointer is null, the result is null
// and nothing is written; n = 0 writes nothing.
// @{
MX_OP(57, MXVec3TransformCoordArray, MXVECTOR3*, (MXVECTOR3* pOut, uint32_t outStride, const MXVECTOR3* pV, uint32_t vStride, const MXMATRIX* pM, uint32_t n), (pOut, outStride, pV, vStride, pM, n))
MX_OP(58, MXVec3TransformArray, MXVECTOR4*, (MXVECTOR4* pOut, uint32_t outStride, const MXVECTOR3* pV, uint32_t vStride, const MXMATRIX* pM, uint32_t n), (pOut, outStride, pV, vStride, pM, n))
MX_OP(59, MXVec3TransformNormalArray, MXVECTOR3*, (MXVECTOR3* pOut, uint32_t outStride, const MXVECTOR3* pV, uint32_t vStride, const MXMATRIX* pM, uint32_t n), (pOut, outStride, pV, vStride, pM, n))
MX_OP(60, MXVec4TransformArray, MXVECTOR4*, (MXVECTOR4* pOut, uint32_t outStride, const MXVECTOR4* pV, uint32_t vStride, const MXMATRIX* pM, uint32_t n), (pOut, outStride, pV, vStride, pM, n))
// @}
