// A model's geometry (its box, its normals), an instance made from a model, and the
// matrix product that places tags and attached models.
#include "rxModelInstance.h"

#include <algorithm>
#include <utility>

#include "rxVector3.h"

namespace rxmodel {

using Vec3 = rxvector::Vec3<float>;

Matrix Multiply(const Matrix& a, const Matrix& b) {
  Matrix out;
  MXMatrixMultiply(out.Mx(), a.Mx(), b.Mx());
  return out;
}

void ComputeVertexNormals(const float* positions, uint32_t vertexCount, const uint32_t* indices,
                          uint32_t triangleCount, float* normals) {
  // The sums below accumulate into this array, so it starts at zero; without this, whatever the
  // caller left in it would be added to every normal.
  std::fill(normals, normals + 3 * size_t(vertexCount), 0.0f);
  for (size_t t = 0; t < 3 * size_t(triangleCount); t += 3) {
    const Vec3 a = rxvector::At(&positions[3 * size_t(indices[t])]);
    const Vec3 b = rxvector::At(&positions[3 * size_t(indices[t + 1])]);
    const Vec3 c = rxvector::At(&positions[3 * size_t(indices[t + 2])]);
    // The cross product's length is twice the area: larger triangles weigh more.
    const Vec3 n = rxvector::Cross(b - a, c - a);
    // Each corner gets the whole face vector. For a, b, c at (0,0,0), (1,0,0), (0,1,0), n is
    // (0,0,1): length 1, twice the area 0.5, pointing toward a viewer who sees a, b, c
    // counter-clockwise in right-handed coordinates.
    for (size_t k = 0; k < 3; ++k) {
      float* sum = &normals[3 * size_t(indices[t + k])];
      sum[0] += n.x;
      sum[1] += n.y;
      sum[2] += n.z;
    }
  }
  for (size_t i = 0; i < 3 * size_t(vertexCount); i += 3) {
    // A zero sum falls back to the zero vector instead of being divided by zero.
    const Vec3 n = rxvector::Normalized(rxvector::At(&normals[i]), Vec3{0, 0, 0});
    normals[i] = n.x;
    normals[i + 1] = n.y;
    normals[i + 2] = n.z;
  }
}

Instance::Instance(std::shared_ptr<const Model> model) : model(std::move(model)) {
  const size_t count = TagCount();
  if (count == 0) return;
  tags = std::make_unique<TagState[]>(count);
  for (size_t i = 0; i < count; ++i) tags[i].matrix = this->model->tags[i].matrix;
}

void Model::ComputeBox() {
  // With no positions the loop never runs and the box stays at zeros.
  boxMin = boxMax = {0, 0, 0};
  for (size_t i = 0; i < positions.size(); i += 3)
    for (size_t c = 0; c < 3; ++c) {
      const float v = positions[i + c];
      // The first vertex seeds both corners. Without this, a model whose x all lie in 2..5 would
      // keep 0 as its minimum.
      if (i == 0 || v < boxMin[c]) boxMin[c] = v;
      if (i == 0 || v > boxMax[c]) boxMax[c] = v;
    }
}

void Model::ComputeNormals() {
  // One normal per vertex, matching positions in size. The indices must already be valid for
  // VertexCount().
  normals.resize(positions.size());
  ComputeVertexNormals(positions.data(), VertexCount(), indices.data(), TriangleCount(), normals.data());
}

}  // namespace rxmodel
