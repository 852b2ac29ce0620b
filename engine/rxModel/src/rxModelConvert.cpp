// A parsed glTF model made into a model: the default scene's node tree walked once,
// each mesh's triangles placed in model coordinates, the "tag_" nodes kept as tags.
#include <algorithm>
#include <cmath>
#include <limits>

#include "rxModelGltf.h"
#include "rxModelText.h"
#include "rxVector3.h"

namespace rxmodel {

namespace {

using Vec3 = rxvector::Vec3<float>;

// A file's double becomes a float only when it fits one; converting a larger value is
// undefined.
bool ToFloat(double d, float* out) {
  if (!std::isfinite(d) || std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) return false;
  *out = static_cast<float>(d);
  return true;
}

bool AllFinite(const float* f, size_t n) {
  return std::all_of(f, f + n, [](float v) { return std::isfinite(v); });
}

// Reads `size` numbers of a node property, or keeps *out when the property is absent.
bool Property(const std::vector<double>& values, size_t size, float* out) {
  if (values.empty()) return true;
  if (values.size() != size) return false;
  for (size_t i = 0; i < size; ++i)
    if (!ToFloat(values[i], &out[i])) return false;
  return true;
}

// A node's own transform. A glTF matrix is 16 column-major floats, which is exactly the
// row-major row-vector layout used here, so it is copied; translation, rotation and
// scale compose as scale x rotation x translation.
bool NodeTransform(const tinygltf::Node& n, Matrix* out) {
  if (!n.matrix.empty()) return Property(n.matrix, 16, out->data());
  float s[3] = {1, 1, 1}, t[3] = {0, 0, 0};
  MXQUATERNION q = {0, 0, 0, 1};
  if (!Property(n.scale, 3, s) || !Property(n.rotation, 4, &q.x) || !Property(n.translation, 3, t)) return false;
  Matrix scaling, rotation, translation;
  MXMatrixScaling(scaling.Mx(), s[0], s[1], s[2]);
  MXMatrixRotationQuaternion(rotation.Mx(), &q);
  MXMatrixTranslation(translation.Mx(), t[0], t[1], t[2]);
  *out = Multiply(Multiply(scaling, rotation), translation);
  return AllFinite(out->data(), 16);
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

bool DrawsTriangles(int mode) {
  return mode == TINYGLTF_MODE_TRIANGLES || mode == TINYGLTF_MODE_TRIANGLE_STRIP || mode == TINYGLTF_MODE_TRIANGLE_FAN;
}

// The triangles a primitive's vertex sequence draws, with glTF's winding: a strip turns
// every other triangle round, a fan hinges on its first vertex.
bool Triangles(int mode, const std::vector<uint32_t>& v, size_t maxTriangles, std::vector<uint32_t>* out,
               std::string* error) {
  const size_t n = v.size();
  size_t triangles = 0;
  if (mode == TINYGLTF_MODE_TRIANGLES) {
    if (n % 3 != 0) {
      *error = Format("a primitive has %zu indices, not a whole number of triangles", n);
      return false;
    }
    triangles = n / 3;
  } else {
    triangles = n < 3 ? 0 : n - 2;
  }
  if (triangles > maxTriangles) {
    *error = Format("the model has more than %zu triangles", kMaxTriangles);
    return false;
  }
  out->reserve(out->size() + 3 * triangles);
  for (size_t i = 0; i < triangles; ++i) {
    if (mode == TINYGLTF_MODE_TRIANGLES)
      out->insert(out->end(), {v[3 * i], v[3 * i + 1], v[3 * i + 2]});
    else if (mode == TINYGLTF_MODE_TRIANGLE_STRIP)
      out->insert(out->end(), {v[i], v[i + 1 + i % 2], v[i + 2 - i % 2]});
    else
      out->insert(out->end(), {v[i + 1], v[i + 2], v[0]});
  }
  return true;
}

// Normals of zero length or not finite, in the file or once placed, are replaced by normals
// computed from the primitive's placed triangles and counted in *repaired.
bool AppendPrimitive(const tinygltf::Model& m, const tinygltf::Primitive& p, const Matrix& world, bool quantized,
                     Model* out, size_t* repaired, std::string* error) {
  const int mode = p.mode == -1 ? TINYGLTF_MODE_TRIANGLES : p.mode;
  const auto position = p.attributes.find("POSITION");
  if (position == p.attributes.end()) {
    *error = "a primitive has no POSITION attribute";
    return false;
  }
  const AccessorRule positionRule = PositionRule(quantized), normalRule = NormalRule(quantized);
  const size_t base = out->VertexCount();
  std::vector<float> positions, normals;
  if (!ReadFloats(m, position->second, positionRule, kMaxVertices - base, &positions, error)) return false;
  const size_t vertexCount = positions.size() / 3;
  const auto normal = p.attributes.find("NORMAL");
  const bool hasNormals = normal != p.attributes.end();
  if (hasNormals) {
    if (!ReadFloats(m, normal->second, normalRule, kMaxVertices, &normals, error)) return false;
    if (normals.size() != positions.size()) {
      *error = Format("a primitive has %zu normals for %zu positions", normals.size() / 3, vertexCount);
      return false;
    }
  }
  const size_t maxTriangles = kMaxTriangles - out->TriangleCount();
  std::vector<uint32_t> sequence;
  if (p.indices >= 0) {
    if (!ReadIndices(m, p.indices, 3 * maxTriangles + 2, &sequence, error)) return false;
    for (uint32_t index : sequence)
      if (index >= vertexCount) {
        *error = Format("index %u is out of range for %zu vertices", index, vertexCount);
        return false;
      }
  } else {
    sequence.resize(vertexCount);
    for (size_t i = 0; i < vertexCount; ++i) sequence[i] = static_cast<uint32_t>(i);
  }
  std::vector<uint32_t> triangles;
  if (!Triangles(mode, sequence, maxTriangles, &triangles, error)) return false;

  const Matrix nm = NormalMatrix(world);
  // Untransformed normals are kept bit for bit, so a saved model loads back unchanged.
  const bool keepNormals = nm == kIdentity;
  out->positions.reserve(out->positions.size() + positions.size());
  out->normals.reserve(out->normals.size() + positions.size());
  std::vector<size_t> unsound;  // vertices whose normal is recomputed
  for (size_t i = 0; i < vertexCount; ++i) {
    const float* v = &positions[3 * i];
    if (!AllFinite(v, 3)) {
      *error = Format("vertex %zu has a position that is not a finite number", i);
      return false;
    }
    MXVECTOR4 placed;
    MXVec3Transform(&placed, reinterpret_cast<const MXVECTOR3*>(v), world.Mx());
    if (!AllFinite(&placed.x, 3)) {
      *error = Format("vertex %zu lies beyond the float range once its node places it", i);
      return false;
    }
    out->positions.insert(out->positions.end(), {placed.x, placed.y, placed.z});
    if (!hasNormals) continue;
    const float* n = &normals[3 * i];
    const Vec3 zero{0, 0, 0};
    if (keepNormals && !IsZero(rxvector::Normalized(rxvector::At(n), zero))) {
      out->normals.insert(out->normals.end(), n, n + 3);
      continue;
    }
    MXVECTOR3 turned = {0, 0, 0};
    if (AllFinite(n, 3)) MXVec3TransformNormal(&turned, reinterpret_cast<const MXVECTOR3*>(n), nm.Mx());
    const Vec3 unit = rxvector::Normalized(Vec3{turned.x, turned.y, turned.z}, zero);
    if (IsZero(unit)) unsound.push_back(i);
    out->normals.insert(out->normals.end(), {unit.x, unit.y, unit.z});
  }
  if ((!hasNormals || !unsound.empty()) && vertexCount > 0) {
    // From the placed triangles, so no transform applies to them.
    std::vector<float> computed(3 * vertexCount);
    ComputeVertexNormals(&out->positions[3 * base], static_cast<uint32_t>(vertexCount), triangles.data(),
                         static_cast<uint32_t>(triangles.size() / 3), computed.data());
    out->normals.resize(out->positions.size());
    if (!hasNormals) {
      std::copy(computed.begin(), computed.end(), out->normals.begin() + std::ptrdiff_t(3 * base));
    } else {
      for (size_t i : unsound) std::copy_n(&computed[3 * i], 3, &out->normals[3 * (base + i)]);
      *repaired += unsound.size();
    }
  }
  out->indices.reserve(out->indices.size() + triangles.size());
  for (uint32_t index : triangles) out->indices.push_back(static_cast<uint32_t>(base + index));
  return true;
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

struct Placed {
  int node;
  Matrix world;
};

// Every node has at most one parent and is not its own ancestor, wherever it is in the
// file: the graph is a forest, drawn or not.
bool NodesFormTrees(const tinygltf::Model& m, std::string* error) {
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
  return true;
}

// The scene's nodes with their world transforms. The scene is the one `scene` names,
// else the first; a file without scenes draws every root node.
bool PlaceNodes(const tinygltf::Model& m, std::vector<Placed>* meshNodes, std::vector<Placed>* tagNodes,
                std::string* error) {
  if (!NodesFormTrees(m, error)) return false;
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
    std::vector<char> isChild(m.nodes.size(), 0);
    for (const tinygltf::Node& n : m.nodes)
      for (int c : n.children) isChild[size_t(c)] = 1;
    for (size_t i = 0; i < m.nodes.size(); ++i)
      if (!isChild[i]) roots.push_back(static_cast<int>(i));
  }
  std::vector<Placed> stack;
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.push_back({*it, kIdentity});
  std::vector<char> seen(m.nodes.size(), 0);
  while (!stack.empty()) {
    const Placed item = stack.back();  // the node, under its parent's world transform
    stack.pop_back();
    if (item.node < 0 || size_t(item.node) >= m.nodes.size()) {
      *error = Format("node %d does not exist", item.node);
      return false;
    }
    if (seen[size_t(item.node)]) {
      *error = Format("node %d is reached twice; the node graph must be a tree", item.node);
      return false;
    }
    seen[size_t(item.node)] = 1;
    const tinygltf::Node& n = m.nodes[size_t(item.node)];
    Matrix local;
    if (!NodeTransform(n, &local)) {
      *error = Format("node %d has a malformed or non-finite transform", item.node);
      return false;
    }
    const Matrix world = Multiply(local, item.world);
    if (n.mesh < -1 || (n.mesh >= 0 && size_t(n.mesh) >= m.meshes.size())) {
      *error = Format("node %d names mesh %d, which does not exist", item.node, n.mesh);
      return false;
    }
    if (n.mesh >= 0) meshNodes->push_back({item.node, world});
    if (n.name.rfind("tag_", 0) == 0) tagNodes->push_back({item.node, world});
    for (auto c = n.children.rbegin(); c != n.children.rend(); ++c) stack.push_back({*c, world});
  }
  return true;
}

}  // namespace

bool Convert(const tinygltf::Model& m, Model* out, std::string* error) {
  std::vector<Placed> meshNodes, tagNodes;
  if (!PlaceNodes(m, &meshNodes, &tagNodes, error)) return false;
  const bool quantized = Quantized(m);
  bool colorSet = false;
  size_t skipped = 0, repaired = 0;
  for (const Placed& placed : meshNodes) {
    for (const tinygltf::Primitive& p : m.meshes[size_t(m.nodes[size_t(placed.node)].mesh)].primitives) {
      if (p.material < -1 || (p.material >= 0 && size_t(p.material) >= m.materials.size())) {
        *error = Format("a primitive names material %d, which does not exist", p.material);
        return false;
      }
      const int mode = p.mode == -1 ? TINYGLTF_MODE_TRIANGLES : p.mode;
      if (mode >= TINYGLTF_MODE_POINTS && mode <= TINYGLTF_MODE_LINE_STRIP) {
        ++skipped;
        continue;
      }
      if (!DrawsTriangles(mode)) {
        *error = Format("primitive mode %d is not a glTF primitive mode", p.mode);
        return false;
      }
      if (!AppendPrimitive(m, p, placed.world, quantized, out, &repaired, error)) return false;
      if (!colorSet && p.material >= 0) {
        const std::vector<double>& f = m.materials[size_t(p.material)].pbrMetallicRoughness.baseColorFactor;
        if (f.size() == 4)
          for (size_t c = 0; c < 4; ++c)
            out->color[c] = std::isfinite(f[c]) ? static_cast<float>(std::clamp(f[c], 0.0, 1.0)) : 1.0f;
        colorSet = true;
      }
    }
  }
  if (skipped > 0)
    out->notes.push_back(Format("%zu primitive%s drawing points or lines left out (only triangles are loaded)", skipped,
                            skipped == 1 ? "" : "s"));
  if (repaired > 0)
    out->notes.push_back(Format("%zu normal%s of zero length or not finite recomputed from the triangles", repaired,
                                repaired == 1 ? "" : "s"));
  out->ComputeBox();

  std::sort(tagNodes.begin(), tagNodes.end(), [](const Placed& a, const Placed& b) { return a.node < b.node; });
  for (const Placed& placed : tagNodes) {
    TagShape tag;
    tag.name = m.nodes[size_t(placed.node)].name;
    tag.placement = placed.world;
    ReadTagMatrix(m.nodes[size_t(placed.node)].extras, &tag.matrix);
    out->tags.push_back(std::move(tag));
  }
  return true;
}

}  // namespace rxmodel
