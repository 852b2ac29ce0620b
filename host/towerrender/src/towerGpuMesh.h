// One model's geometry on the GPU, with what identifies the geometry it was made from.
#pragma once

#include <GLES3/gl3.h>

#include <cstdint>

#include "rxModel.h"

namespace towerrender {

struct GpuMesh {
  const float* positions = nullptr;
  const float* normals = nullptr;
  const uint32_t* indices = nullptr;
  uint32_t vertexCount = 0;
  uint32_t triangleCount = 0;
  bool usable = false;  // false: the mesh's indices or arrays are unsound; never drawn
  GLuint vao = 0;
  GLuint buffers[3] = {0, 0, 0};

  bool SameSource(const kivQModelMesh& m) const;
  void Release();
};

// Uploads the mesh (normals computed by the model library when it has none).
GpuMesh Upload(const kivQModelMesh& mesh);

}  // namespace towerrender
