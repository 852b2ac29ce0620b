// A parsed glTF model made into a model: the default scene's node tree walked once,
// each mesh's triangles placed in model coordinates (morphed, skinned and instanced as
// rxModelPose.h says), the "tag_" nodes kept as tags.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "rxModelGltf.h"
#include "rxModelPose.h"
#include "rxModelText.h"
#include "rxVector3.h"

namespace rxmodel {

namespace {

using Vec3 = rxvector::Vec3<float>;

bool AllFinite(const float* f, size_t n) {
  return std::all_of(f, f + n, [](float v) { return std::isfinite(v); });
}

bool ToFloat(double d, float* out) {
  if (!std::isfinite(d) || std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) return false;
  *out = static_cast<float>(d);
  return true;
}

// Normals follow the inverse transpose of the transform's 3x3 part (its cofactors, up to
// the determinant's sign), so non-uniform scales keep them perpendicular.
Matrix NormalMatrix(const Matrix& w) {
  auto a = [&](int r, int c) { return w[size_t(r * 4 + c)]; };
  Matrix n = {a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1), a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2),
              a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0), 0,
              a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2), a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0),
              a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1), 0,
              a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1), a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2),
              a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0), 0,
              0, 0, 0, 1};
  const float det = a(0, 0) * n[0] + a(0, 1) * n[1] + a(0, 2) * n[2];
  if (det < 0)
    for (size_t i = 0; i < 12; ++i) n[i] = -n[i];
  return n;
}

bool IsZero(const Vec3& v) { return v.x == 0 && v.y == 0 && v.z == 0; }

float Determinant3(const Matrix& w) {
  auto a = [&](int r, int c) { return w[size_t(r * 4 + c)]; };
  return a(0, 0) * (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) - a(0, 1) * (a(1, 0) * a(2, 2) - a(1, 2) * a(2, 0)) +
         a(0, 2) * (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0));
}

bool DrawsTriangles(int mode) {
  return mode == TINYGLTF_MODE_TRIANGLES || mode == TINYGLTF_MODE_TRIANGLE_STRIP || mode == TINYGLTF_MODE_TRIANGLE_FAN;
}

// How messages name a mesh: its index, and its name when it has one.
std::string MeshName(const tinygltf::Model& m, int mesh) {
  const std::string& name = m.meshes[size_t(mesh)].name;
  return name.empty() ? Format("mesh %d", mesh) : Format("mesh %d ('%s')", mesh, name.substr(0, 64).c_str());
}

// How many triangles a primitive of `count` vertices (or indices) draws.
bool TriangleCount(int mode, size_t count, size_t* triangles, std::string* error) {
  if (mode == TINYGLTF_MODE_TRIANGLES) {
    if (count % 3 != 0) {
      *error = Format("a primitive has %zu indices, not a whole number of triangles", count);
      return false;
    }
    *triangles = count / 3;
  } else {
    *triangles = count < 3 ? 0 : count - 2;
  }
  return true;
}

// The triangles a primitive's vertex sequence draws, with glTF's winding: a strip turns
// every other triangle round, a fan hinges on its first vertex. `mirrored` turns every
// triangle round, for a node that mirrors what it draws.
void Triangles(int mode, const std::vector<uint32_t>& v, size_t triangles, bool mirrored, std::vector<uint32_t>* out) {
  out->clear();
  out->reserve(3 * triangles);
  for (size_t i = 0; i < triangles; ++i) {
    uint32_t a, b, c;
    if (mode == TINYGLTF_MODE_TRIANGLES) {
      a = v[3 * i], b = v[3 * i + 1], c = v[3 * i + 2];
    } else if (mode == TINYGLTF_MODE_TRIANGLE_STRIP) {
      a = v[i], b = v[i + 1 + i % 2], c = v[i + 2 - i % 2];
    } else {
      a = v[i + 1], b = v[i + 2], c = v[0];
    }
    if (mirrored) std::swap(b, c);
    out->insert(out->end(), {a, b, c});
  }
}

// The vertices of one set of attribute accessors under one placement, read once and
// indexed by every primitive that shares them.
struct VertexBlock {
  std::vector<float> positions, normals;  // placed; no normals when the primitive has none
  std::vector<uint32_t> unsound;           // vertices whose normal is recomputed
  size_t base = size_t(-1);                // its first vertex in the model, once stored
  std::vector<std::pair<size_t, size_t>> triangleRanges;  // the model's indices that use it
};

