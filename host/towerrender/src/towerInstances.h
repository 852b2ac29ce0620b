// Large draw lists drawn geometry by geometry: every entry whose mesh shares one geometry
// (the model library shares a file's geometry among its instances) goes into instanced calls
// of at most kInstancesPerCall instances each, their world matrices streamed into one buffer.
#pragma once

#include <GLES3/gl3.h>

#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "towerGpuMesh.h"
#include "towerRender.h"

namespace towerrender {

class InstancedDraws {
 public:
  // The most instances one call draws: their matrices fill one buffer of 1 MiB, which the
  // driver copies, whatever the length of the list.
  static constexpr size_t kInstancesPerCall = 16384;
  // The instanced program and the matrix buffer; false with the compiler's log.
  bool Init(std::string* error);
  void Release();
  // Drops the uploaded geometry (see Renderer::ForgetMeshes).
  void ForgetMeshes();
  // Drops the geometry that no Draw used since the last call: its model may be gone, and a
  // session that makes and destroys models without end must not keep it.
  void ForgetUnused();
  size_t geometryCount() const { return geometry_.size(); }
  // Draws the list with the mesh program's lighting, after the caller set up the target and
  // the depth test. `viewProj` and `light` are as the mesh program takes them.
  FrameStats Draw(std::span<const kivQModelDraw> draws, const MeshSource& meshes, const float* viewProj,
                  const float* light);

 private:
  // One geometry's uploaded mesh, keyed by its vertex array in the model library.
  const GpuMesh* GeometryFor(const kivQModelMesh& mesh);

  struct Group {
    const GpuMesh* mesh;
    float color[4];
    std::vector<const float*> worlds;
  };
  GLuint program_ = 0;
  GLuint matrixBuffer_ = 0;
  GLint uViewProj_ = -1, uColor_ = -1, uLightDir_ = -1;
  struct Geometry {
    GpuMesh mesh;
    bool used = true;  // drawn since the last ForgetUnused
  };
  std::unordered_map<const float*, Geometry> geometry_;
  std::vector<Group> groups_;  // kept between frames so the vectors keep their capacity
  std::vector<float> matrices_;  // one call's matrices
};

}  // namespace towerrender
