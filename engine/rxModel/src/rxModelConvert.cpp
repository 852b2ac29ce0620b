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
  bool read = false;
  std::vector<float> positions, normals;  // placed; no normals when the primitive has none
  std::vector<uint32_t> unsound;           // vertices whose normal is recomputed
  size_t base = size_t(-1);                // its first vertex in the model, once stored
  std::vector<std::pair<size_t, size_t>> triangleRanges;  // the model's indices that use it
};

// What a mesh is made of, worked out once however many nodes and instances draw it.
struct MeshPlan {
  bool known = false;
  size_t mostVertices = 1;    // what each instance of it stores at least
  size_t pointsAndLines = 0;  // primitives left out
  // Each primitive's vertex block: primitives naming the same vertex accessors share one,
  // and, when morph targets move anything, the same targets too.
  std::vector<size_t> block, morphedBlock;
  size_t blocks = 0, morphedBlocks = 0;
  bool weightsRead = false;
  MorphWeights weights;  // the mesh's own, read once a node without weights draws it
};

// What one load carries from mesh to mesh.
class Converter {
 public:
  Converter(const tinygltf::Model& m, Model* out, NodeWorlds* worlds)
      : m_(m),
        out_(out),
        worlds_(worlds),
        quantized_(Quantized(m)),
        plans_(m.meshes.size()),
        skins_(m.skins.size()),
        skinRead_(m.skins.size(), 0) {}

  bool MeshNode(int node, std::string* error);
  void Finish();

 private:
  MeshPlan& Plan(int mesh);
  bool Skin(int skin, std::string* error);
  bool Primitive(int mesh, size_t index, const tinygltf::Primitive& p, VertexBlock* block, std::string* error);
  bool Block(int mesh, size_t index, const tinygltf::Primitive& p, VertexBlock* block, std::string* error);
  bool StoreVertices(int mesh, size_t count, std::string* error);
  bool StoreTriangles(int mesh, size_t count, std::string* error);
  bool FlatNormals(int mesh, size_t index, const VertexBlock& block, std::vector<uint32_t>* triangles,
                   std::string* error);
  void RepairNormals(VertexBlock* block);

