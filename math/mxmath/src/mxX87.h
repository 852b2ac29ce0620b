// The x87 set: the portable reference routines of every operation. Sums are accumulated
// in double precision, the precision the floating-point unit's control word sets on the
// original platform, and rounded once to single precision when stored.
#pragma once

#include <array>
#include <cfenv>
#include <cmath>

#include "mxmath.h"

namespace mx::x87 {

// The sine and cosine of the C library, reduced to nearest: some C libraries (MinGW's) reduce
// a huge argument in the caller's rounding mode, and a directed mode then gives the sine of
// another angle. Small arguments, which need no such reduction, take no mode switch.
template <typename F>
double reducedToNearest(F f, double x) {
  const int mode = std::fabs(x) < 0x1p20 ? FE_TONEAREST : std::fegetround();
  if (mode == FE_TONEAREST) return f(x);
  std::fesetround(FE_TONEAREST);
  const double r = f(x);
  std::fesetround(mode);
  return r;
}
inline double sinNearest(double x) { return reducedToNearest([](double a) { return std::sin(a); }, x); }
inline double cosNearest(double x) { return reducedToNearest([](double a) { return std::cos(a); }, x); }

#define MX_OP(slot, name, ret, params, args) ret name params;
#include "mxmathOps.h"
#undef MX_OP

// Projection and unprojection with this set's own product, inverse and point transform
// rather than the table's: the fallback of every set's routines when the composed matrix
// (world times view times projection) in single precision is not finite, or cannot be
// inverted, where the double-precision sums of this set's product give a point.
MXVECTOR3* projectByOwnRoutines(MXVECTOR3* out, const MXVECTOR3* v, const MXVIEWPORT* vp, const MXMATRIX* projection,
                                const MXMATRIX* view, const MXMATRIX* world);
MXVECTOR3* unprojectByOwnRoutines(MXVECTOR3* out, const MXVECTOR3* v, const MXVIEWPORT* vp, const MXMATRIX* projection,
                                  const MXMATRIX* view, const MXMATRIX* world);

// The routines of the splines by their vector type (2-, 3- or 4-vector), for the other sets'
// templates over the three, which leave some inputs to this set.
template <typename V>
V* hermiteOf(V* out, const V* v1, const V* t1, const V* v2, const V* t2, float s) {
  if constexpr (sizeof(V) == sizeof(MXVECTOR2)) return x87::MXVec2Hermite(out, v1, t1, v2, t2, s);
  else if constexpr (sizeof(V) == sizeof(MXVECTOR3)) return x87::MXVec3Hermite(out, v1, t1, v2, t2, s);
  else return x87::MXVec4Hermite(out, v1, t1, v2, t2, s);
}
template <typename V>
V* catmullRomOf(V* out, const V* v0, const V* v1, const V* v2, const V* v3, float s) {
  if constexpr (sizeof(V) == sizeof(MXVECTOR2)) return x87::MXVec2CatmullRom(out, v0, v1, v2, v3, s);
  else if constexpr (sizeof(V) == sizeof(MXVECTOR3)) return x87::MXVec3CatmullRom(out, v0, v1, v2, v3, s);
  else return x87::MXVec4CatmullRom(out, v0, v1, v2, v3, s);
}
template <typename V>
V* baryCentricOf(V* out, const V* v1, const V* v2, const V* v3, float f, float g) {
  if constexpr (sizeof(V) == sizeof(MXVECTOR2)) return x87::MXVec2BaryCentric(out, v1, v2, v3, f, g);
  else if constexpr (sizeof(V) == sizeof(MXVECTOR3)) return x87::MXVec3BaryCentric(out, v1, v2, v3, f, g);
  else return x87::MXVec4BaryCentric(out, v1, v2, v3, f, g);
}

// The shadow matrix of a plane already normalised: for the other sets' shadows of a plane that
// this set normalises itself.
MXMATRIX* shadowOfNormalized(MXMATRIX* out, const MXVECTOR4* light, const MXPLANE* normalized);
// The reflection matrix of a plane already normalised, likewise.
MXMATRIX* reflectOfNormalized(MXMATRIX* out, const MXPLANE* normalized);

// The composed transforms with this set's own routines rather than the table's: the fallback
// of every set's composed transforms for inputs whose products could leave the normal range.
MXMATRIX* transformationByOwnRoutines(MXMATRIX* out, const MXVECTOR3* scalingCenter, const MXQUATERNION* scalingRotation,
                                      const MXVECTOR3* scaling, const MXVECTOR3* rotationCenter,
                                      const MXQUATERNION* rotation, const MXVECTOR3* translation);
MXMATRIX* affineTransformationByOwnRoutines(MXMATRIX* out, float scaling, const MXVECTOR3* rotationCenter,
                                            const MXQUATERNION* rotation, const MXVECTOR3* translation);

#if defined(__i386__)
// Whether the caller's x87 control word sets single precision (24 bits), at which this set's
// 32-bit routines sum; routines of other sets that must take its decisions (the slerp's arc)
// leave such calls to it.
inline bool singlePrecision() {
  unsigned short control;
  __asm__ volatile("fnstcw %0" : "=m"(control));
  return (control >> 8 & 3) == 0;
}
#endif

// True when -2^-23 <= a - b <= 2^-23, the difference taken without rounding to single
// precision; false for NaN.
bool nearEqual(float a, float b);

// The chord table of MXVec3Normalize: 256 chords of 1/sqrt(m) over [0.5, 1), then 256
// over [1, 2), indexed by the lowest exponent bit and the top eight mantissa bits.
struct Chord {
  float slope;
  float intercept;
};
extern const std::array<Chord, 512> kChords;

// 1/sqrt(squaredLength) from the chord table, relative error below about 1.5e-6.
double chordRsqrt(float squaredLength);

}  // namespace mx::x87
