// The operation table (C and C++) and, for C++ callers, the inline form of each operation.
//
// The table is the library's own: one slot per row of mxmathOps.h, in its order (slot n at
// byte offset n * sizeof(void*)), each the routine that computes its operation now. It is
// filled once per process, on the first call of any operation; until then each slot holds
// a routine that makes that selection and then calls what the slot holds. Callers only read it, and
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
#define MX_OP(slot, name, ret, params, args) ret(*name) params;
#include "mxmathOps.h"
#undef MX_OP
#ifdef __cplusplus
  // A call through a table pointer, MXOpTable->MXMatrixMultiply(...), meets the name macro
  // below, which makes it MXOpTable->mxInline::MXMatrixMultiply(...): looked up in the table
  // first, this names the table itself, so the call is still the slot's.
  typedef MXOPTABLE mxInline;
#endif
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

#define MX_OP(slot, name, ret, params, args) \
  inline ret name params { return loadSlot(&MXOpTable->name) args; }
#include "mxmathOps.h"
#undef MX_OP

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
#define MXVec3TransformCoordArray(...) mxInline::MXVec3TransformCoordArray(__VA_ARGS__)
#define MXVec3TransformArray(...) mxInline::MXVec3TransformArray(__VA_ARGS__)
#define MXVec3TransformNormalArray(...) mxInline::MXVec3TransformNormalArray(__VA_ARGS__)
#define MXVec4TransformArray(...) mxInline::MXVec4TransformArray(__VA_ARGS__)

// A macro cannot be made by another macro, so the name macros above are the one part not
// built from the list: each row of the list must find its macro here, or the build fails.
#define MXMATH_EXPANSION_TEXT_(text) #text
#define MXMATH_EXPANSION_TEXT(call) MXMATH_EXPANSION_TEXT_(call)
// Written as C++11 constexpr (one return statement each), so that clients built for C++11
// and later get the check; an older standard has no static_assert and goes without it.
#if __cplusplus >= 201103L
namespace mxInline {
namespace detail {
constexpr bool expandsToName(const char* expansion, const char* name) {
  return *name ? *expansion == *name && expandsToName(expansion + 1, name + 1)
               : expansion[0] == '(' && expansion[1] == ')' && expansion[2] == 0;
}
constexpr bool expandsToInline(const char* expansion, const char* name, const char* prefix = "mxInline::") {
  return *prefix ? *expansion == *prefix && expandsToInline(expansion + 1, name, prefix + 1)
                 : expandsToName(expansion, name);
}
}  // namespace detail
}  // namespace mxInline
#define MX_OP(slot, name, ret, params, args)                                                   \
  static_assert(mxInline::detail::expandsToInline(MXMATH_EXPANSION_TEXT(name()), #name),       \
                "mxmathInline.h: the operation " #name " has no name macro");
#include "mxmathOps.h"
#undef MX_OP
#endif
#undef MXMATH_EXPANSION_TEXT
#undef MXMATH_EXPANSION_TEXT_
#endif

#endif
