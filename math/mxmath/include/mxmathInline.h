// The operation table and, for C++ callers, the inline form of each operation.
//
// The table is the library's own: 57 slots in the order below (slot n at byte offset
// n * sizeof(void*)), each the routine that computes its operation now. It is filled once
// per process, on the first call of any operation; until then each slot holds a routine
// that makes that selection and then calls what the slot holds. Callers only read it, and
// read each slot atomically (a plain load on x86): another thread may be making the
// selection.
//
// In C++ each operation name, called, is a macro for mxInline::<name>, which loads the
// slot and calls it: one indirect call from the call site, without the exported entry's
// jump and the procedure linkage table. Everything else is the exported entry: its address
// (&MXMatrixMultiply, equal to what dlsym finds), a parenthesised name
// ((MXMatrixMultiply)(...)), C callers and other languages. Both run the same routine.
// Define MXMATH_NO_NAME_MACROS before including mxmath.h to keep the names as plain calls
// of the exported entries; then mxInline::<name> is the inline form (with the macros, write
// the name alone: the macro adds the namespace).
#pragma once

#include "mxmath.h"

#ifdef __cplusplus
extern "C" {
#endif

// The table's layout: one routine per slot, in slot order (the slot number after each);
// each slot computes the operation of its name.
typedef struct MXOPTABLE {
  MXVECTOR4* (*MXVec2Transform)(MXVECTOR4*, const MXVECTOR2*, const MXMATRIX*);  // 0
  MXVECTOR4* (*MXVec3Transform)(MXVECTOR4*, const MXVECTOR3*, const MXMATRIX*);  // 1
  MXVECTOR4* (*MXVec4Transform)(MXVECTOR4*, const MXVECTOR4*, const MXMATRIX*);  // 2
  MXMATRIX* (*MXMatrixMultiply)(MXMATRIX*, const MXMATRIX*, const MXMATRIX*);  // 3
  MXMATRIX* (*MXMatrixMultiplyTranspose)(MXMATRIX*, const MXMATRIX*, const MXMATRIX*);  // 4
  MXVECTOR2* (*MXVec2TransformNormal)(MXVECTOR2*, const MXVECTOR2*, const MXMATRIX*);  // 5
  MXVECTOR3* (*MXVec3TransformNormal)(MXVECTOR3*, const MXVECTOR3*, const MXMATRIX*);  // 6
  MXVECTOR3* (*MXVec3Normalize)(MXVECTOR3*, const MXVECTOR3*);  // 7
  MXVECTOR4* (*MXVec4Normalize)(MXVECTOR4*, const MXVECTOR4*);  // 8
  MXVECTOR2* (*MXVec2TransformCoord)(MXVECTOR2*, const MXVECTOR2*, const MXMATRIX*);  // 9
  MXVECTOR3* (*MXVec3TransformCoord)(MXVECTOR3*, const MXVECTOR3*, const MXMATRIX*);  // 10
  float (*MXMatrixDeterminant)(const MXMATRIX*);  // 11
  MXPLANE* (*MXPlaneFromPointNormal)(MXPLANE*, const MXVECTOR3*, const MXVECTOR3*);  // 12
  MXPLANE* (*MXPlaneFromPoints)(MXPLANE*, const MXVECTOR3*, const MXVECTOR3*, const MXVECTOR3*);  // 13
  MXVECTOR3* (*MXVec3Project)(MXVECTOR3*, const MXVECTOR3*, const MXVIEWPORT*, const MXMATRIX*, const MXMATRIX*, const MXMATRIX*);  // 14
  MXVECTOR3* (*MXVec3Unproject)(MXVECTOR3*, const MXVECTOR3*, const MXVIEWPORT*, const MXMATRIX*, const MXMATRIX*, const MXMATRIX*);  // 15
  MXVECTOR4* (*MXVec4Cross)(MXVECTOR4*, const MXVECTOR4*, const MXVECTOR4*, const MXVECTOR4*);  // 16
  MXVECTOR2* (*MXVec2Hermite)(MXVECTOR2*, const MXVECTOR2*, const MXVECTOR2*, const MXVECTOR2*, const MXVECTOR2*, float);  // 17
  MXMATRIX* (*MXMatrixInverse)(MXMATRIX*, float*, const MXMATRIX*);  // 18
  MXQUATERNION* (*MXQuaternionMultiply)(MXQUATERNION*, const MXQUATERNION*, const MXQUATERNION*);  // 19
  MXQUATERNION* (*MXQuaternionNormalize)(MXQUATERNION*, const MXQUATERNION*);  // 20
  MXPLANE* (*MXPlaneNormalize)(MXPLANE*, const MXPLANE*);  // 21
  MXVECTOR3* (*MXPlaneIntersectLine)(MXVECTOR3*, const MXPLANE*, const MXVECTOR3*, const MXVECTOR3*);  // 22
  void (*MXQuaternionToAxisAngle)(const MXQUATERNION*, MXVECTOR3*, float*);  // 23
  MXQUATERNION* (*MXQuaternionRotationMatrix)(MXQUATERNION*, const MXMATRIX*);  // 24
  MXQUATERNION* (*MXQuaternionRotationYawPitchRoll)(MXQUATERNION*, float, float, float);  // 25
  MXMATRIX* (*MXMatrixTranslation)(MXMATRIX*, float, float, float);  // 26
  MXMATRIX* (*MXMatrixShadow)(MXMATRIX*, const MXVECTOR4*, const MXPLANE*);  // 27
  MXMATRIX* (*MXMatrixReflect)(MXMATRIX*, const MXPLANE*);  // 28
  MXQUATERNION* (*MXQuaternionRotationAxis)(MXQUATERNION*, const MXVECTOR3*, float);  // 29
  MXMATRIX* (*MXMatrixRotationX)(MXMATRIX*, float);  // 30
  MXMATRIX* (*MXMatrixRotationY)(MXMATRIX*, float);  // 31
  MXMATRIX* (*MXMatrixRotationZ)(MXMATRIX*, float);  // 32
  MXMATRIX* (*MXMatrixScaling)(MXMATRIX*, float, float, float);  // 33
  MXPLANE* (*MXPlaneTransform)(MXPLANE*, const MXPLANE*, const MXMATRIX*);  // 34
  MXQUATERNION* (*MXQuaternionSlerp)(MXQUATERNION*, const MXQUATERNION*, const MXQUATERNION*, float);  // 35
  MXQUATERNION* (*MXQuaternionBaryCentric)(MXQUATERNION*, const MXQUATERNION*, const MXQUATERNION*, const MXQUATERNION*, float, float);  // 36
  MXMATRIX* (*MXMatrixTranspose)(MXMATRIX*, const MXMATRIX*);  // 37
  MXMATRIX* (*MXMatrixRotationQuaternion)(MXMATRIX*, const MXQUATERNION*);  // 38
  MXMATRIX* (*MXMatrixTransformation)(MXMATRIX*, const MXVECTOR3*, const MXQUATERNION*, const MXVECTOR3*, const MXVECTOR3*, const MXQUATERNION*, const MXVECTOR3*);  // 39
  MXMATRIX* (*MXMatrixRotationYawPitchRoll)(MXMATRIX*, float, float, float);  // 40
  MXMATRIX* (*MXMatrixAffineTransformation)(MXMATRIX*, float, const MXVECTOR3*, const MXQUATERNION*, const MXVECTOR3*);  // 41
  MXMATRIX* (*MXMatrixRotationAxis)(MXMATRIX*, const MXVECTOR3*, float);  // 42
  MXQUATERNION* (*MXQuaternionSquad)(MXQUATERNION*, const MXQUATERNION*, const MXQUATERNION*, const MXQUATERNION*, const MXQUATERNION*, float);  // 43
  MXQUATERNION* (*MXQuaternionInverse)(MXQUATERNION*, const MXQUATERNION*);  // 44
  void (*MXQuaternionSquadSetup)(MXQUATERNION*, MXQUATERNION*, MXQUATERNION*, const MXQUATERNION*, const MXQUATERNION*, const MXQUATERNION*, const MXQUATERNION*);  // 45
  MXVECTOR2* (*MXVec2Normalize)(MXVECTOR2*, const MXVECTOR2*);  // 46
  MXVECTOR2* (*MXVec2CatmullRom)(MXVECTOR2*, const MXVECTOR2*, const MXVECTOR2*, const MXVECTOR2*, const MXVECTOR2*, float);  // 47
  MXVECTOR2* (*MXVec2BaryCentric)(MXVECTOR2*, const MXVECTOR2*, const MXVECTOR2*, const MXVECTOR2*, float, float);  // 48
  MXVECTOR3* (*MXVec3Hermite)(MXVECTOR3*, const MXVECTOR3*, const MXVECTOR3*, const MXVECTOR3*, const MXVECTOR3*, float);  // 49
  MXVECTOR3* (*MXVec3CatmullRom)(MXVECTOR3*, const MXVECTOR3*, const MXVECTOR3*, const MXVECTOR3*, const MXVECTOR3*, float);  // 50
  MXVECTOR3* (*MXVec3BaryCentric)(MXVECTOR3*, const MXVECTOR3*, const MXVECTOR3*, const MXVECTOR3*, float, float);  // 51
  MXVECTOR4* (*MXVec4Hermite)(MXVECTOR4*, const MXVECTOR4*, const MXVECTOR4*, const MXVECTOR4*, const MXVECTOR4*, float);  // 52
  MXVECTOR4* (*MXVec4CatmullRom)(MXVECTOR4*, const MXVECTOR4*, const MXVECTOR4*, const MXVECTOR4*, const MXVECTOR4*, float);  // 53
  MXVECTOR4* (*MXVec4BaryCentric)(MXVECTOR4*, const MXVECTOR4*, const MXVECTOR4*, const MXVECTOR4*, float, float);  // 54
  MXQUATERNION* (*MXQuaternionLn)(MXQUATERNION*, const MXQUATERNION*);  // 55
  MXQUATERNION* (*MXQuaternionExp)(MXQUATERNION*, const MXQUATERNION*);  // 56
} MXOPTABLE;

// The table; the pointer is set at load and never changes.
MXAPI extern const MXOPTABLE* const MXOpTable;

#ifdef __cplusplus
}