// What one load carries from mesh to mesh.
class Converter {
 public:
  Converter(const tinygltf::Model& m, Model* out, NodeWorlds* worlds)
      : m_(m), out_(out), worlds_(worlds), quantized_(Quantized(m)) {}

  bool MeshNode(int node, std::string* error);
  void Finish();

 private:
  bool Primitive(int mesh, size_t index, const tinygltf::Primitive& p, std::string* error);
  bool Block(int mesh, size_t index, const tinygltf::Primitive& p, VertexBlock* block, std::string* error);
  bool StoreVertices(int mesh, size_t count, std::string* error);
  bool StoreTriangles(int mesh, size_t count, std::string* error);
  bool FlatNormals(const VertexBlock& block, std::vector<uint32_t>* triangles);
  void RepairNormals(VertexBlock* block);

  const tinygltf::Model& m_;
  Model* out_;
  NodeWorlds* worlds_;
  bool quantized_;
  bool colorSet_ = false;
  size_t skipped_ = 0, repaired_ = 0;
  // The node being drawn, under one of its instances.
  int node_ = -1;
  Matrix placement_ = kIdentity, normalMatrix_ = kIdentity;
  bool mirrored_ = false;
  std::vector<float> weights_;
  std::vector<Matrix> joints_;  // empty: not skinned
  using BlockKey = std::pair<std::map<std::string, int>, std::vector<std::map<std::string, int>>>;
  std::map<BlockKey, VertexBlock> blocks_;
  std::vector<uint32_t> sequence_, triangles_;
};

bool Converter::StoreVertices(int mesh, size_t count, std::string* error) {
  if (count > kMaxVertices - out_->VertexCount()) {
    *error = Format("the model has more than %zu vertices: %s on node %d adds %zu to %u", kMaxVertices,
                    MeshName(m_, mesh).c_str(), node_, count, out_->VertexCount());
    return false;
  }
  return true;
}

bool Converter::StoreTriangles(int mesh, size_t count, std::string* error) {
  if (count > kMaxTriangles - out_->TriangleCount()) {
    *error = Format("the model has more than %zu triangles: %s on node %d adds %zu to %u", kMaxTriangles,
                    MeshName(m_, mesh).c_str(), node_, count, out_->TriangleCount());
    return false;
  }
  return true;
}

bool Converter::MeshNode(int node, std::string* error) {
  const tinygltf::Node& n = m_.nodes[size_t(node)];
  node_ = node;
  const tinygltf::Mesh& mesh = m_.meshes[size_t(n.mesh)];
  Matrix world;
  if (!worlds_->Get(node, &world, error) || !MorphWeights(m_, node, &weights_, error)) return false;
  joints_.clear();
  if (n.skin >= 0 && !JointMatrices(m_, n.skin, worlds_, &joints_, error)) return false;
  // Each instance stores the mesh's vertices again: the instances are bounded by what the
  // model may hold.
  size_t perInstance = 1;
  for (const tinygltf::Primitive& p : mesh.primitives) {
    const auto position = p.attributes.find("POSITION");
    if (position != p.attributes.end() && position->second >= 0 && size_t(position->second) < m_.accessors.size())
      perInstance = std::max(perInstance, m_.accessors[size_t(position->second)].count);
  }
  NodeInstances instances;
  if (!instances.Read(m_, node, quantized_, kMaxVertices / std::min(perInstance, kMaxVertices), error)) return false;
  if (n.skin >= 0 && n.extensions.count(kInstancingExtension) != 0) {
    *error = Format("node %d draws a skinned mesh in instances, which this library does not support", node);
    return false;
  }
  for (size_t i = 0; i < instances.Count(); ++i) {
    placement_ = instances.Count() == 1 && n.extensions.count(kInstancingExtension) == 0
                     ? world
                     : Multiply(instances.Get(i), world);
    if (!AllFinite(placement_.data(), 16)) {
      *error = Format("node %d: instance %zu is placed beyond the float range", node, i);
      return false;
    }
    normalMatrix_ = NormalMatrix(placement_);
    // A skinned mesh is placed by its joints, not by its node, whose transform still
    // tells, as for any mesh, which way its triangles wind.
    mirrored_ = Determinant3(placement_) < 0;
    blocks_.clear();
    for (size_t j = 0; j < mesh.primitives.size(); ++j)
      if (!Primitive(n.mesh, j, mesh.primitives[j], error)) return false;
    for (auto& [key, block] : blocks_) RepairNormals(&block);
  }
  return true;
}

