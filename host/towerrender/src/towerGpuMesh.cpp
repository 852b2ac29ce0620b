/*
 * Uploads one model mesh into a vertex array with position, normal and index buffers, after
 * checking that every index is in range. The GpuMesh also records the source pointers and counts,
 * so a cache can use SameSource to tell when the geometry behind a handle has changed. Meshes that
 * are empty or fail the check keep no GL objects, but they still carry that record.
 */
#include "towerGpuMesh.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <vector>

namespace towerrender {

// Only pointers and counts are compared, not the contents. Geometry rewritten in place at the same
// addresses with the same counts counts as the same source.
bool GpuMesh::SameSource(const kivQModelMesh& m) const {
  return positions == m.positions && normals == m.normals && indices == m.indices && vertexCount == m.vertexCount &&
         triangleCount == m.triangleCount;
}

// Buffer names that were never generated are 0, and GL ignores 0 when deleting. Zeroing everything
// afterwards makes a second Release do nothing.
void GpuMesh::Release() {
  if (vao) glDeleteVertexArrays(1, &vao);
  glDeleteBuffers(3, buffers);
  vao = 0;
  std::fill(std::begin(buffers), std::end(buffers), 0u);
}

namespace {

bool MeshIsSound(const kivQModelMesh& m) {
  // A mesh with no triangles is accepted without checking anything else, and it is never uploaded.
  if (m.triangleCount == 0) return true;
  if (!m.positions || !m.indices || m.vertexCount == 0) return false;
  // The index count must fit an int, which caps a mesh at 715827882 triangles.
  if (m.triangleCount > static_cast<uint32_t>(INT_MAX / 3)) return false;  // glDrawElements takes an int count
  const size_t count = static_cast<size_t>(m.triangleCount) * 3;
  // A single index at or beyond vertexCount makes the mesh unusable.
  return std::all_of(m.indices, m.indices + count, [&](uint32_t i) { return i < m.vertexCount; });
}

}  // namespace

GpuMesh Upload(const kivQModelMesh& m) {
  GpuMesh g;
  g.positions = m.positions;
  g.normals = m.normals;
  g.indices = m.indices;
  g.vertexCount = m.vertexCount;
  g.triangleCount = m.triangleCount;
  g.usable = MeshIsSound(m);
  // An unusable or empty mesh returns with vao 0 and no buffers.
  if (!g.usable || m.triangleCount == 0) return g;
  std::vector<float> computed;
  const float* normals = m.normals;
  // Computed normals live only in this local vector, until glBufferData below copies them.
  if (!normals) {
    computed.resize(static_cast<size_t>(m.vertexCount) * 3);
    kivQModel_ComputeNormals(&m, computed.data());
    normals = computed.data();
  }
  // Each vertex has three floats for position and three for its normal. For example, 100 vertices
  // take 1200 bytes per buffer.
  const auto vertexBytes = static_cast<GLsizeiptr>(static_cast<size_t>(m.vertexCount) * 3 * sizeof(float));
  glGenVertexArrays(1, &g.vao);
  glGenBuffers(3, g.buffers);
  glBindVertexArray(g.vao);
  glBindBuffer(GL_ARRAY_BUFFER, g.buffers[0]);
  glBufferData(GL_ARRAY_BUFFER, vertexBytes, m.positions, GL_STATIC_DRAW);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, g.buffers[1]);
  glBufferData(GL_ARRAY_BUFFER, vertexBytes, normals, GL_STATIC_DRAW);
  glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(1);
  // The element buffer binding is recorded in the bound vertex array, so it must be bound while
  // g.vao is bound.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.buffers[2]);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER,
               static_cast<GLsizeiptr>(static_cast<size_t>(m.triangleCount) * 3 * sizeof(uint32_t)), m.indices,
               GL_STATIC_DRAW);
  // Unbinding keeps later buffer binds from changing this mesh's vertex array.
  glBindVertexArray(0);
  return g;
}

}  // namespace towerrender