namespace mxInline {

// The slot's routine now; relaxed, as the library stores it.
template <typename Routine>
inline Routine loadSlot(Routine const* cell) {
  return __atomic_load_n(cell, __ATOMIC_RELAXED);
}

inline MXVECTOR4* MXVec2Transform(MXVECTOR4* a, const MXVECTOR2* b, const MXMATRIX* c) { return loadSlot(&MXOpTable->MXVec2Transform)(a, b, c); }
inline MXVECTOR4* MXVec3Transform(MXVECTOR4* a, const MXVECTOR3* b, const MXMATRIX* c) { return loadSlot(&MXOpTable->MXVec3Transform)(a, b, c); }
inline MXVECTOR4* MXVec4Transform(MXVECTOR4* a, const MXVECTOR4* b, const MXMATRIX* c) { return loadSlot(&MXOpTable->MXVec4Transform)(a, b, c); }
inline MXMATRIX* MXMatrixMultiply(MXMATRIX* a, const MXMATRIX* b, const MXMATRIX* c) { return loadSlot(&MXOpTable->MXMatrixMultiply)(a, b, c); }
inline MXMATRIX* MXMatrixMultiplyTranspose(MXMATRIX* a, const MXMATRIX* b, const MXMATRIX* c) { return loadSlot(&MXOpTable->MXMatrixMultiplyTranspose)(a, b, c); }
inline MXVECTOR2* MXVec2TransformNormal(MXVECTOR2* a, const MXVECTOR2* b, const MXMATRIX* c) { return loadSlot(&MXOpTable->MXVec2TransformNormal)(a, b, c); }
inline MXVECTOR3* MXVec3TransformNormal(MXVECTOR3* a, const MXVECTOR3* b, const MXMATRIX* c) { return loadSlot(&MXOpTable->MXVec3TransformNormal)(a, b, c); }
inline MXVECTOR3* MXVec3Normalize(MXVECTOR3* a, const MXVECTOR3* b) { return loadSlot(&MXOpTable->MXVec3Normalize)(a, b); }
inline MXVECTOR4* MXVec4Normalize(MXVECTOR4* a, const MXVECTOR4* b) { return loadSlot(&MXOpTable->MXVec4Normalize)(a, b); }
inline MXVECTOR2* MXVec2TransformCoord(MXVECTOR2* a, const MXVECTOR2* b, const MXMATRIX* c) { return loadSlot(&MXOpTable->MXVec2TransformCoord)(a, b, c); }
inline MXVECTOR3* MXVec3TransformCoord(MXVECTOR3* a, const MXVECTOR3* b, const MXMATRIX* c) { return loadSlot(&MXOpTable->MXVec3TransformCoord)(a, b, c); }
inline float MXMatrixDeterminant(const MXMATRIX* a) { return loadSlot(&MXOpTable->MXMatrixDeterminant)(a); }
inline MXPLANE* MXPlaneFromPointNormal(MXPLANE* a, const MXVECTOR3* b, const MXVECTOR3* c) { return loadSlot(&MXOpTable->MXPlaneFromPointNormal)(a, b, c); }
inline MXPLANE* MXPlaneFromPoints(MXPLANE* a, const MXVECTOR3* b, const MXVECTOR3* c, const MXVECTOR3* d) { return loadSlot(&MXOpTable->MXPlaneFromPoints)(a, b, c, d); }
inline MXVECTOR3* MXVec3Project(MXVECTOR3* a, const MXVECTOR3* b, const MXVIEWPORT* c, const MXMATRIX* d, const MXMATRIX* e, const MXMATRIX* f) { return loadSlot(&MXOpTable->MXVec3Project)(a, b, c, d, e, f); }
inline MXVECTOR3* MXVec3Unproject(MXVECTOR3* a, const MXVECTOR3* b, const MXVIEWPORT* c, const MXMATRIX* d, const MXMATRIX* e, const MXMATRIX* f) { return loadSlot(&MXOpTable->MXVec3Unproject)(a, b, c, d, e, f); }
inline MXVECTOR4* MXVec4Cross(MXVECTOR4* a, const MXVECTOR4* b, const MXVECTOR4* c, const MXVECTOR4* d) { return loadSlot(&MXOpTable->MXVec4Cross)(a, b, c, d); }
inline MXVECTOR2* MXVec2Hermite(MXVECTOR2* a, const MXVECTOR2* b, const MXVECTOR2* c, const MXVECTOR2* d, const MXVECTOR2* e, float s) { return loadSlot(&MXOpTable->MXVec2Hermite)(a, b, c, d, e, s); }
inline MXMATRIX* MXMatrixInverse(MXMATRIX* a, float* b, const MXMATRIX* c) { return loadSlot(&MXOpTable->MXMatrixInverse)(a, b, c); }
inline MXQUATERNION* MXQuaternionMultiply(MXQUATERNION* a, const MXQUATERNION* b, const MXQUATERNION* c) { return loadSlot(&MXOpTable->MXQuaternionMultiply)(a, b, c); }
inline MXQUATERNION* MXQuaternionNormalize(MXQUATERNION* a, const MXQUATERNION* b) { return loadSlot(&MXOpTable->MXQuaternionNormalize)(a, b); }
inline MXPLANE* MXPlaneNormalize(MXPLANE* a, const MXPLANE* b) { return loadSlot(&MXOpTable->MXPlaneNormalize)(a, b); }
inline MXVECTOR3* MXPlaneIntersectLine(MXVECTOR3* a, const MXPLANE* b, const MXVECTOR3* c, const MXVECTOR3* d) { return loadSlot(&MXOpTable->MXPlaneIntersectLine)(a, b, c, d); }
inline void MXQuaternionToAxisAngle(const MXQUATERNION* a, MXVECTOR3* b, float* c) { return loadSlot(&MXOpTable->MXQuaternionToAxisAngle)(a, b, c); }
inline MXQUATERNION* MXQuaternionRotationMatrix(MXQUATERNION* a, const MXMATRIX* b) { return loadSlot(&MXOpTable->MXQuaternionRotationMatrix)(a, b); }
inline MXQUATERNION* MXQuaternionRotationYawPitchRoll(MXQUATERNION* a, float y, float p, float r) { return loadSlot(&MXOpTable->MXQuaternionRotationYawPitchRoll)(a, y, p, r); }
inline MXMATRIX* MXMatrixTranslation(MXMATRIX* a, float x, float y, float z) { return loadSlot(&MXOpTable->MXMatrixTranslation)(a, x, y, z); }
inline MXMATRIX* MXMatrixShadow(MXMATRIX* a, const MXVECTOR4* b, const MXPLANE* c) { return loadSlot(&MXOpTable->MXMatrixShadow)(a, b, c); }
inline MXMATRIX* MXMatrixReflect(MXMATRIX* a, const MXPLANE* b) { return loadSlot(&MXOpTable->MXMatrixReflect)(a, b); }
inline MXQUATERNION* MXQuaternionRotationAxis(MXQUATERNION* a, const MXVECTOR3* b, float t) { return loadSlot(&MXOpTable->MXQuaternionRotationAxis)(a, b, t); }
inline MXMATRIX* MXMatrixRotationX(MXMATRIX* a, float t) { return loadSlot(&MXOpTable->MXMatrixRotationX)(a, t); }
inline MXMATRIX* MXMatrixRotationY(MXMATRIX* a, float t) { return loadSlot(&MXOpTable->MXMatrixRotationY)(a, t); }
inline MXMATRIX* MXMatrixRotationZ(MXMATRIX* a, float t) { return loadSlot(&MXOpTable->MXMatrixRotationZ)(a, t); }
inline MXMATRIX* MXMatrixScaling(MXMATRIX* a, float x, float y, float z) { return loadSlot(&MXOpTable->MXMatrixScaling)(a, x, y, z); }
inline MXPLANE* MXPlaneTransform(MXPLANE* a, const MXPLANE* b, const MXMATRIX* c) { return loadSlot(&MXOpTable->MXPlaneTransform)(a, b, c); }
inline MXQUATERNION* MXQuaternionSlerp(MXQUATERNION* a, const MXQUATERNION* b, const MXQUATERNION* c, float t) { return loadSlot(&MXOpTable->MXQuaternionSlerp)(a, b, c, t); }
inline MXQUATERNION* MXQuaternionBaryCentric(MXQUATERNION* a, const MXQUATERNION* b, const MXQUATERNION* c, const MXQUATERNION* d, float f, float g) { return loadSlot(&MXOpTable->MXQuaternionBaryCentric)(a, b, c, d, f, g); }
inline MXMATRIX* MXMatrixTranspose(MXMATRIX* a, const MXMATRIX* b) { return loadSlot(&MXOpTable->MXMatrixTranspose)(a, b); }
inline MXMATRIX* MXMatrixRotationQuaternion(MXMATRIX* a, const MXQUATERNION* b) { return loadSlot(&MXOpTable->MXMatrixRotationQuaternion)(a, b); }
inline MXMATRIX* MXMatrixTransformation(MXMATRIX* a, const MXVECTOR3* b, const MXQUATERNION* c, const MXVECTOR3* d, const MXVECTOR3* e, const MXQUATERNION* f, const MXVECTOR3* g) { return loadSlot(&MXOpTable->MXMatrixTransformation)(a, b, c, d, e, f, g); }
inline MXMATRIX* MXMatrixRotationYawPitchRoll(MXMATRIX* a, float y, float p, float r) { return loadSlot(&MXOpTable->MXMatrixRotationYawPitchRoll)(a, y, p, r); }
inline MXMATRIX* MXMatrixAffineTransformation(MXMATRIX* a, float s, const MXVECTOR3* b, const MXQUATERNION* c, const MXVECTOR3* d) { return loadSlot(&MXOpTable->MXMatrixAffineTransformation)(a, s, b, c, d); }
inline MXMATRIX* MXMatrixRotationAxis(MXMATRIX* a, const MXVECTOR3* b, float t) { return loadSlot(&MXOpTable->MXMatrixRotationAxis)(a, b, t); }
inline MXQUATERNION* MXQuaternionSquad(MXQUATERNION* a, const MXQUATERNION* b, const MXQUATERNION* c, const MXQUATERNION* d, const MXQUATERNION* e, float t) { return loadSlot(&MXOpTable->MXQuaternionSquad)(a, b, c, d, e, t); }
inline MXQUATERNION* MXQuaternionInverse(MXQUATERNION* a, const MXQUATERNION* b) { return loadSlot(&MXOpTable->MXQuaternionInverse)(a, b); }
inline void MXQuaternionSquadSetup(MXQUATERNION* a, MXQUATERNION* b, MXQUATERNION* c, const MXQUATERNION* d, const MXQUATERNION* e, const MXQUATERNION* f, const MXQUATERNION* g) { return loadSlot(&MXOpTable->MXQuaternionSquadSetup)(a, b, c, d, e, f, g); }
inline MXVECTOR2* MXVec2Normalize(MXVECTOR2* a, const MXVECTOR2* b) { return loadSlot(&MXOpTable->MXVec2Normalize)(a, b); }
inline MXVECTOR2* MXVec2CatmullRom(MXVECTOR2* a, const MXVECTOR2* b, const MXVECTOR2* c, const MXVECTOR2* d, const MXVECTOR2* e, float s) { return loadSlot(&MXOpTable->MXVec2CatmullRom)(a, b, c, d, e, s); }
inline MXVECTOR2* MXVec2BaryCentric(MXVECTOR2* a, const MXVECTOR2* b, const MXVECTOR2* c, const MXVECTOR2* d, float f, float g) { return loadSlot(&MXOpTable->MXVec2BaryCentric)(a, b, c, d, f, g); }
inline MXVECTOR3* MXVec3Hermite(MXVECTOR3* a, const MXVECTOR3* b, const MXVECTOR3* c, const MXVECTOR3* d, const MXVECTOR3* e, float s) { return loadSlot(&MXOpTable->MXVec3Hermite)(a, b, c, d, e, s); }
inline MXVECTOR3* MXVec3CatmullRom(MXVECTOR3* a, const MXVECTOR3* b, const MXVECTOR3* c, const MXVECTOR3* d, const MXVECTOR3* e, float s) { return loadSlot(&MXOpTable->MXVec3CatmullRom)(a, b, c, d, e, s); }
inline MXVECTOR3* MXVec3BaryCentric(MXVECTOR3* a, const MXVECTOR3* b, const MXVECTOR3* c, const MXVECTOR3* d, float f, float g) { return loadSlot(&MXOpTable->MXVec3BaryCentric)(a, b, c, d, f, g); }
inline MXVECTOR4* MXVec4Hermite(MXVECTOR4* a, const MXVECTOR4* b, const MXVECTOR4* c, const MXVECTOR4* d, const MXVECTOR4* e, float s) { return loadSlot(&MXOpTable->MXVec4Hermite)(a, b, c, d, e, s); }
inline MXVECTOR4* MXVec4CatmullRom(MXVECTOR4* a, const MXVECTOR4* b, const MXVECTOR4* c, const MXVECTOR4* d, const MXVECTOR4* e, float s) { return loadSlot(&MXOpTable->MXVec4CatmullRom)(a, b, c, d, e, s); }
inline MXVECTOR4* MXVec4BaryCentric(MXVECTOR4* a, const MXVECTOR4* b, const MXVECTOR4* c, const MXVECTOR4* d, float f, float g) { return loadSlot(&MXOpTable->MXVec4BaryCentric)(a, b, c, d, f, g); }
inline MXQUATERNION* MXQuaternionLn(MXQUATERNION* a, const MXQUATERNION* b) { return loadSlot(&MXOpTable->MXQuaternionLn)(a, b); }
inline MXQUATERNION* MXQuaternionExp(MXQUATERNION* a, const MXQUATERNION* b) { return loadSlot(&MXOpTable->MXQuaternionExp)(a, b); }

}  // namespace mxInline