  const tinygltf::Model& m_;
  Model* out_;
  NodeWorlds* worlds_;
  bool quantized_;
  Work work_;
  bool colorSet_ = false;
  size_t skipped_ = 0, repaired_ = 0, drawn_ = 0;
  std::vector<MeshPlan> plans_;
  std::vector<std::vector<Matrix>> skins_;  // each skin's joint matrices, placed once
  std::vector<char> skinRead_;
  // The node being drawn, under one of its instances.
  int node_ = -1;
  Matrix placement_ = kIdentity, normalMatrix_ = kIdentity;
  bool mirrored_ = false;
  const MorphWeights* weights_ = nullptr;
  MorphWeights nodeWeights_;
  const std::vector<Matrix>* joints_ = nullptr;  // null: not skinned
  std::vector<VertexBlock> blocks_;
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

MeshPlan& Converter::Plan(int mesh) {
  MeshPlan& plan = plans_[size_t(mesh)];
  if (plan.known) return plan;
  plan.known = true;
  using Attributes = std::map<std::string, int>;
  std::map<Attributes, size_t> plain;
  std::map<std::pair<Attributes, std::vector<Attributes>>, size_t> morphed;
  for (const tinygltf::Primitive& p : m_.meshes[size_t(mesh)].primitives) {
    const int mode = p.mode == -1 ? TINYGLTF_MODE_TRIANGLES : p.mode;
    if (mode >= TINYGLTF_MODE_POINTS && mode <= TINYGLTF_MODE_LINE_STRIP) ++plan.pointsAndLines;
    const auto position = p.attributes.find("POSITION");
    if (position != p.attributes.end() && position->second >= 0 && size_t(position->second) < m_.accessors.size())
      plan.mostVertices = std::max(plan.mostVertices, m_.accessors[size_t(position->second)].count);
    Attributes vertex;
    for (const auto& [name, accessor] : p.attributes)
      if (name == "POSITION" || name == "NORMAL" || name.rfind("JOINTS_", 0) == 0 || name.rfind("WEIGHTS_", 0) == 0)
        vertex.emplace(name, accessor);
    plan.block.push_back(plain.try_emplace(vertex, plain.size()).first->second);
    plan.morphedBlock.push_back(morphed.try_emplace({vertex, p.targets}, morphed.size()).first->second);
  }
  plan.blocks = plain.size();
  plan.morphedBlocks = morphed.size();
  skipped_ += plan.pointsAndLines;
  return plan;
}

bool Converter::Skin(int skin, std::string* error) {
  if (skin < 0 || size_t(skin) >= m_.skins.size()) {
    *error = Format("skin %d does not exist", skin);
    return false;
  }
  // The mesh node's transform does not place a skinned mesh: every node drawing one skin
  // draws it with the same joint matrices.
  if (!skinRead_[size_t(skin)]) {
    if (!JointMatrices(m_, skin, worlds_, &work_, &skins_[size_t(skin)], error)) return false;
    skinRead_[size_t(skin)] = 1;
  }
  joints_ = &skins_[size_t(skin)];
  return true;
}

bool Converter::MeshNode(int node, std::string* error) {
  const tinygltf::Node& n = m_.nodes[size_t(node)];
  node_ = node;
  const tinygltf::Mesh& mesh = m_.meshes[size_t(n.mesh)];
  MeshPlan& plan = Plan(n.mesh);
  Matrix world;
  if (!worlds_->Get(node, &world, error)) return false;
  if (!n.weights.empty()) {
    if (!ReadMorphWeights(n.weights, Format("node %d", node), &nodeWeights_, error)) return false;
    weights_ = &nodeWeights_;
  } else {
    if (!plan.weightsRead && !ReadMorphWeights(mesh.weights, MeshName(m_, n.mesh), &plan.weights, error)) return false;
    plan.weightsRead = true;
    weights_ = &plan.weights;
  }
  joints_ = nullptr;
  if (n.skin >= 0 && !Skin(n.skin, error)) return false;
  NodeInstances instances;
  if (!instances.Find(m_, node, quantized_, error)) return false;
  if (n.skin >= 0 && instances.Instanced()) {
    *error = Format("node %d draws a skinned mesh in instances, which this library does not support", node);
    return false;
  }
  // Each instance stores the mesh's vertices again, and draws each of its primitives:
  // both bound the instances.
  const size_t count = instances.Count(), primitives = std::max<size_t>(mesh.primitives.size(), 1);
  if (count > kMaxVertices / std::min(plan.mostVertices, kMaxVertices)) {
    *error = Format("node %d has %zu instances, more than its mesh can have within %zu vertices", node, count,
                    kMaxVertices);
    return false;
  }
  if (count > (kMaxDrawnPrimitives - drawn_) / primitives) {
    const std::string instanced = instances.Instanced() ? Format(" in each of its %zu instances", count) : "";
    *error = Format("the model draws more than %zu primitives: node %d draws the %zu primitives of %s%s, after %zu others",
                    kMaxDrawnPrimitives, node, mesh.primitives.size(), MeshName(m_, n.mesh).c_str(),
                    instanced.c_str(), drawn_);
    return false;
  }
  drawn_ += count * primitives;
  if (!instances.Read(m_, node, &work_, error)) return false;
  const bool morphing = !weights_->moving.empty();
  for (size_t i = 0; i < count; ++i) {
    placement_ = instances.Instanced() ? Multiply(instances.Get(i), world) : world;
    if (!AllFinite(placement_.data(), 16)) {
      *error = Format("node %d: instance %zu is placed beyond the float range", node, i);
      return false;
    }
    normalMatrix_ = NormalMatrix(placement_);
    // A skinned mesh is placed by its joints, not by its node, whose transform still
    // tells, as for any mesh, which way its triangles wind.
    mirrored_ = Determinant3(placement_) < 0;
    blocks_.assign(morphing ? plan.morphedBlocks : plan.blocks, VertexBlock{});
    for (size_t j = 0; j < mesh.primitives.size(); ++j) {
      VertexBlock* block = &blocks_[morphing ? plan.morphedBlock[j] : plan.block[j]];
      if (!Primitive(n.mesh, j, mesh.primitives[j], block, error)) return false;
    }
    for (VertexBlock& block : blocks_) RepairNormals(&block);
  }
  return true;
}

// Reads, morphs, skins and places the vertices of a primitive's attributes. Positions and
// normals are read without steps: they are then stored, within the vertex limit, or split
// for flat normals, which takes a step per vertex.
bool Converter::Block(int mesh, size_t index, const tinygltf::Primitive& p, VertexBlock* block,
                      std::string* error) {
  const auto where = [&] { return Format("%s primitive %zu", MeshName(m_, mesh).c_str(), index); };
  const int position = p.attributes.at("POSITION");
  const AccessorRule positionRule = PositionRule(quantized_), normalRule = NormalRule(quantized_);
  if (!ElementTypeFits(m_, position, positionRule, error)) return false;
  const size_t vertexCount = m_.accessors[size_t(position)].count;
  if (vertexCount > kMaxVertices) {
    *error = Format("%s has %zu vertices, more than the %zu a model may have", where().c_str(), vertexCount,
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
      *error = Format("%s has %zu normals for %zu positions", where().c_str(),
                      m_.accessors[size_t(normal->second)].count, vertexCount);
      return false;
    }
    if (!ReadFloats(m_, normal->second, normalRule, vertexCount, &normals, error)) return false;
  }
  for (size_t i = 0; i < vertexCount; ++i)
    if (!AllFinite(&positions[3 * i], 3)) {
      *error = Format("%s: vertex %zu has a position that is not a finite number", where().c_str(), i);
      return false;
    }
  const bool morphed = !weights_->moving.empty(), skinned = joints_ != nullptr;
  if (!weights_->weights.empty() && !ApplyMorphTargets(m_, p, *weights_, quantized_, where(), &work_, &positions,
                                                       hasNormals ? &normals : nullptr, error))
    return false;
  VertexSkin skin;
  if (skinned && !skin.Read(m_, p, *joints_, vertexCount, where(), &work_, error)) return false;

  // Normals neither moved nor morphed are kept bit for bit, so a saved model loads back
  // unchanged.
  const bool keepNormals = !skinned && !morphed && normalMatrix_ == kIdentity;
  block->positions.resize(3 * vertexCount);
  if (hasNormals) block->normals.resize(3 * vertexCount);
  for (size_t i = 0; i < vertexCount; ++i) {
    const float* v = &positions[3 * i];
    const Matrix& place = skinned ? skin.At(i) : placement_;
    MXVECTOR4 placed;
    MXVec3Transform(&placed, reinterpret_cast<const MXVECTOR3*>(v), place.Mx());
    if (!AllFinite(&placed.x, 3)) {
      *error = Format("%s: vertex %zu lies beyond the float range once its node places it", where().c_str(), i);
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

bool Converter::Primitive(int mesh, size_t index, const tinygltf::Primitive& p, VertexBlock* block,
                          std::string* error) {
  if (p.material < -1 || (p.material >= 0 && size_t(p.material) >= m_.materials.size())) {
    *error = Format("a primitive names material %d, which does not exist", p.material);
    return false;
  }
  const int mode = p.mode == -1 ? TINYGLTF_MODE_TRIANGLES : p.mode;
  if (mode >= TINYGLTF_MODE_POINTS && mode <= TINYGLTF_MODE_LINE_STRIP) return true;  // counted in the plan
  if (!DrawsTriangles(mode)) {
    *error = Format("primitive mode %d is not a glTF primitive mode", p.mode);
    return false;
  }
  if (p.attributes.find("POSITION") == p.attributes.end()) {
    *error = "a primitive has no POSITION attribute";
    return false;
  }
  if (!block->read && !Block(mesh, index, p, block, error)) return false;
  block->read = true;
  const size_t vertexCount = block->positions.size() / 3;

  size_t triangles = 0;
  if (p.indices >= 0) {
    if (!ElementTypeFits(m_, p.indices, IndicesRule(), error)) return false;
    const size_t count = m_.accessors[size_t(p.indices)].count;
    const auto asked = [&] {
      return Format("%s primitive %zu on node %d reads %zu indices", MeshName(m_, mesh).c_str(), index, node_, count);
    };
    if (!TriangleCount(mode, count, &triangles, error) || !StoreTriangles(mesh, triangles, error) ||
        !work_.Take(count, error, asked) || !ReadIndices(m_, p.indices, count, &sequence_, error))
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

  if (block->normals.empty() && vertexCount > 0) {
    // glTF draws a primitive without normals flat: each triangle's vertices are its own
    // where the faces they join turn away from one another.
    if (!FlatNormals(mesh, index, *block, &triangles_, error)) return false;
  } else if (block->base == size_t(-1)) {
    if (!StoreVertices(mesh, vertexCount, error)) return false;
    block->base = out_->VertexCount();
    out_->positions.insert(out_->positions.end(), block->positions.begin(), block->positions.end());
    out_->normals.insert(out_->normals.end(), block->normals.begin(), block->normals.end());
  }
  if (!block->normals.empty()) {
    for (uint32_t& i : triangles_) i += static_cast<uint32_t>(block->base);
    block->triangleRanges.emplace_back(out_->indices.size(), out_->indices.size() + triangles_.size());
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
// block vertex and normal met, in the order the corners first meet them, and points the
// triangles at them. A step for each vertex of the block and each corner, then one for
// each comparison of two corners. What it adds is counted before anything is stored, so
// that the vertex limit names the split as what went over it.
bool Converter::FlatNormals(int mesh, size_t index, const VertexBlock& block, std::vector<uint32_t>* triangles,
                            std::string* error) {
  const size_t vertexCount = block.positions.size() / 3, corners = triangles->size();
  const auto asked = [&] {
    return Format("%s primitive %zu on node %d splits its %zu vertices for the flat normals of %zu triangle%s",
                  MeshName(m_, mesh).c_str(), index, node_, vertexCount, corners / 3, corners == 3 ? "" : "s");
  };
  if (!work_.Take(uint64_t(vertexCount) + corners, error, asked)) return false;
  std::vector<Vec3> faces(corners / 3);
  for (size_t t = 0; t < faces.size(); ++t) {
    const uint32_t* corner = &(*triangles)[3 * t];
    const Vec3 a = rxvector::At(&block.positions[3 * size_t(corner[0])]);
    const Vec3 b = rxvector::At(&block.positions[3 * size_t(corner[1])]);
    const Vec3 c = rxvector::At(&block.positions[3 * size_t(corner[2])]);
    faces[t] = rxvector::Normalized(rxvector::Cross(b - a, c - a), Vec3{0, 0, 0});
  }
  // The corners grouped by vertex in a counting sort over the vertices they use (stable:
  // each group in corner order); only the corners of one vertex are then compared with one
  // another, so a vertex that a hundred thousand faces meet costs a sort, not a search
  // through its copies for each corner.
  std::vector<uint32_t> slot(vertexCount, 0), ends, order(corners), leader(corners);
  for (uint32_t v : *triangles) ++slot[v];
  uint32_t end = 0;
  for (uint32_t& count : slot) {
    if (count == 0) continue;
    const uint32_t start = end;
    end += count;
    count = start;
    ends.push_back(end);
  }
  for (size_t c = 0; c < corners; ++c) order[slot[(*triangles)[c]]++] = static_cast<uint32_t>(c);
  // Normals are compared as numbers (none is NaN; -0 equals 0): each corner's leader is
  // the first corner of its vertex with the same normal, whose copy it shares. The few
  // corners most vertices have are compared with the leaders found before them; a vertex
  // met by many is sorted by normal first.
  const auto same = [&](uint32_t a, uint32_t b) {
    const Vec3 &p = faces[a / 3], &q = faces[b / 3];
    return p.x == q.x && p.y == q.y && p.z == q.z;
  };
  const auto before = [&](uint32_t a, uint32_t b) {
    const Vec3 &p = faces[a / 3], &q = faces[b / 3];
    if (p.x != q.x) return p.x < q.x;
    if (p.y != q.y) return p.y < q.y;
    if (p.z != q.z) return p.z < q.z;
    return a < b;
  };
  constexpr size_t kFewCorners = 16;
  uint64_t compared = 0;
  size_t added = 0;
  uint32_t* first = order.data();
  for (const uint32_t stop : ends) {
    uint32_t* const last = order.data() + stop;
    if (size_t(last - first) <= kFewCorners) {
      uint32_t leaders[kFewCorners];
      size_t found = 0;
      for (uint32_t* c = first; c != last; ++c) {
        size_t k = 0;
        while (k < found && (++compared, !same(leaders[k], *c))) ++k;
        if (k == found) leaders[found++] = *c;
        leader[*c] = leaders[k];
      }
      added += found;
    } else {
      std::sort(first, last, [&](uint32_t a, uint32_t b) {
        ++compared;
        return before(a, b);
      });
      for (uint32_t* c = first; c != last; ++c) {
        const bool repeat = c != first && same(c[-1], *c);
        leader[*c] = repeat ? leader[c[-1]] : *c;
        added += repeat ? 0 : 1;
      }
    }
    first = last;
  }
  if (!work_.Take(compared, error, asked)) return false;
  const size_t base = out_->VertexCount();
  if (added > kMaxVertices - base) {
    *error = Format("the model has more than %zu vertices: %s primitive %zu on node %d has no normals, and the flat "
                    "normals of its %zu triangle%s split its %zu vertices into %zu, after %zu others",
                    kMaxVertices, MeshName(m_, mesh).c_str(), index, node_, corners / 3, corners == 3 ? "" : "s",
                    vertexCount, added, base);
    return false;
  }
  // A leader comes before the corners that follow it, so its copy exists when they ask.
  out_->positions.resize(3 * (base + added));
  out_->normals.resize(3 * (base + added));
  float* position = out_->positions.data() + 3 * base;
  float* normal = out_->normals.data() + 3 * base;
  uint32_t next = static_cast<uint32_t>(base);
  std::vector<uint32_t>& copy = order;
  for (size_t c = 0; c < corners; ++c) {
    uint32_t& corner = (*triangles)[c];
    if (leader[c] == c) {
      std::copy_n(&block.positions[3 * size_t(corner)], 3, position);
      const Vec3& face = faces[c / 3];
      normal[0] = face.x;
      normal[1] = face.y;
      normal[2] = face.z;
      position += 3;
      normal += 3;
      copy[c] = next++;
    } else {
      copy[c] = copy[leader[c]];
    }
    corner = copy[c];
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