// Reads, morphs, skins and places the vertices of a primitive's attributes.
bool Converter::Block(int mesh, size_t index, const tinygltf::Primitive& p, VertexBlock* block,
                      std::string* error) {
  const std::string where = Format("%s primitive %zu", MeshName(m_, mesh).c_str(), index);
  const int position = p.attributes.at("POSITION");
  const AccessorRule positionRule = PositionRule(quantized_), normalRule = NormalRule(quantized_);
  if (!ElementTypeFits(m_, position, positionRule, error)) return false;
  const size_t vertexCount = m_.accessors[size_t(position)].count;
  if (vertexCount > kMaxVertices) {
    *error = Format("%s has %zu vertices, more than the %zu a model may have", where.c_str(), vertexCount,
                    kMaxVertices);
    return false;
  }
  std::vector<float> positions, normals;
  if (!ReadFloats(m_, position, positionRule, vertexCount, &positions, error)) return false;
  const auto normal = p.attributes.find("NORMAL");
  const bool hasNormals = normal != p.attributes.end();
  if (hasNormals) {
    if (!ElementTypeFits(m_, normal->second, normalRule, error)) return false;
    if (m_.accessors[size_t(normal->second)].count != vertexCount) {
      *error = Format("%s has %zu normals for %zu positions", where.c_str(), m_.accessors[size_t(normal->second)].count,
                      vertexCount);
      return false;
    }
    if (!ReadFloats(m_, normal->second, normalRule, vertexCount, &normals, error)) return false;
  }
  for (size_t i = 0; i < vertexCount; ++i)
    if (!AllFinite(&positions[3 * i], 3)) {
      *error = Format("%s: vertex %zu has a position that is not a finite number", where.c_str(), i);
      return false;
    }
  const bool morphed = std::any_of(weights_.begin(), weights_.end(), [](float w) { return w != 0; });
  if (!ApplyMorphTargets(m_, p, weights_, quantized_, where, &positions, hasNormals ? &normals : nullptr, error))
    return false;
  VertexSkin skin;
  const bool skinned = !joints_.empty() || m_.nodes[size_t(node_)].skin >= 0;
  if (skinned && !skin.Read(m_, p, joints_.size(), vertexCount, where, error)) return false;

  // Normals neither moved nor morphed are kept bit for bit, so a saved model loads back
  // unchanged.
  const bool keepNormals = !skinned && !morphed && normalMatrix_ == kIdentity;
  block->positions.resize(3 * vertexCount);
  if (hasNormals) block->normals.resize(3 * vertexCount);
  for (size_t i = 0; i < vertexCount; ++i) {
    const float* v = &positions[3 * i];
    const Matrix place = skinned ? skin.Blend(joints_, i) : placement_;
    MXVECTOR4 placed;
    MXVec3Transform(&placed, reinterpret_cast<const MXVECTOR3*>(v), place.Mx());
    if (!AllFinite(&placed.x, 3)) {
      *error = Format("%s: vertex %zu lies beyond the float range once its node places it", where.c_str(), i);
      return false;
    }
    std::copy_n(&placed.x, 3, &block->positions[3 * i]);
    if (!hasNormals) continue;
    const float* n = &normals[3 * i];
    float* to = &block->normals[3 * i];
    const Vec3 zero{0, 0, 0};
    if (keepNormals && !IsZero(rxvector::Normalized(rxvector::At(n), zero))) {
      std::copy_n(n, 3, to);
      continue;
    }
    MXVECTOR3 turned = {0, 0, 0};
    if (AllFinite(n, 3)) {
      const Matrix nm = skinned ? NormalMatrix(place) : normalMatrix_;
      MXVec3TransformNormal(&turned, reinterpret_cast<const MXVECTOR3*>(n), nm.Mx());
    }
    const Vec3 unit = rxvector::Normalized(Vec3{turned.x, turned.y, turned.z}, zero);
    if (IsZero(unit)) block->unsound.push_back(static_cast<uint32_t>(i));
    to[0] = unit.x, to[1] = unit.y, to[2] = unit.z;
  }
  return true;
}

