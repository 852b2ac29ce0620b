// The shape a mesh is drawn in: node transforms composed down the tree, morph targets at
// their weights, skins at their bind pose, instances.
#include "rxModelPose.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "rxModelGltf.h"
#include "rxModelText.h"

namespace rxmodel {

namespace {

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

// Scale, then rotation (a unit quaternion), then translation.
Matrix Compose(const float* s, const MXQUATERNION& q, const float* t) {
  Matrix scaling, rotation, translation;
  MXMatrixScaling(scaling.Mx(), s[0], s[1], s[2]);
  MXMatrixRotationQuaternion(rotation.Mx(), &q);
  MXMatrixTranslation(translation.Mx(), t[0], t[1], t[2]);
  return Multiply(Multiply(scaling, rotation), translation);
}

}  // namespace

// A glTF matrix is 16 column-major floats, which is exactly the row-major row-vector
// layout used here, so it is copied.
bool NodeTransform(const tinygltf::Node& n, Matrix* out) {
  if (!n.matrix.empty()) return Property(n.matrix, 16, out->data());
  float s[3] = {1, 1, 1}, t[3] = {0, 0, 0};
  MXQUATERNION q = {0, 0, 0, 1};
  if (!Property(n.scale, 3, s) || !Property(n.rotation, 4, &q.x) || !Property(n.translation, 3, t)) return false;
  *out = Compose(s, q, t);
  return AllFinite(out->data(), 16);
}

NodeWorlds::NodeWorlds(const tinygltf::Model& m, std::vector<int> parent)
    : m_(m), parent_(std::move(parent)), world_(m.nodes.size()), known_(m.nodes.size(), 0) {}

bool NodeWorlds::Get(int node, Matrix* out, std::string* error) {
  // Climb to the first node whose world is known (or past a root), then come down.
  climb_.clear();
  for (int n = node; n != -1 && !known_[size_t(n)]; n = parent_[size_t(n)]) climb_.push_back(n);
  for (auto it = climb_.rbegin(); it != climb_.rend(); ++it) {
    const int n = *it;
    Matrix local;
    if (!NodeTransform(m_.nodes[size_t(n)], &local)) {
      *error = Format("node %d has a malformed or non-finite transform", n);
      return false;
    }
    const int p = parent_[size_t(n)];
    world_[size_t(n)] = p == -1 ? local : Multiply(local, world_[size_t(p)]);
    if (!AllFinite(world_[size_t(n)].data(), 16)) {
      *error = Format("node %d is placed beyond the float range", n);
      return false;
    }
    known_[size_t(n)] = 1;
  }
  *out = world_[size_t(node)];
  return true;
}

bool MorphWeights(const tinygltf::Model& m, int node, std::vector<float>* out, std::string* error) {
  const tinygltf::Node& n = m.nodes[size_t(node)];
  const std::vector<double>& weights = !n.weights.empty() ? n.weights : m.meshes[size_t(n.mesh)].weights;
  out->resize(weights.size());
  for (size_t i = 0; i < weights.size(); ++i)
    if (!ToFloat(weights[i], &(*out)[i])) {
      *error = Format("node %d draws mesh %d with morph weight %zu out of the float range", node, n.mesh, i);
      return false;
    }
  return true;
}

bool ApplyMorphTargets(const tinygltf::Model& m, const tinygltf::Primitive& p, const std::vector<float>& weights,
                       bool quantized, const std::string& where, std::vector<float>* positions,
                       std::vector<float>* normals, std::string* error) {
  if (weights.empty()) return true;
  if (weights.size() != p.targets.size()) {
    *error = Format("%s has %zu morph targets for %zu weights", where.c_str(), p.targets.size(), weights.size());
    return false;
  }
  const size_t vertices = positions->size() / 3;
  std::vector<float> displacement;
  for (size_t t = 0; t < p.targets.size(); ++t) {
    if (weights[t] == 0) continue;
    const std::pair<const char*, std::vector<float>*> attributes[] = {{"POSITION", positions}, {"NORMAL", normals}};
    for (const auto& [name, values] : attributes) {
      const auto a = p.targets[t].find(name);
      if (a == p.targets[t].end() || values == nullptr) continue;
      const AccessorRule rule = values == positions ? TargetPositionRule(quantized) : TargetNormalRule(quantized);
      if (!ElementTypeFits(m, a->second, rule, error)) return false;
      if (m.accessors[size_t(a->second)].count != vertices) {
        *error = Format("%s: morph target %zu has %zu %s values for %zu vertices", where.c_str(), t,
                        m.accessors[size_t(a->second)].count, name, vertices);
        return false;
      }
      if (!ReadFloats(m, a->second, rule, vertices, &displacement, error)) return false;
      for (size_t i = 0; i < displacement.size(); ++i) (*values)[i] += weights[t] * displacement[i];
    }
  }
  return true;
}

bool JointMatrices(const tinygltf::Model& m, int skin, NodeWorlds* worlds, std::vector<Matrix>* out,
                   std::string* error) {
  if (skin < 0 || size_t(skin) >= m.skins.size()) {
    *error = Format("skin %d does not exist", skin);
    return false;
  }
  const tinygltf::Skin& s = m.skins[size_t(skin)];
  std::vector<float> inverse;
  if (s.inverseBindMatrices >= 0) {
    const AccessorRule rule = InverseBindRule();
    if (!ElementTypeFits(m, s.inverseBindMatrices, rule, error)) return false;
    if (m.accessors[size_t(s.inverseBindMatrices)].count != s.joints.size()) {
      *error = Format("skin %d has %zu inverse bind matrices for %zu joints", skin,
                      m.accessors[size_t(s.inverseBindMatrices)].count, s.joints.size());
      return false;
    }
    if (!ReadFloats(m, s.inverseBindMatrices, rule, s.joints.size(), &inverse, error)) return false;
  }
  out->clear();
  for (size_t j = 0; j < s.joints.size(); ++j) {
    const int joint = s.joints[j];
    if (joint < 0 || size_t(joint) >= m.nodes.size()) {
      *error = Format("skin %d names joint node %d, which does not exist", skin, joint);
      return false;
    }
    Matrix world, bind = kIdentity;
    if (!worlds->Get(joint, &world, error)) return false;
    if (!inverse.empty()) std::copy_n(&inverse[16 * j], 16, bind.data());
    out->push_back(Multiply(bind, world));
    if (!AllFinite(out->back().data(), 16)) {
      *error = Format("skin %d places joint %zu beyond the float range", skin, j);
      return false;
    }
  }
  return true;
}

bool VertexSkin::Read(const tinygltf::Model& m, const tinygltf::Primitive& p, size_t jointCount, size_t vertexCount,
                      const std::string& where, std::string* error) {
  std::vector<std::vector<float>> joints, weights;
  for (size_t set = 0;; ++set) {
    const auto j = p.attributes.find("JOINTS_" + std::to_string(set));
    const auto w = p.attributes.find("WEIGHTS_" + std::to_string(set));
    if (j == p.attributes.end() && w == p.attributes.end()) break;
    if (j == p.attributes.end() || w == p.attributes.end()) {
      *error = Format("%s has %s_%zu without %s_%zu", where.c_str(), j == p.attributes.end() ? "WEIGHTS" : "JOINTS",
                      set, j == p.attributes.end() ? "JOINTS" : "WEIGHTS", set);
      return false;
    }
    for (const auto& [index, rule, values] :
         {std::tuple{j->second, JointsRule(), &joints}, std::tuple{w->second, WeightsRule(), &weights}}) {
      if (!ElementTypeFits(m, index, rule, error)) return false;
      if (m.accessors[size_t(index)].count != vertexCount) {
        *error = Format("%s has %zu %s_%zu values for %zu vertices", where.c_str(), m.accessors[size_t(index)].count,
                        rule.what, set, vertexCount);
        return false;
      }
      values->emplace_back();
      if (!ReadFloats(m, index, rule, vertexCount, &values->back(), error)) return false;
    }
  }
  if (joints.empty()) {
    *error = Format("%s is drawn by a skin but has no JOINTS_0 and WEIGHTS_0", where.c_str());
    return false;
  }
  perVertex_ = 4 * joints.size();
  influences_.assign(perVertex_ * vertexCount, Influence{0, 0});
  for (size_t v = 0; v < vertexCount; ++v) {
    Influence* influence = &influences_[perVertex_ * v];
    double sum = 0;
    for (size_t set = 0; set < joints.size(); ++set)
      for (size_t k = 0; k < 4; ++k) {
        const float joint = joints[set][4 * v + k], weight = weights[set][4 * v + k];
        if (joint >= float(jointCount)) {
          *error = Format("%s: vertex %zu names joint %.0f of a skin of %zu joints", where.c_str(), v, joint,
                          jointCount);
          return false;
        }
        if (!std::isfinite(weight) || weight < 0) {
          *error = Format("%s: vertex %zu has a joint weight that is negative or not a finite number", where.c_str(), v);
          return false;
        }
        influence[4 * set + k] = {static_cast<uint32_t>(joint), weight};
        sum += weight;
      }
    // Weights are meant to add up to 1; quantized ones miss by a little, and a vertex
    // with none at all follows its first joint.
    if (sum > 0) {
      for (size_t k = 0; k < perVertex_; ++k) influence[k].weight = static_cast<float>(influence[k].weight / sum);
    } else {
      influence[0].weight = 1;
    }
  }
  return true;
}

Matrix VertexSkin::Blend(const std::vector<Matrix>& joints, size_t vertex) const {
  Matrix out{};
  const Influence* influence = &influences_[perVertex_ * vertex];
  for (size_t k = 0; k < perVertex_; ++k) {
    if (influence[k].weight == 0) continue;
    const Matrix& j = joints[influence[k].joint];
    for (size_t e = 0; e < 16; ++e) out[e] += influence[k].weight * j[e];
  }
  return out;
}

bool NodeInstances::Read(const tinygltf::Model& m, int node, bool quantized, size_t maxCount, std::string* error) {
  const tinygltf::Node& n = m.nodes[size_t(node)];
  const auto ext = n.extensions.find(kInstancingExtension);
  count_ = 1;
  if (ext == n.extensions.end()) return true;
  const tinygltf::Value& attributes = ext->second.Get("attributes");
  if (!ext->second.IsObject() || !attributes.IsObject()) {
    *error = Format("node %d has %s without attributes", node, kInstancingExtension);
    return false;
  }
  const std::tuple<const char*, AccessorRule, std::vector<float>*> kinds[] = {
      {"TRANSLATION", InstanceTranslationRule(quantized), &translation_},
      {"ROTATION", InstanceRotationRule(), &rotation_},
      {"SCALE", InstanceScaleRule(quantized), &scale_}};
  bool any = false;
  for (const auto& [name, rule, values] : kinds) {
    values->clear();
    if (!attributes.Has(name)) continue;
    const tinygltf::Value& index = attributes.Get(name);
    if (!index.IsInt()) {
      *error = Format("node %d has %s %s that names no accessor", node, kInstancingExtension, name);
      return false;
    }
    const int accessor = index.Get<int>();
    if (!ElementTypeFits(m, accessor, rule, error)) return false;
    const size_t count = m.accessors[size_t(accessor)].count;
    if (any && count != count_) {
      *error = Format("node %d has %s attributes of %zu and %zu instances", node, kInstancingExtension, count_, count);
      return false;
    }
    if (count > maxCount) {
      *error = Format("node %d has %zu instances, more than its mesh can have within %zu vertices", node, count,
                      kMaxVertices);
      return false;
    }
    if (!ReadFloats(m, accessor, rule, count, values, error)) return false;
    count_ = count;
    any = true;
  }
  if (!any) {
    *error = Format("node %d has %s without attributes", node, kInstancingExtension);
    return false;
  }
  for (size_t i = 0; i < count_; ++i) {
    if (!AllFinite(Get(i).data(), 16)) {
      *error = Format("node %d: instance %zu has a transform that is not finite", node, i);
      return false;
    }
  }
  return true;
}

Matrix NodeInstances::Get(size_t i) const {
  const float one[3] = {1, 1, 1}, zero[3] = {0, 0, 0};
  MXQUATERNION q = {0, 0, 0, 1};
  if (!rotation_.empty()) {
    // Quantized rotations are unit length only to their precision.
    const float* r = &rotation_[4 * i];
    const double length = std::sqrt(double(r[0]) * r[0] + double(r[1]) * r[1] + double(r[2]) * r[2] + double(r[3]) * r[3]);
    if (length > 0) q = {float(r[0] / length), float(r[1] / length), float(r[2] / length), float(r[3] / length)};
  }
  return Compose(scale_.empty() ? one : &scale_[3 * i], q, translation_.empty() ? zero : &translation_[3 * i]);
}

}  // namespace rxmodel
