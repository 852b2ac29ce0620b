/*
 * Builds the camera's orthonormal frame from eye, target and up, then the matrix that takes world
 * points to GL clip space. MakeBasis is computed first and its result is passed to ViewProjection,
 * which builds a right-handed view matrix and a GL-style perspective projection and multiplies
 * them.
 */
#include "towerCamera.h"

#include <cmath>

namespace towerrender {

ViewBasis MakeBasis(const Camera& c) {
  ViewBasis b;
  b.eye = rxvector::At(c.eye);
  b.forward = rxvector::Normalized(rxvector::At(c.target) - b.eye, Vec3{0.0f, 0.0f, -1.0f});
  Vec3 up = rxvector::Normalized(rxvector::At(c.up), Vec3{0.0f, 1.0f, 0.0f});
  // An up along the view line gives no right vector: fall back to another axis.
  if (std::fabs(rxvector::Dot(up, b.forward)) > 0.9999f)
    up = std::fabs(b.forward.y) < 0.9f ? Vec3{0, 1, 0} : Vec3{0, 0, 1};
  // With forward (0,0,-1) and up (0,1,0), forward × up gives right (1,0,0).
  b.right = rxvector::Normalized(rxvector::Cross(b.forward, up), Vec3{1.0f, 0.0f, 0.0f});
  // Right is unit length and perpendicular to forward, so this cross product is already unit
  // length and needs no normalising.
  b.up = rxvector::Cross(b.right, b.forward);
  return b;
}

MXMATRIX ViewProjection(const ViewBasis& b, float tanHalfY, float aspect, float n, float f) {
  const Vec3 s = b.right, u = b.up, w = b.forward;
  // Right-handed view space looking down -z.
  alignas(16) const MXMATRIX view = {{{s.x, u.x, -w.x, 0.0f},
                          {s.y, u.y, -w.y, 0.0f},
                          {s.z, u.z, -w.z, 0.0f},
                          {-rxvector::Dot(s, b.eye), -rxvector::Dot(u, b.eye), rxvector::Dot(w, b.eye), 1.0f}}};
  alignas(16) MXMATRIX projection = {};
  projection.m[0][0] = 1.0f / (tanHalfY * aspect);
  projection.m[1][1] = 1.0f / tanHalfY;
  // These terms map view depth -n to NDC -1 and -f to +1. For example, at z = -n, z_clip = -n and
  // w = n, giving -1.
  projection.m[2][2] = (f + n) / (n - f);
  projection.m[2][3] = -1.0f;
  projection.m[3][2] = 2.0f * f * n / (n - f);
  alignas(16) MXMATRIX out;
  // With row vectors, the view matrix applies before the projection.
  MXMatrixMultiply(&out, &view, &projection);
  return out;
}

}  // namespace towerrender
