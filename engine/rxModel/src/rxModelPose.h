// The shape a mesh is drawn in, from what the file says of its rest: morph targets at
// their weights, skins at their bind pose, and the instances of EXT_mesh_gpu_instancing.
// Animations are not applied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rxModelGltf.h"
#include "rxModelText.h"

namespace rxmodel {

// The steps of work a load has left (kMaxLoadSteps in all). Steps are taken before the
// work they pay for, so a file asking for too much is refused before it is done; products
// of counts are summed in 64 bits, where they do not overflow.
class Work {
 public:
  // False, with *error naming what asked (`what()`, called only then), when fewer than
  // `steps` are left.
  template <class What>
  bool Take(uint64_t steps, std::string* error, What what) {
    if (steps <= left_) {
      left_ -= static_cast<size_t>(steps);
      return true;
    }
    *error = Format("the model needs more than %zu steps of work to load: %s", kMaxLoadSteps, what().c_str());
    return false;
  }

 private:
  size_t left_ = kMaxLoadSteps;
};

// A node's own transform: its matrix, or its scale, rotation and translation composed.
bool NodeTransform(const tinygltf::Node& n, int index, Matrix* out, std::string* error);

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

// The weights a mesh's morph targets are drawn with, and which of them move anything.
struct MorphWeights {
  std::vector<float> weights;
  std::vector<uint32_t> moving;  // the targets of non-zero weight
};

// Reads morph weights given in the file (a node's or a mesh's), for messages `owner`.
bool ReadMorphWeights(const std::vector<double>& values, const std::string& owner, MorphWeights* out,
                      std::string* error);

// Adds a primitive's moving targets, each at its weight, to its vertices' positions and,
// when given, normals (3 floats per vertex). Each target read costs its vertices in steps.
bool ApplyMorphTargets(const tinygltf::Model& m, const tinygltf::Primitive& p, const MorphWeights& weights,
                       bool quantized, const std::string& where, Work* work, std::vector<float>* positions,
                       std::vector<float>* normals, std::string* error);

// A skin at its bind pose: each joint's inverse bind matrix times its world transform. A
// step per joint and per inverse bind matrix read.
bool JointMatrices(const tinygltf::Model& m, int skin, NodeWorlds* worlds, Work* work, std::vector<Matrix>* out,
                   std::string* error);

// What places each vertex of a skinned primitive: the matrices of up to four joints per
// JOINTS_n/WEIGHTS_n pair, weighted, the weights scaled to add up to 1.
class VertexSkin {
 public:
  // Reads the pairs one at a time, so that memory does not grow with their number (each
  // pair twice: a vertex's weights are scaled by their sum over every pair).
  bool Read(const tinygltf::Model& m, const tinygltf::Primitive& p, const std::vector<Matrix>& joints,
            size_t vertexCount, const std::string& where, Work* work, std::string* error);
  const Matrix& At(size_t vertex) const { return blended_[vertex]; }

 private:
  std::vector<Matrix> blended_;
};

// The instances of a node (EXT_mesh_gpu_instancing): translation, rotation and scale, each
// instance's transform applied before the node's own world transform. A node without
// the extension has one instance, the identity.
class NodeInstances {
 public:
  NodeInstances() = default;
  NodeInstances(const NodeInstances&) = delete;  // what Find keeps points into it
  NodeInstances& operator=(const NodeInstances&) = delete;
  // Finds the node's instance attributes and checks that their counts agree; reads none.
  bool Find(const tinygltf::Model& m, int node, bool quantized, std::string* error);
  size_t Count() const { return count_; }
  bool Instanced() const { return !attributes_.empty(); }
  // Reads what Find found, a step per element, and checks each transform.
  bool Read(const tinygltf::Model& m, int node, Work* work, std::string* error);
  Matrix Get(size_t instance) const;

 private:
  struct Attribute {
    int accessor;
    AccessorRule rule;
    std::vector<float>* values;
  };
  std::vector<Attribute> attributes_;
  std::vector<float> translation_, rotation_, scale_;  // empty when the file gives none
  size_t count_ = 1;
};

}  // namespace rxmodel
