// The operation table (C and C++) and, for C++ callers, the inline form of each operation.
//
// The table is the library's own: one slot per row of mxmathOps.h, in its order (slot n at
// byte offset n * sizeof(void*)), each the routine that computes its operation now. It is
// filled once per process, on the first call of any operation; until then each slot holds
// a routine that makes that selection and then calls what the slot holds. Callers only read it, and
// read each slot atomically (a plain load on x86): another thread may be making the
// selection.
//
// In C++ each operation name, called, is a macro for mxInline_<name>: the inline form, which
// loads the slot and calls it, one indirect call from the call site, without the exported
// entry's jump and the procedure linkage table; after a table pointer (t->MXMatrixMultiply(...))
// the table's member of that name, which calls t's slot. Everything else is the exported
// entry: its address (&MXMatrixMultiply, equal to what dlsym finds), a parenthesised name
// ((MXMatrixMultiply)(...)), C callers and other languages. Both run the same routine.
// Define MXMATH_NO_NAME_MACROS before including mxmath.h to keep the names as plain calls
// of the exported entries; then mxInline::<name> is the inline form (with the macros, write
// the name alone).
#pragma once

#include "mxmath.h"

#ifdef __cplusplus
namespace mxInline {

// The slot's routine now; relaxed, as the library stores it.
template <typename Routine>
inline Routine loadSlot(Routine const* cell) {
  return __atomic_load_n(cell, __ATOMIC_RELAXED);
}

}  // namespace mxInline

extern "C" {
#endif

// The table's layout: one routine per slot, in slot order (the slot number after each);
// each slot computes the operation of its name.
typedef struct MXOPTABLE {
#define MX_OP(slot, name, ret, params, args) ret(*name) params;
#include "mxmathOps.h"
#undef MX_OP
#ifdef __cplusplus
  // A call through a table pointer, t->MXMatrixMultiply(...), meets the name macro below,
  // which makes it t->mxInline_MXMatrixMultiply(...): this member, which calls t's slot. A
  // member function rather than a qualified name, so that the call resolves alike in every
  // standard, in templates whose table type is a parameter and in generic lambdas (a
  // qualifier would be looked up outside the table too, and find the namespace). Members
  // that are functions leave the layout as it is.
#define MX_OP(slot, name, ret, params, args) \
  ret mxInline_##name params const { return mxInline::loadSlot(&this->name) args; }
#include "mxmathOps.h"
#undef MX_OP
#endif
} MXOPTABLE;

// The table; the pointer is set at load and never changes.
MXAPI extern const MXOPTABLE* const MXOpTable;

#ifdef __cplusplus
}

