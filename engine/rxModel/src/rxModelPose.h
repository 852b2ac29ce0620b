// The shape a mesh is drawn in, from what the file says of its rest: morph targets at
// their weights, skins at their bind pose, and the instances of EXT_mesh_gpu_instancing.
// Animations are not applied.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "rxModelInstance.h"
#include "rxModelTinyGltf.h"

namespace rxmodel {

// A node's own transform: its matrix, or its scale, rotation and translation composed.
bool NodeTransform(const tinygltf::Node& n, Matrix* out);

// The world transforms of the file's nodes, each computed once when first asked for. The
// nodes must form a forest (parent[n] is n's parent or -1).
class NodeWorlds {
 public:
  NodeWorlds(const tinygltf::Model& m, std::vector<int> parent);
  bool Get(int node, Matrix* out, std::string* error);

 private:
  const tinygltf::Model& m_;
  std::vector<int> parent_;
  std::vector<Matrix> world_;
  std::vector<char> known_;
  std::vector<int> climb_;
};

// The morph weights a node draws its mesh with: the node's own, else the mesh's, else
// none (every target at rest).
bool MorphWeights(const tinygltf::Model& m, int node, std::vector<float>* out, std::string* error);

// Adds a primitive's targets, each at its weight, to its vertices' positions and, when
// given, normals (3 floats per vertex).
bool ApplyMorphTargets(const tinygltf::Model& m, const tinygltf::Primitive& p, const std::vector<float>& weights,
                       bool quantized, const std::string& where, std::vector<float>* positions,
                       std::vector<float>* normals, std::string* error);

// A skin at its bind pose: each joint's inverse bind matrix times its world transform.
bool JointMatrices(const tinygltf::Model& m, int skin, NodeWorlds* worlds, std::vector<Matrix>* out,
                   std::string* error);

// What places each vertex of a skinned primitive: up to four joints per JOINTS_n/WEIGHTS_n
// pair, their weights scaled to add up to 1.
class VertexSkin {
 public:
  bool Read(const tinygltf::Model& m, const tinygltf::Primitive& p, size_t jointCount, size_t vertexCount,
            const std::string& where, std::string* error);
  // The weighted sum of the vertex's joint matrices.
  Matrix Blend(const std::vector<Matrix>& joints, size_t vertex) const;

 private:
  struct Influence {
    uint32_t joint;
    float weight;
  };
  std::vector<Influence> influences_;  // perVertex_ per vertex
  size_t perVertex_ = 0;
};

// The instances of a node (EXT_mesh_gpu_instancing): translation, rotation and scale, each
// instance's transform applied before the node's own world transform. A node without
// the extension has one instance, the identity.
class NodeInstances {
 public:
  // At most maxCount instances.
  bool Read(const tinygltf::Model& m, int node, bool quantized, size_t maxCount, std::string* error);
  size_t Count() const { return count_; }
  Matrix Get(size_t instance) const;

 private:
  std::vector<float> translation_, rotation_, scale_;  // empty when the file gives none
  size_t count_ = 1;
};

}  // namespace rxmodel