bool Converter::Primitive(int mesh, size_t index, const tinygltf::Primitive& p, std::string* error) {
  if (p.material < -1 || (p.material >= 0 && size_t(p.material) >= m_.materials.size())) {
    *error = Format("a primitive names material %d, which does not exist", p.material);
    return false;
  }
  const int mode = p.mode == -1 ? TINYGLTF_MODE_TRIANGLES : p.mode;
  if (mode >= TINYGLTF_MODE_POINTS && mode <= TINYGLTF_MODE_LINE_STRIP) {
    ++skipped_;
    return true;
  }
  if (!DrawsTriangles(mode)) {
    *error = Format("primitive mode %d is not a glTF primitive mode", p.mode);
    return false;
  }
  const auto position = p.attributes.find("POSITION");
  if (position == p.attributes.end()) {
    *error = "a primitive has no POSITION attribute";
    return false;
  }
  // The accessors that make a vertex: primitives naming the same ones share their vertices.
  BlockKey key;
  for (const auto& [name, accessor] : p.attributes)
    if (name == "POSITION" || name == "NORMAL" || name.rfind("JOINTS_", 0) == 0 || name.rfind("WEIGHTS_", 0) == 0)
      key.first.emplace(name, accessor);
  if (std::any_of(weights_.begin(), weights_.end(), [](float w) { return w != 0; })) key.second = p.targets;
  auto [it, added] = blocks_.try_emplace(std::move(key));
  VertexBlock& block = it->second;
  if (added && !Block(mesh, index, p, &block, error)) return false;
  const size_t vertexCount = block.positions.size() / 3;

  size_t triangles = 0;
  if (p.indices >= 0) {
    if (!ElementTypeFits(m_, p.indices, IndicesRule(), error) ||
        !TriangleCount(mode, m_.accessors[size_t(p.indices)].count, &triangles, error) ||
        !StoreTriangles(mesh, triangles, error) ||
        !ReadIndices(m_, p.indices, m_.accessors[size_t(p.indices)].count, &sequence_, error))
      return false;
    for (uint32_t i : sequence_)
      if (i >= vertexCount) {
        *error = Format("index %u is out of range for %zu vertices", i, vertexCount);
        return false;
      }
  } else {
    if (!TriangleCount(mode, vertexCount, &triangles, error) || !StoreTriangles(mesh, triangles, error)) return false;
    sequence_.resize(vertexCount);
    for (size_t i = 0; i < vertexCount; ++i) sequence_[i] = static_cast<uint32_t>(i);
  }
  Triangles(mode, sequence_, triangles, mirrored_, &triangles_);

  if (block.normals.empty() && vertexCount > 0) {
    // glTF draws a primitive without normals flat: each triangle's vertices are its own
    // where the faces they join turn away from one another.
    const size_t before = out_->VertexCount();
    if (!FlatNormals(block, &triangles_)) {
      *error = Format("the model has more than %zu vertices: %s on node %d adds more than %zu to %zu", kMaxVertices,
                      MeshName(m_, mesh).c_str(), node_, kMaxVertices - before, before);
      return false;
    }
  } else if (block.base == size_t(-1)) {
    if (!StoreVertices(mesh, vertexCount, error)) return false;
    block.base = out_->VertexCount();
    out_->positions.insert(out_->positions.end(), block.positions.begin(), block.positions.end());
    out_->normals.insert(out_->normals.end(), block.normals.begin(), block.normals.end());
  }
  if (!block.normals.empty()) {
    for (uint32_t& i : triangles_) i += static_cast<uint32_t>(block.base);
    block.triangleRanges.emplace_back(out_->indices.size(), out_->indices.size() + triangles_.size());
  }
  out_->indices.insert(out_->indices.end(), triangles_.begin(), triangles_.end());

  if (!colorSet_ && p.material >= 0) {
    const std::vector<double>& f = m_.materials[size_t(p.material)].pbrMetallicRoughness.baseColorFactor;
    if (f.size() == 4)
      for (size_t c = 0; c < 4; ++c)
        out_->color[c] = std::isfinite(f[c]) ? static_cast<float>(std::clamp(f[c], 0.0, 1.0)) : 1.0f;
    colorSet_ = true;
  }
  return true;
}

