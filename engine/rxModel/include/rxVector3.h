// Three-component vector arithmetic that the math library does not offer (sums,
// differences, dot and cross products), shared by the model library, the renderer and the
// model generator. Matrices and transforms come from the math library itself.
//
// The scalar is a parameter: the generator works in double, so that its output, rounded
// to a grid, does not hang on the last bits of float arithmetic (in float, one of its
// files came out different on the 32-bit build). Part of this project's build only; not
// installed.
#pragma once

#include <cmath>

namespace rxvector {

template <class T>
struct Vec3 {
  T x, y, z;
};

template <class T>
constexpr Vec3<T> operator+(Vec3<T> a, Vec3<T> b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
template <class T>
constexpr Vec3<T> operator-(Vec3<T> a, Vec3<T> b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
template <class T>
constexpr Vec3<T> operator*(Vec3<T> a, T s) {
  return {a.x * s, a.y * s, a.z * s};
}
template <class T>
constexpr T Dot(Vec3<T> a, Vec3<T> b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
template <class T>
constexpr Vec3<T> Cross(Vec3<T> a, Vec3<T> b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
template <class T>
T Length(Vec3<T> a) {
  return std::sqrt(Dot(a, a));
}
// The unit vector along a; a zero, overflowing or non-finite length gives `fallback`.
template <class T>
Vec3<T> Normalized(Vec3<T> a, Vec3<T> fallback) {
  const T length = Length(a);
  if (!(length > T(0)) || !std::isfinite(length)) return fallback;
  return a * (T(1) / length);
}
// The vector at `p`, three scalars in a row.
template <class T>
constexpr Vec3<T> At(const T* p) {
  return {p[0], p[1], p[2]};
}

}  // namespace rxvector
