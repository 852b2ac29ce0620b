// One call of every operation of the table, each with its arguments taken from one bank of
// inputs and its output written to a zone of its own: for comparing whole sets on chosen
// inputs (extremes) and for calling every operation from an unusual caller (a skewed stack).
// The calls use nothing but the operations themselves, so they may run where the C library
// must not (with the stack 4 bytes off its usual alignment, say).
#pragma once

#include <cstdint>

#include "mxmath.h"

namespace mxtest {

constexpr int kEverySlotCount = 61;

struct SlotInputs {
  MXMATRIX m[3];
  float v[4][4];  // four 4-float objects: vectors of any size, quaternions, planes
  MXVIEWPORT viewport;
  float s[3];     // float arguments: angles, weights, coordinates
};

struct SlotResults {
  float out[kEverySlotCount][20];      // each operation's outputs (16 floats and a determinant)
  bool returned[kEverySlotCount];      // the result was not null (not 0 for the determinant)
};

inline void callEverySlot(const SlotInputs& in, SlotResults& r) {
  const MXMATRIX *m0 = &in.m[0], *m1 = &in.m[1], *m2 = &in.m[2];
  const auto v2 = [&](int i) { return reinterpret_cast<const MXVECTOR2*>(in.v[i]); };
  const auto v3 = [&](int i) { return reinterpret_cast<const MXVECTOR3*>(in.v[i]); };
  const auto v4 = [&](int i) { return reinterpret_cast<const MXVECTOR4*>(in.v[i]); };
  const auto q = [&](int i) { return reinterpret_cast<const MXQUATERNION*>(in.v[i]); };
  const auto pl = [&](int i) { return reinterpret_cast<const MXPLANE*>(in.v[i]); };
  const float a = in.s[0], b = in.s[1], c = in.s[2];
  float(*o)[20] = r.out;
  bool* k = r.returned;
  const auto M = [&](int slot) { return reinterpret_cast<MXMATRIX*>(o[slot]); };
  const auto V2 = [&](int slot) { return reinterpret_cast<MXVECTOR2*>(o[slot]); };
  const auto V3 = [&](int slot) { return reinterpret_cast<MXVECTOR3*>(o[slot]); };
  const auto V4 = [&](int slot) { return reinterpret_cast<MXVECTOR4*>(o[slot]); };
  const auto Q = [&](int slot) { return reinterpret_cast<MXQUATERNION*>(o[slot]); };
  const auto P = [&](int slot) { return reinterpret_cast<MXPLANE*>(o[slot]); };
  k[0] = MXVec2Transform(V4(0), v2(0), m0);
  k[1] = MXVec3Transform(V4(1), v3(0), m0);
  k[2] = MXVec4Transform(V4(2), v4(0), m0);
  k[3] = MXMatrixMultiply(M(3), m0, m1);
  k[4] = MXMatrixMultiplyTranspose(M(4), m0, m1);
  k[5] = MXVec2TransformNormal(V2(5), v2(0), m0);
  k[6] = MXVec3TransformNormal(V3(6), v3(0), m0);
  k[7] = MXVec3Normalize(V3(7), v3(0));
  k[8] = MXVec4Normalize(V4(8), v4(0));
  k[9] = MXVec2TransformCoord(V2(9), v2(0), m0);
  k[10] = MXVec3TransformCoord(V3(10), v3(0), m0);
  o[11][0] = MXMatrixDeterminant(m0);
  k[11] = o[11][0] != 0.0f;
  k[12] = MXPlaneFromPointNormal(P(12), v3(0), v3(1));
  k[13] = MXPlaneFromPoints(P(13), v3(0), v3(1), v3(2));
  k[14] = MXVec3Project(V3(14), v3(0), &in.viewport, m0, m1, m2);
  k[15] = MXVec3Unproject(V3(15), v3(0), &in.viewport, m0, m1, m2);
  k[16] = MXVec4Cross(V4(16), v4(0), v4(1), v4(2));
  k[17] = MXVec2Hermite(V2(17), v2(0), v2(1), v2(2), v2(3), a);
  k[18] = MXMatrixInverse(M(18), &o[18][16], m0);
  k[19] = MXQuaternionMultiply(Q(19), q(0), q(1));
  k[20] = MXQuaternionNormalize(Q(20), q(0));
  k[21] = MXPlaneNormalize(P(21), pl(0));
  k[22] = MXPlaneIntersectLine(V3(22), pl(0), v3(1), v3(2));
  MXQuaternionToAxisAngle(q(0), V3(23), &o[23][3]);
  k[23] = true;
  k[24] = MXQuaternionRotationMatrix(Q(24), m0);
  k[25] = MXQuaternionRotationYawPitchRoll(Q(25), a, b, c);
  k[26] = MXMatrixTranslation(M(26), a, b, c);
  k[27] = MXMatrixShadow(M(27), v4(0), pl(1));
  k[28] = MXMatrixReflect(M(28), pl(0));
  k[29] = MXQuaternionRotationAxis(Q(29), v3(0), a);
  k[30] = MXMatrixRotationX(M(30), a);
  k[31] = MXMatrixRotationY(M(31), a);
  k[32] = MXMatrixRotationZ(M(32), a);
  k[33] = MXMatrixScaling(M(33), a, b, c);
  k[34] = MXPlaneTransform(P(34), pl(0), m0);
  k[35] = MXQuaternionSlerp(Q(35), q(0), q(1), a);
  k[36] = MXQuaternionBaryCentric(Q(36), q(0), q(1), q(2), a, b);
  k[37] = MXMatrixTranspose(M(37), m0);
  k[38] = MXMatrixRotationQuaternion(M(38), q(0));
  k[39] = MXMatrixTransformation(M(39), v3(0), q(1), v3(2), v3(3), q(0), v3(1));
  k[40] = MXMatrixRotationYawPitchRoll(M(40), a, b, c);
  k[41] = MXMatrixAffineTransformation(M(41), a, v3(0), q(1), v3(2));
  k[42] = MXMatrixRotationAxis(M(42), v3(0), a);
  k[43] = MXQuaternionSquad(Q(43), q(0), q(1), q(2), q(3), a);
  k[44] = MXQuaternionInverse(Q(44), q(0));
  MXQuaternionSquadSetup(Q(45), reinterpret_cast<MXQUATERNION*>(&o[45][4]), reinterpret_cast<MXQUATERNION*>(&o[45][8]),
                         q(0), q(1), q(2), q(3));
  k[45] = true;
  k[46] = MXVec2Normalize(V2(46), v2(0));
  k[47] = MXVec2CatmullRom(V2(47), v2(0), v2(1), v2(2), v2(3), a);
  k[48] = MXVec2BaryCentric(V2(48), v2(0), v2(1), v2(2), a, b);
  k[49] = MXVec3Hermite(V3(49), v3(0), v3(1), v3(2), v3(3), a);
  k[50] = MXVec3CatmullRom(V3(50), v3(0), v3(1), v3(2), v3(3), a);
  k[51] = MXVec3BaryCentric(V3(51), v3(0), v3(1), v3(2), a, b);
  k[52] = MXVec4Hermite(V4(52), v4(0), v4(1), v4(2), v4(3), a);
  k[53] = MXVec4CatmullRom(V4(53), v4(0), v4(1), v4(2), v4(3), a);
  k[54] = MXVec4BaryCentric(V4(54), v4(0), v4(1), v4(2), a, b);
  k[55] = MXQuaternionLn(Q(55), q(0));
  k[56] = MXQuaternionExp(Q(56), q(0));
  // The stream forms over the four objects, read with their 16-byte stride.
  constexpr uint32_t kObject = sizeof in.v[0];
  k[57] = MXVec3TransformCoordArray(V3(57), sizeof(MXVECTOR3), v3(0), kObject, m0, 4);
  k[58] = MXVec3TransformArray(V4(58), sizeof(MXVECTOR4), v3(0), kObject, m0, 4);
  k[59] = MXVec3TransformNormalArray(V3(59), sizeof(MXVECTOR3), v3(0), kObject, m0, 4);
  k[60] = MXVec4TransformArray(V4(60), sizeof(MXVECTOR4), v4(0), kObject, m0, 4);
}

}  // namespace mxtest
