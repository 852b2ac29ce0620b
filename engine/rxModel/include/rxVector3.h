// Three-float vectors with the arithmetic the math library leaves out (sums, differences,
// scaling, dot and cross products) and its normalisation behind a guard, for the model
// library, the renderer and the model generator: the one place these three do small
// vector math. Matrices and transforms are the math library's own operations. Part of
// this project's build only; not installed.
#pragma once

#include <cmath>

#include "mxmath.h"

namespace rxvector {

// Laid out as MXVECTOR3; a type of its own so that its operators are found beside it.
struct Vec3 {
  float x, y, z;
};

constexpr Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
constexpr float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float Length(Vec3 a) { return std::sqrt(Dot(a, a)); }
// The vector at `p`, three floats in a row.
constexpr Vec3 At(const float* p) { return {p[0], p[1], p[2]}; }

// The unit vector along a (MXVec3Normalize); `fallback` where that has no finite,
// non-zero answer (a zero, vanishing, overflowing or non-finite vector).
inline Vec3 Normalized(Vec3 a, Vec3 fallback) {
  const MXVECTOR3 in = {a.x, a.y, a.z};
  MXVECTOR3 out;
  MXVec3Normalize(&out, &in);
  const Vec3 unit = {out.x, out.y, out.z};
  const bool usable = std::isfinite(unit.x) && std::isfinite(unit.y) && std::isfinite(unit.z) && Dot(unit, unit) > 0.5f;
  return usable ? unit : fallback;
}

}  // namespace rxvector