#ifndef MXMATH_NO_NAME_MACROS
#define MXVec2Transform(...) mxInline::MXVec2Transform(__VA_ARGS__)
#define MXVec3Transform(...) mxInline::MXVec3Transform(__VA_ARGS__)
#define MXVec4Transform(...) mxInline::MXVec4Transform(__VA_ARGS__)
#define MXMatrixMultiply(...) mxInline::MXMatrixMultiply(__VA_ARGS__)
#define MXMatrixMultiplyTranspose(...) mxInline::MXMatrixMultiplyTranspose(__VA_ARGS__)
#define MXVec2TransformNormal(...) mxInline::MXVec2TransformNormal(__VA_ARGS__)
#define MXVec3TransformNormal(...) mxInline::MXVec3TransformNormal(__VA_ARGS__)
#define MXVec3Normalize(...) mxInline::MXVec3Normalize(__VA_ARGS__)
#define MXVec4Normalize(...) mxInline::MXVec4Normalize(__VA_ARGS__)
#define MXVec2TransformCoord(...) mxInline::MXVec2TransformCoord(__VA_ARGS__)
#define MXVec3TransformCoord(...) mxInline::MXVec3TransformCoord(__VA_ARGS__)
#define MXMatrixDeterminant(...) mxInline::MXMatrixDeterminant(__VA_ARGS__)
#define MXPlaneFromPointNormal(...) mxInline::MXPlaneFromPointNormal(__VA_ARGS__)
#define MXPlaneFromPoints(...) mxInline::MXPlaneFromPoints(__VA_ARGS__)
#define MXVec3Project(...) mxInline::MXVec3Project(__VA_ARGS__)
#define MXVec3Unproject(...) mxInline::MXVec3Unproject(__VA_ARGS__)
#define MXVec4Cross(...) mxInline::MXVec4Cross(__VA_ARGS__)
#define MXVec2Hermite(...) mxInline::MXVec2Hermite(__VA_ARGS__)
#define MXMatrixInverse(...) mxInline::MXMatrixInverse(__VA_ARGS__)
#define MXQuaternionMultiply(...) mxInline::MXQuaternionMultiply(__VA_ARGS__)
#define MXQuaternionNormalize(...) mxInline::MXQuaternionNormalize(__VA_ARGS__)
#define MXPlaneNormalize(...) mxInline::MXPlaneNormalize(__VA_ARGS__)
#define MXPlaneIntersectLine(...) mxInline::MXPlaneIntersectLine(__VA_ARGS__)
#define MXQuaternionToAxisAngle(...) mxInline::MXQuaternionToAxisAngle(__VA_ARGS__)
#define MXQuaternionRotationMatrix(...) mxInline::MXQuaternionRotationMatrix(__VA_ARGS__)
#define MXQuaternionRotationYawPitchRoll(...) mxInline::MXQuaternionRotationYawPitchRoll(__VA_ARGS__)
#define MXMatrixTranslation(...) mxInline::MXMatrixTranslation(__VA_ARGS__)
#define MXMatrixShadow(...) mxInline::MXMatrixShadow(__VA_ARGS__)
#define MXMatrixReflect(...) mxInline::MXMatrixReflect(__VA_ARGS__)
#define MXQuaternionRotationAxis(...) mxInline::MXQuaternionRotationAxis(__VA_ARGS__)
#define MXMatrixRotationX(...) mxInline::MXMatrixRotationX(__VA_ARGS__)
#define MXMatrixRotationY(...) mxInline::MXMatrixRotationY(__VA_ARGS__)
#define MXMatrixRotationZ(...) mxInline::MXMatrixRotationZ(__VA_ARGS__)
#define MXMatrixScaling(...) mxInline::MXMatrixScaling(__VA_ARGS__)
#define MXPlaneTransform(...) mxInline::MXPlaneTransform(__VA_ARGS__)
#define MXQuaternionSlerp(...) mxInline::MXQuaternionSlerp(__VA_ARGS__)
#define MXQuaternionBaryCentric(...) mxInline::MXQuaternionBaryCentric(__VA_ARGS__)
#define MXMatrixTranspose(...) mxInline::MXMatrixTranspose(__VA_ARGS__)
#define MXMatrixRotationQuaternion(...) mxInline::MXMatrixRotationQuaternion(__VA_ARGS__)
#define MXMatrixTransformation(...) mxInline::MXMatrixTransformation(__VA_ARGS__)
#define MXMatrixRotationYawPitchRoll(...) mxInline::MXMatrixRotationYawPitchRoll(__VA_ARGS__)
#define MXMatrixAffineTransformation(...) mxInline::MXMatrixAffineTransformation(__VA_ARGS__)
#define MXMatrixRotationAxis(...) mxInline::MXMatrixRotationAxis(__VA_ARGS__)
#define MXQuaternionSquad(...) mxInline::MXQuaternionSquad(__VA_ARGS__)
#define MXQuaternionInverse(...) mxInline::MXQuaternionInverse(__VA_ARGS__)
#define MXQuaternionSquadSetup(...) mxInline::MXQuaternionSquadSetup(__VA_ARGS__)
#define MXVec2Normalize(...) mxInline::MXVec2Normalize(__VA_ARGS__)
#define MXVec2CatmullRom(...) mxInline::MXVec2CatmullRom(__VA_ARGS__)
#define MXVec2BaryCentric(...) mxInline::MXVec2BaryCentric(__VA_ARGS__)
#define MXVec3Hermite(...) mxInline::MXVec3Hermite(__VA_ARGS__)
#define MXVec3CatmullRom(...) mxInline::MXVec3CatmullRom(__VA_ARGS__)
#define MXVec3BaryCentric(...) mxInline::MXVec3BaryCentric(__VA_ARGS__)
#define MXVec4Hermite(...) mxInline::MXVec4Hermite(__VA_ARGS__)
#define MXVec4CatmullRom(...) mxInline::MXVec4CatmullRom(__VA_ARGS__)
#define MXVec4BaryCentric(...) mxInline::MXVec4BaryCentric(__VA_ARGS__)
#define MXQuaternionLn(...) mxInline::MXQuaternionLn(__VA_ARGS__)
#define MXQuaternionExp(...) mxInline::MXQuaternionExp(__VA_ARGS__)
#endif

#endif