// Appends the vertices of the triangles with their faces' normals, one vertex for each
// block vertex and normal met, and points the triangles at them. False when the model
// would then hold more vertices than it may.
bool Converter::FlatNormals(const VertexBlock& block, std::vector<uint32_t>* triangles) {
  const size_t vertexCount = block.positions.size() / 3;
  // Each block vertex's copies, chained: first[v], then next[] of the copy.
  std::vector<uint32_t> first(vertexCount, UINT32_MAX), next;
  const size_t base = out_->VertexCount();
  for (size_t t = 0; t < triangles->size(); t += 3) {
    uint32_t* corner = &(*triangles)[t];
    const Vec3 a = rxvector::At(&block.positions[3 * size_t(corner[0])]);
    const Vec3 b = rxvector::At(&block.positions[3 * size_t(corner[1])]);
    const Vec3 c = rxvector::At(&block.positions[3 * size_t(corner[2])]);
    const Vec3 face = rxvector::Normalized(rxvector::Cross(b - a, c - a), Vec3{0, 0, 0});
    for (size_t k = 0; k < 3; ++k) {
      uint32_t* link = &first[corner[k]];
      while (*link != UINT32_MAX &&
             !std::equal(&out_->normals[3 * (base + *link)], &out_->normals[3 * (base + *link)] + 3, &face.x))
        link = &next[*link];
      uint32_t copy = *link;
      if (copy == UINT32_MAX) {
        if (out_->VertexCount() >= kMaxVertices) return false;
        copy = *link = static_cast<uint32_t>(next.size());
        next.push_back(UINT32_MAX);  // may move what `link` points into
        const float* p = &block.positions[3 * size_t(corner[k])];
        out_->positions.insert(out_->positions.end(), p, p + 3);
        out_->normals.insert(out_->normals.end(), {face.x, face.y, face.z});
      }
      corner[k] = static_cast<uint32_t>(base + copy);
    }
  }
  return true;
}

// Normals of zero length or not finite, in the file or once placed, are replaced by
// normals computed from the placed triangles of every primitive that uses them.
void Converter::RepairNormals(VertexBlock* block) {
  if (block->unsound.empty() || block->base == size_t(-1)) return;
  const size_t vertexCount = block->positions.size() / 3;
  std::vector<uint32_t> local;
  for (const auto& [begin, end] : block->triangleRanges)
    for (size_t i = begin; i < end; ++i) local.push_back(static_cast<uint32_t>(out_->indices[i] - block->base));
  std::vector<float> computed(3 * vertexCount);
  ComputeVertexNormals(block->positions.data(), static_cast<uint32_t>(vertexCount), local.data(),
                       static_cast<uint32_t>(local.size() / 3), computed.data());
  for (uint32_t i : block->unsound) std::copy_n(&computed[3 * size_t(i)], 3, &out_->normals[3 * (block->base + i)]);
  repaired_ += block->unsound.size();
}

void Converter::Finish() {
  if (skipped_ > 0)
    out_->notes.push_back(Format("%zu primitive%s drawing points or lines left out (only triangles are loaded)",
                                 skipped_, skipped_ == 1 ? "" : "s"));
  if (repaired_ > 0)
    out_->notes.push_back(Format("%zu normal%s of zero length or not finite recomputed from the triangles", repaired_,
                                 repaired_ == 1 ? "" : "s"));
  out_->ComputeBox();
}

void ReadTagMatrix(const tinygltf::Value& extras, Matrix* out) {
  if (!extras.IsObject() || !extras.Has(kTagMatrixKey)) return;
  const tinygltf::Value& v = extras.Get(kTagMatrixKey);
  if (!v.IsArray() || v.ArrayLen() != 16) return;
  Matrix m;
  for (size_t i = 0; i < 16; ++i) {
    const tinygltf::Value& e = v.Get(static_cast<int>(i));
    if (!e.IsNumber() || !ToFloat(e.GetNumberAsDouble(), &m[i])) return;
  }
  *out = m;
}