namespace mxInline {

#define MX_OP(slot, name, ret, params, args) \
  inline ret name params { return MXOpTable->mxInline_##name args; }
#include "mxmathOps.h"
#undef MX_OP

}  // namespace mxInline

// What a name macro expands to outside a table access: the inline form.
#define MX_OP(slot, name, ret, params, args) \
  inline ret mxInline_##name params { return mxInline::name args; }
#include "mxmathOps.h"
#undef MX_OP

#ifndef MXMATH_NO_NAME_MACROS
#define MXVec2Transform(...) mxInline_MXVec2Transform(__VA_ARGS__)
#define MXVec3Transform(...) mxInline_MXVec3Transform(__VA_ARGS__)
#define MXVec4Transform(...) mxInline_MXVec4Transform(__VA_ARGS__)
#define MXMatrixMultiply(...) mxInline_MXMatrixMultiply(__VA_ARGS__)
#define MXMatrixMultiplyTranspose(...) mxInline_MXMatrixMultiplyTranspose(__VA_ARGS__)
#define MXVec2TransformNormal(...) mxInline_MXVec2TransformNormal(__VA_ARGS__)
#define MXVec3TransformNormal(...) mxInline_MXVec3TransformNormal(__VA_ARGS__)
#define MXVec3Normalize(...) mxInline_MXVec3Normalize(__VA_ARGS__)
#define MXVec4Normalize(...) mxInline_MXVec4Normalize(__VA_ARGS__)
#define MXVec2TransformCoord(...) mxInline_MXVec2TransformCoord(__VA_ARGS__)
#define MXVec3TransformCoord(...) mxInline_MXVec3TransformCoord(__VA_ARGS__)
#define MXMatrixDeterminant(...) mxInline_MXMatrixDeterminant(__VA_ARGS__)
#define MXPlaneFromPointNormal(...) mxInline_MXPlaneFromPointNormal(__VA_ARGS__)
#define MXPlaneFromPoints(...) mxInline_MXPlaneFromPoints(__VA_ARGS__)
#define MXVec3Project(...) mxInline_MXVec3Project(__VA_ARGS__)
#define MXVec3Unproject(...) mxInline_MXVec3Unproject(__VA_ARGS__)
#define MXVec4Cross(...) mxInline_MXVec4Cross(__VA_ARGS__)
#define MXVec2Hermite(...) mxInline_MXVec2Hermite(__VA_ARGS__)
#define MXMatrixInverse(...) mxInline_MXMatrixInverse(__VA_ARGS__)
#define MXQuaternionMultiply(...) mxInline_MXQuaternionMultiply(__VA_ARGS__)
#define MXQuaternionNormalize(...) mxInline_MXQuaternionNormalize(__VA_ARGS__)
#define MXPlaneNormalize(...) mxInline_MXPlaneNormalize(__VA_ARGS__)
#define MXPlaneIntersectLine(...) mxInline_MXPlaneIntersectLine(__VA_ARGS__)
#define MXQuaternionToAxisAngle(...) mxInline_MXQuaternionToAxisAngle(__VA_ARGS__)
#define MXQuaternionRotationMatrix(...) mxInline_MXQuaternionRotationMatrix(__VA_ARGS__)
#define MXQuaternionRotationYawPitchRoll(...) mxInline_MXQuaternionRotationYawPitchRoll(__VA_ARGS__)
#define MXMatrixTranslation(...) mxInline_MXMatrixTranslation(__VA_ARGS__)
#define MXMatrixShadow(...) mxInline_MXMatrixShadow(__VA_ARGS__)
#define MXMatrixReflect(...) mxInline_MXMatrixReflect(__VA_ARGS__)
#define MXQuaternionRotationAxis(...) mxInline_MXQuaternionRotationAxis(__VA_ARGS__)
#define MXMatrixRotationX(...) mxInline_MXMatrixRotationX(__VA_ARGS__)
#define MXMatrixRotationY(...) mxInline_MXMatrixRotationY(__VA_ARGS__)
#define MXMatrixRotationZ(...) mxInline_MXMatrixRotationZ(__VA_ARGS__)
#define MXMatrixScaling(...) mxInline_MXMatrixScaling(__VA_ARGS__)
#define MXPlaneTransform(...) mxInline_MXPlaneTransform(__VA_ARGS__)
#define MXQuaternionSlerp(...) mxInline_MXQuaternionSlerp(__VA_ARGS__)
#define MXQuaternionBaryCentric(...) mxInline_MXQuaternionBaryCentric(__VA_ARGS__)
#define MXMatrixTranspose(...) mxInline_MXMatrixTranspose(__VA_ARGS__)
#define MXMatrixRotationQuaternion(...) mxInline_MXMatrixRotationQuaternion(__VA_ARGS__)
#define MXMatrixTransformation(...) mxInline_MXMatrixTransformation(__VA_ARGS__)
#define MXMatrixRotationYawPitchRoll(...) mxInline_MXMatrixRotationYawPitchRoll(__VA_ARGS__)
#define MXMatrixAffineTransformation(...) mxInline_MXMatrixAffineTransformation(__VA_ARGS__)
#define MXMatrixRotationAxis(...) mxInline_MXMatrixRotationAxis(__VA_ARGS__)
#define MXQuaternionSquad(...) mxInline_MXQuaternionSquad(__VA_ARGS__)
#define MXQuaternionInverse(...) mxInline_MXQuaternionInverse(__VA_ARGS__)
#define MXQuaternionSquadSetup(...) mxInline_MXQuaternionSquadSetup(__VA_ARGS__)
#define MXVec2Normalize(...) mxInline_MXVec2Normalize(__VA_ARGS__)
#define MXVec2CatmullRom(...) mxInline_MXVec2CatmullRom(__VA_ARGS__)
#define MXVec2BaryCentric(...) mxInline_MXVec2BaryCentric(__VA_ARGS__)
#define MXVec3Hermite(...) mxInline_MXVec3Hermite(__VA_ARGS__)
#define MXVec3CatmullRom(...) mxInline_MXVec3CatmullRom(__VA_ARGS__)
#define MXVec3BaryCentric(...) mxInline_MXVec3BaryCentric(__VA_ARGS__)
#define MXVec4Hermite(...) mxInline_MXVec4Hermite(__VA_ARGS__)
#define MXVec4CatmullRom(...) mxInline_MXVec4CatmullRom(__VA_ARGS__)
#define MXVec4BaryCentric(...) mxInline_MXVec4BaryCentric(__VA_ARGS__)
#define MXQuaternionLn(...) mxInline_MXQuaternionLn(__VA_ARGS__)
#define MXQuaternionExp(...) mxInline_MXQuaternionExp(__VA_ARGS__)
#define MXVec3TransformCoordArray(...) mxInline_MXVec3TransformCoordArray(__VA_ARGS__)
#define MXVec3TransformArray(...) mxInline_MXVec3TransformArray(__VA_ARGS__)
#define MXVec3TransformNormalArray(...) mxInline_MXVec3TransformNormalArray(__VA_ARGS__)
#define MXVec4TransformArray(...) mxInline_MXVec4TransformArray(__VA_ARGS__)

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
constexpr bool expandsToInline(const char* expansion, const char* name, const char* prefix = "mxInline_") {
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
