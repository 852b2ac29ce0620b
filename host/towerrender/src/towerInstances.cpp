/*
 * Draws long draw lists by instancing. Entries that share uploaded geometry are gathered into
 * groups, and each group is drawn with its world matrices streamed as per-instance attributes.
 * Geometry is cached by positions pointer and uploaded again when SameSource reports a change.
 * GeometryFor sets a used flag, and ForgetUnused clears it, freeing entries that were not marked
 * since its previous call. Init must succeed before Draw, and Release frees the program, the
 * matrix buffer and all cached geometry.
 */
#include "towerInstances.h"

#include <algorithm>
#include <cstring>

#include "towerShaders.h"

namespace towerrender {

namespace {
// The world matrix's four columns (GL reads the row-major matrix as columns) sit at these
// attribute locations of the instanced mesh program.
constexpr GLuint kWorldLocation = 2;
// Each instance's matrix takes 64 bytes of the stream, and column c starts at byte 16c.
constexpr GLsizei kMatrixBytes = 16 * sizeof(float);
}  // namespace

bool InstancedDraws::Init(std::string* error) {
  program_ = LinkProgram(MeshVsInstanced().c_str(), kMeshFs, error);
  if (!program_) return false;
  uViewProj_ = glGetUniformLocation(program_, "u_viewProj");
  uColor_ = glGetUniformLocation(program_, "u_color");
  uLightDir_ = glGetUniformLocation(program_, "u_lightDir");
  // One matrix buffer is made here and refilled for every instanced call.
  glGenBuffers(1, &matrixBuffer_);
  return true;
}

void InstancedDraws::ForgetMeshes() {
  // Each mesh's GL objects are freed before the map is cleared, because clearing the map alone
  // would not free them.
  for (auto& [positions, g] : geometry_) g.mesh.Release();
  geometry_.clear();
}

void InstancedDraws::ForgetUnused() {
  for (auto it = geometry_.begin(); it != geometry_.end();) {
    // A geometry used since the last call survives with its flag reset. One not used since then is
    // freed.
    if (it->second.used) {
      it->second.used = false;
      ++it;
      continue;
    }
    it->second.mesh.Release();
    it = geometry_.erase(it);
  }
}

void InstancedDraws::Release() {
  ForgetMeshes();
  if (program_) glDeleteProgram(program_);
  if (matrixBuffer_) glDeleteBuffers(1, &matrixBuffer_);
  program_ = 0;
  matrixBuffer_ = 0;
}

// Draw entries from different handles that share a positions array share one upload.
const GpuMesh* InstancedDraws::GeometryFor(const kivQModelMesh& mesh) {
  auto it = geometry_.find(mesh.positions);
  // The same positions with different normals, indices or counts replaces the cached geometry.
  if (it != geometry_.end() && !it->second.mesh.SameSource(mesh)) {
    it->second.mesh.Release();
    geometry_.erase(it);
    it = geometry_.end();
  }
  if (it == geometry_.end()) it = geometry_.emplace(mesh.positions, Geometry{Upload(mesh)}).first;
  it->second.used = true;
  // An unusable mesh stays cached, so it is not checked again each frame while its source is
  // unchanged, but it is reported as null.
  return it->second.mesh.usable ? &it->second.mesh : nullptr;
}

FrameStats InstancedDraws::Draw(std::span<const kivQModelDraw> draws, const MeshSource& meshes, const float* viewProj,
                                const float* light) {
  FrameStats stats;
  // groups_ outlives the frame so each worlds vector keeps its capacity. Only the first `used`
  // groups belong to this frame.
  for (auto& g : groups_) g.worlds.clear();
  std::unordered_map<const GpuMesh*, size_t> groupOf;
  size_t used = 0;
  for (const kivQModelDraw& draw : draws) {
    kivQModelMesh mesh{};
    // A null model, an empty source, a source that returns false, or an unusable mesh all count as
    // skipped.
    const GpuMesh* g = draw.model && meshes && meshes(draw.model, mesh) ? GeometryFor(mesh) : nullptr;
    if (!g) {
      ++stats.skipped;
      continue;
    }
    ++stats.draws;
    stats.triangles += g->triangleCount;
    // A mesh with no triangles counts as drawn but gets no group.
    if (g->triangleCount == 0) continue;
    auto [it, added] = groupOf.emplace(g, used);
    // A new group takes the colour of the first entry seen with that geometry. Later entries
    // sharing it are drawn in that colour.
    if (added) {
      if (used == groups_.size()) groups_.push_back({});
      Group& group = groups_[used++];
      group.mesh = g;
      std::memcpy(group.color, mesh.color, sizeof group.color);
    }
    groups_[it->second].worlds.push_back(draw.world);
  }
  // When nothing is drawable, no GL state is touched.
  if (used == 0) return stats;

  glUseProgram(program_);
  // GL_FALSE is correct because the row-major, row-vector matrix has the same float layout as GL's
  // column-major one.
  glUniformMatrix4fv(uViewProj_, 1, GL_FALSE, viewProj);
  glUniform3f(uLightDir_, light[0], light[1], light[2]);
  // glVertexAttribPointer below records the buffer bound to GL_ARRAY_BUFFER, so the matrix buffer
  // must be bound first.
  glBindBuffer(GL_ARRAY_BUFFER, matrixBuffer_);
  for (size_t i = 0; i < used; ++i) {
    const Group& group = groups_[i];
    glBindVertexArray(group.mesh->vao);
    glUniform4fv(uColor_, 1, group.color);
    for (GLuint column = 0; column < 4; ++column) {
      const GLuint location = kWorldLocation + column;
      // A divisor of 1 advances these attributes once per instance. The matrix takes four
      // consecutive locations, 2 to 5.
      glVertexAttribDivisor(location, 1);
      glEnableVertexAttribArray(location);
    }
    // At most kInstancesPerCall matrices a call: the buffer, and the driver's copy of it, stay
    // that small however many entries the list holds.
    for (size_t first = 0; first < group.worlds.size(); first += kInstancesPerCall) {
      // For example, 2.5 × kInstancesPerCall matrices are drawn in three calls, the last one with
      // half that many.
      const size_t count = std::min(kInstancesPerCall, group.worlds.size() - first);
      matrices_.clear();
      for (size_t k = first; k < first + count; ++k)
        matrices_.insert(matrices_.end(), group.worlds[k], group.worlds[k] + 16);
      // Each chunk replaces the buffer's whole contents.
      glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(matrices_.size() * sizeof(float)), matrices_.data(),
                   GL_STREAM_DRAW);
      // The pointers are set again after each upload, at byte offsets 0, 16, 32 and 48.
      for (GLuint column = 0; column < 4; ++column)
        glVertexAttribPointer(kWorldLocation + column, 4, GL_FLOAT, GL_FALSE, kMatrixBytes,
                              reinterpret_cast<const void*>(column * 4 * sizeof(float)));
      glDrawElementsInstanced(GL_TRIANGLES, static_cast<GLsizei>(static_cast<size_t>(group.mesh->triangleCount) * 3),
                              GL_UNSIGNED_INT, nullptr, static_cast<GLsizei>(count));
    }
    // The mesh's vertex array is drawn entry by entry too, where nothing feeds these.
    for (GLuint column = 0; column < 4; ++column) glDisableVertexAttribArray(kWorldLocation + column);
  }
  // Unbinding leaves neither a mesh's vertex array nor the matrix buffer bound for the draws that
  // follow.
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return stats;
}

}  // namespace towerrender
