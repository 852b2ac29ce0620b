// The camera's frame and its view-projection matrix, as GL reads it.
#pragma once

#include "mxmath.h"
#include "rxVector3.h"
#include "towerRender.h"

namespace towerrender {

using Vec3 = rxvector::Vec3<float>;

// The camera's frame: right, true up and forward, all unit length, whatever the input.
struct ViewBasis {
  Vec3 eye, right, up, forward;
};
ViewBasis MakeBasis(const Camera& camera);

// World to clip space for a vertical half-angle tangent and an aspect ratio. Stored row
// after row for row vectors, which is the same sixteen floats GL reads column-major.
MXMATRIX ViewProjection(const ViewBasis& basis, float tanHalfY, float aspect, float nearPlane, float farPlane);

}  // namespace towerrender