// Every node has at most one parent and is not its own ancestor, wherever it is in the
// file: the graph is a forest, drawn or not. *parent receives each node's parent, or -1.
bool NodesFormTrees(const tinygltf::Model& m, std::vector<int>* parentOut, std::string* error) {
  std::vector<int> parent(m.nodes.size(), -1);
  for (size_t n = 0; n < m.nodes.size(); ++n) {
    for (int c : m.nodes[n].children) {
      if (c < 0 || size_t(c) >= m.nodes.size()) {
        *error = Format("node %d does not exist (a child of node %zu)", c, n);
        return false;
      }
      if (parent[size_t(c)] != -1) {
        *error = Format("node %d is a child of node %d and of node %zu; the node graph must be a tree", c,
                        parent[size_t(c)], n);
        return false;
      }
      parent[size_t(c)] = static_cast<int>(n);
    }
  }
  // With one parent each, a node is in a loop exactly when climbing from it comes back.
  std::vector<char> state(m.nodes.size(), 0);  // 1: on the climb under way, 2: known to reach a root
  std::vector<size_t> climb;
  for (size_t start = 0; start < m.nodes.size(); ++start) {
    climb.clear();
    int n = static_cast<int>(start);
    while (n != -1 && state[size_t(n)] == 0) {
      state[size_t(n)] = 1;
      climb.push_back(size_t(n));
      n = parent[size_t(n)];
    }
    if (n != -1 && state[size_t(n)] == 1) {
      *error = Format("node %d is its own ancestor; the node graph must be a tree", n);
      return false;
    }
    for (size_t c : climb) state[c] = 2;
  }
  *parentOut = std::move(parent);
  return true;
}

// The scene's nodes in drawing order (each before its children). The scene is the one
// `scene` names, else the first; a file without scenes draws every root node.
bool SceneNodes(const tinygltf::Model& m, const std::vector<int>& parent, std::vector<int>* order,
                std::string* error) {
  std::vector<int> roots;
  if (!m.scenes.empty()) {
    const int scene = m.defaultScene >= 0 ? m.defaultScene : 0;
    if (size_t(scene) >= m.scenes.size()) {
      *error = Format("default scene %d does not exist (the file has %zu)", scene, m.scenes.size());
      return false;
    }
    roots = m.scenes[size_t(scene)].nodes;
  } else if (m.defaultScene >= 0) {
    *error = Format("default scene %d does not exist (the file has no scenes)", m.defaultScene);
    return false;
  } else {
    for (size_t i = 0; i < m.nodes.size(); ++i)
      if (parent[i] == -1) roots.push_back(static_cast<int>(i));
  }
  std::vector<int> stack(roots.rbegin(), roots.rend());
  std::vector<char> seen(m.nodes.size(), 0);
  while (!stack.empty()) {
    const int node = stack.back();
    stack.pop_back();
    if (node < 0 || size_t(node) >= m.nodes.size()) {
      *error = Format("node %d does not exist", node);
      return false;
    }
    if (seen[size_t(node)]) {
      *error = Format("node %d is reached twice; the node graph must be a tree", node);
      return false;
    }
    seen[size_t(node)] = 1;
    order->push_back(node);
    const tinygltf::Node& n = m.nodes[size_t(node)];
    stack.insert(stack.end(), n.children.rbegin(), n.children.rend());
  }
  return true;
}

}  // namespace

bool Convert(const tinygltf::Model& m, Model* out, std::string* error) {
  std::vector<int> parent, order;
  if (!NodesFormTrees(m, &parent, error) || !SceneNodes(m, parent, &order, error)) return false;
  NodeWorlds worlds(m, std::move(parent));
  Converter converter(m, out, &worlds);
  std::vector<int> tagNodes;
  for (int node : order) {
    const tinygltf::Node& n = m.nodes[size_t(node)];
    Matrix world;
    if (!worlds.Get(node, &world, error)) return false;
    if (n.mesh < -1 || (n.mesh >= 0 && size_t(n.mesh) >= m.meshes.size())) {
      *error = Format("node %d names mesh %d, which does not exist", node, n.mesh);
      return false;
    }
    if (n.mesh >= 0 && !converter.MeshNode(node, error)) return false;
    if (n.name.rfind("tag_", 0) == 0) tagNodes.push_back(node);
  }
  converter.Finish();

  std::sort(tagNodes.begin(), tagNodes.end());
  for (int node : tagNodes) {
    TagShape tag;
    tag.name = m.nodes[size_t(node)].name;
    if (!worlds.Get(node, &tag.placement, error)) return false;
    ReadTagMatrix(m.nodes[size_t(node)].extras, &tag.matrix);
    out->tags.push_back(std::move(tag));
  }
  return true;
}

}  // namespace rxmodel
