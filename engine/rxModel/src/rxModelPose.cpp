// The shape a mesh is drawn in: node transforms composed down the tree, morph targets at
// their weights, skins at their bind pose, instances.
#include "rxModelPose.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

namespace rxmodel {

namespace {

// A file's double becomes a float only when it fits one; converting a larger value is
// undefined.
bool ToFloat(double d, float* out) {
  // NaN and infinity fail isfinite, and a finite value too large for a float is refused: 1e39
  // gives false where 1e38 passes.
  if (!std::isfinite(d) || std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) return false;
  *out = static_cast<float>(d);
  return true;
}

// Finite inputs can still multiply into infinity, so composed and multiplied matrices are checked
// afterwards.
bool AllFinite(const float* f, size_t n) {
  return std::all_of(f, f + n, [](float v) { return std::isfinite(v); });
}

// Reads `size` numbers of a node property, or keeps *out when the property is absent.
bool Property(const std::vector<double>& values, size_t size, float* out) {
  // An empty vector means the file left the property out, so the caller's default (scale 1,
  // rotation identity, translation 0) stands.
  if (values.empty()) return true;
  // A wrong count is refused rather than read in part; for example, a rotation of three numbers
  // where four are needed.
  if (values.size() != size) return false;
  for (size_t i = 0; i < size; ++i)
    if (!ToFloat(values[i], &out[i])) return false;
  return true;
}

// A quaternion of four zeros turns nothing into nothing: it is no rotation, whatever
// formula would make of it.
bool IsZero(const float* q) { return q[0] == 0 && q[1] == 0 && q[2] == 0 && q[3] == 0; }

// Scale, then rotation (a unit quaternion), then translation.
Matrix Compose(const float* s, const MXQUATERNION& q, const float* t) {
  // With row vectors, v * S * R * T scales first, then rotates, then translates.
  Matrix scaling, rotation, translation;
  MXMatrixScaling(scaling.Mx(), s[0], s[1], s[2]);
  MXMatrixRotationQuaternion(rotation.Mx(), &q);
  MXMatrixTranslation(translation.Mx(), t[0], t[1], t[2]);
  return Multiply(Multiply(scaling, rotation), translation);
}

}  // namespace

// A glTF matrix is 16 column-major floats, which is exactly the row-major row-vector
// layout used here, so it is copied.
bool NodeTransform(const tinygltf::Node& n, int index, Matrix* out, std::string* error) {
  bool sound = false;
  // When a matrix is given it is used alone, and any scale, rotation or translation is ignored.
  if (!n.matrix.empty()) {
    sound = Property(n.matrix, 16, out->data());
  } else {
    float s[3] = {1, 1, 1}, t[3] = {0, 0, 0};
    // Quaternions are stored x, y, z, w, so the identity has w = 1 last.
    MXQUATERNION q = {0, 0, 0, 1};
    if (Property(n.scale, 3, s) && Property(n.rotation, 4, &q.x) && Property(n.translation, 3, t)) {
      if (IsZero(&q.x)) {
        *error = Format("node %d has a rotation of zero length, which is no rotation", index);
        return false;
      }
      *out = Compose(s, q, t);
      // A finite scale and translation can still compose into a matrix that overflows, so the
      // product is checked too.
      sound = AllFinite(out->data(), 16);
    }
  }
  // sound stays false when a property has the wrong count or holds a number that is not a float;
  // one message covers both cases.
  if (!sound) *error = Format("node %d has a malformed or non-finite transform", index);
  return sound;
}

NodeWorlds::NodeWorlds(const tinygltf::Model& m, std::vector<int> parent)
    : m_(m), parent_(std::move(parent)), world_(m.nodes.size()), known_(m.nodes.size(), 0) {}

bool NodeWorlds::Get(int node, Matrix* out, std::string* error) {
  // Climb to the first node whose world is known (or past a root), then come down.
  climb_.clear();
  // climb_ is a reused member and collects the node and its uncached ancestors; in a chain 0 <- 1
  // <- 2, a first Get(2) gathers [2, 1, 0], while a node already known gathers nothing and its
  // cached world is returned.
  for (int n = node; n != -1 && !known_[size_t(n)]; n = parent_[size_t(n)]) climb_.push_back(n);
  // Walking the chain from the top down means each parent's world is ready before its child needs
  // it.
  for (auto it = climb_.rbegin(); it != climb_.rend(); ++it) {
    const int n = *it;
    Matrix local;
    if (!NodeTransform(m_.nodes[size_t(n)], n, &local, error)) return false;
    const int p = parent_[size_t(n)];
    // local times the parent's world: with row vectors the node's own transform applies first.
    world_[size_t(n)] = p == -1 ? local : Multiply(local, world_[size_t(p)]);
    if (!AllFinite(world_[size_t(n)].data(), 16)) {
      *error = Format("node %d is placed beyond the float range", n);
      return false;
    }
    // A node is marked known only after its world passes the check, so a failure leaves it to be
    // computed, and refused, again.
    known_[size_t(n)] = 1;
  }
  *out = world_[size_t(node)];
  return true;
}

bool ReadMorphWeights(const std::vector<double>& values, const std::string& owner, MorphWeights* out,
                      std::string* error) {
  // The weights are refilled and moving is rebuilt, so nothing from an earlier call remains.
  out->weights.resize(values.size());
  out->moving.clear();
  for (size_t i = 0; i < values.size(); ++i) {
    if (!ToFloat(values[i], &out->weights[i])) {
      *error = Format("%s has morph weight %zu %s", owner.c_str(), i,
                      std::isfinite(values[i]) ? "out of the float range" : "that is not a finite number");
      return false;
    }
    // Zero weights are left out of moving: weights {0, 0.5, 0} give moving {1}, and targets 0 and
    // 2 are never read.
    if (out->weights[i] != 0) out->moving.push_back(static_cast<uint32_t>(i));
  }
  return true;
}

bool ApplyMorphTargets(const tinygltf::Model& m, const tinygltf::Primitive& p, const MorphWeights& weights,
                       bool quantized, const std::string& where, Work* work, std::vector<float>* positions,
                       std::vector<float>* normals, std::string* error) {
  // A primitive with no weights has no morphing to do.
  if (weights.weights.empty()) return true;
  if (weights.weights.size() != p.targets.size()) {
    *error = Format("%s has %zu morph targets for %zu weights", where.c_str(), p.targets.size(),
                    weights.weights.size());
    return false;
  }
  // Every target is dense to the reader, sparse or not: each one moving costs a pass over
  // the vertices, so targets times vertices is what is bounded, before any is read.
  const size_t vertices = positions->size() / 3;
  const std::pair<const char*, std::vector<float>*> attributes[] = {{"POSITION", positions}, {"NORMAL", normals}};
  uint64_t steps = 0;
  for (const uint32_t t : weights.moving) {
    // Each moving target costs one step even when it has neither attribute; 2 targets with
    // POSITION and NORMAL over 1000 vertices cost 2 + 4 x 1000 = 4002 steps.
    ++steps;
    for (const auto& [name, values] : attributes) {
      const auto a = p.targets[t].find(name);
      // A target that lacks the attribute, or a normals vector the caller did not pass, is skipped
      // in both the counting pass and the reading pass.
      if (a == p.targets[t].end() || values == nullptr) continue;
      const AccessorRule rule = values == positions ? TargetPositionRule(quantized) : TargetNormalRule(quantized);
      if (!ElementTypeFits(m, a->second, rule, error)) return false;
      // A target must have exactly as many values as the primitive has vertices, so the reads
      // below stay inside positions and normals.
      if (m.accessors[size_t(a->second)].count != vertices) {
        *error = Format("%s: morph target %u has %zu %s values for %zu vertices", where.c_str(), t,
                        m.accessors[size_t(a->second)].count, name, vertices);
        return false;
      }
      steps += vertices;
    }
  }
  // The whole cost is taken before any target is read, and the message lambda runs only when the
  // budget falls short.
  if (!work->Take(steps, error, [&] {
        return Format("%s moves its %zu vertices by %zu morph targets", where.c_str(), vertices,
                      weights.moving.size());
      }))
    return false;
  // One buffer is reused for every target read.
  std::vector<float> displacement;
  for (const uint32_t t : weights.moving) {
    for (const auto& [name, values] : attributes) {
      const auto a = p.targets[t].find(name);
      if (a == p.targets[t].end() || values == nullptr) continue;
      const bool position = values == positions;
      const AccessorRule rule = position ? TargetPositionRule(quantized) : TargetNormalRule(quantized);
      if (!ReadFloats(m, a->second, rule, vertices, &displacement, error)) return false;
      const float weight = weights.weights[t];
      for (size_t i = 0; i < vertices; ++i) {
        float* v = &(*values)[3 * i];
        const float* d = &displacement[3 * i];
        // A normal that is not finite is recomputed like any other unsound normal.
        if (position && !AllFinite(d, 3)) {
          *error = Format("%s: morph target %u moves vertex %zu by a number that is not finite", where.c_str(), t, i);
          return false;
        }
        // Each target's displacement is added to what earlier targets left, in the order of
        // moving.
        for (size_t c = 0; c < 3; ++c) v[c] += weight * d[c];
        if (position && !AllFinite(v, 3)) {
          *error = Format("%s: vertex %zu lies beyond the float range once morph target %u moves it", where.c_str(),
                          i, t);
          return false;
        }
      }
    }
  }
  return true;
}

bool JointMatrices(const tinygltf::Model& m, int skin, NodeWorlds* worlds, Work* work, std::vector<Matrix>* out,
                   std::string* error) {
  const tinygltf::Skin& s = m.skins[size_t(skin)];
  // Each joint costs a step, and another when inverse bind matrices are read: 50 joints with them
  // cost 100 steps.
  const uint64_t steps = uint64_t(s.joints.size()) * (s.inverseBindMatrices >= 0 ? 2 : 1);
  if (!work->Take(steps, error, [&] { return Format("skin %d places %zu joints", skin, s.joints.size()); }))
    return false;
  std::vector<float> inverse;
  // A negative index means there are none, and each joint's bind stays the identity.
  if (s.inverseBindMatrices >= 0) {
    const AccessorRule rule = InverseBindRule();
    if (!ElementTypeFits(m, s.inverseBindMatrices, rule, error)) return false;
    // The accessor must give exactly one matrix per joint, so inverse[16 * j] stays in range
    // below.
    if (m.accessors[size_t(s.inverseBindMatrices)].count != s.joints.size()) {
      *error = Format("skin %d has %zu inverse bind matrices for %zu joints", skin,
                      m.accessors[size_t(s.inverseBindMatrices)].count, s.joints.size());
      return false;
    }
    if (!ReadFloats(m, s.inverseBindMatrices, rule, s.joints.size(), &inverse, error)) return false;
  }
  out->clear();
  out->reserve(s.joints.size());
  for (size_t j = 0; j < s.joints.size(); ++j) {
    const int joint = s.joints[j];
    // The joint index is checked before NodeWorlds::Get, which indexes its arrays with it
    // unchecked.
    if (joint < 0 || size_t(joint) >= m.nodes.size()) {
      *error = Format("skin %d names joint node %d, which does not exist", skin, joint);
      return false;
    }
    Matrix world, bind = kIdentity;
    // Worlds are cached in NodeWorlds, so ancestors shared by several joints or skins are composed
    // once.
    if (!worlds->Get(joint, &world, error)) return false;
    if (!inverse.empty()) {
      std::copy_n(&inverse[16 * j], 16, bind.data());
      if (!AllFinite(bind.data(), 16)) {
        *error = Format("skin %d: the inverse bind matrix of joint %zu holds a number that is not finite", skin, j);
        return false;
      }
    }
    // bind times world: the inverse bind matrix applies first, then the joint's world transform.
    out->push_back(Multiply(bind, world));
    if (!AllFinite(out->back().data(), 16)) {
      *error = Format("skin %d places joint %zu beyond the float range", skin, j);
      return false;
    }
  }
  return true;
}

bool VertexSkin::Read(const tinygltf::Model& m, const tinygltf::Primitive& p, const std::vector<Matrix>& joints,
                      size_t vertexCount, const std::string& where, Work* work, std::string* error) {
  const auto asked = [&] {
    return Format("%s reads the joints and weights of its %zu vertices", where.c_str(), vertexCount);
  };
  std::vector<std::pair<int, int>> pairs;  // JOINTS_n, WEIGHTS_n
  // Sets are probed in order until both JOINTS_n and WEIGHTS_n are absent, so a set after a gap is
  // never seen.
  for (size_t set = 0;; ++set) {
    // Each probe costs a step, so the loop cannot run without bound.
    if (!work->Take(1, error, asked)) return false;
    const auto j = p.attributes.find("JOINTS_" + std::to_string(set));
    const auto w = p.attributes.find("WEIGHTS_" + std::to_string(set));
    if (j == p.attributes.end() && w == p.attributes.end()) break;
    // A set with only one of its two accessors is refused.
    if (j == p.attributes.end() || w == p.attributes.end()) {
      *error = Format("%s has %s_%zu without %s_%zu", where.c_str(), j == p.attributes.end() ? "WEIGHTS" : "JOINTS",
                      set, j == p.attributes.end() ? "JOINTS" : "WEIGHTS", set);
      return false;
    }
    for (const auto& [index, rule] : {std::pair{j->second, JointsRule()}, std::pair{w->second, WeightsRule()}}) {
      if (!ElementTypeFits(m, index, rule, error)) return false;
      if (m.accessors[size_t(index)].count != vertexCount) {
        *error = Format("%s has %zu %s_%zu values for %zu vertices", where.c_str(), m.accessors[size_t(index)].count,
                        rule.what, set, vertexCount);
        return false;
      }
    }
    pairs.emplace_back(j->second, w->second);
  }
  // With no set at all, set 0 is absent, and a skinned primitive has nothing to place its vertices
  // with.
  if (pairs.empty()) {
    *error = Format("%s is drawn by a skin but has no JOINTS_0 and WEIGHTS_0", where.c_str());
    return false;
  }
  // Each pair gives four joints and four weights per vertex: 1000 vertices with 2 pairs cost 8000
  // steps.
  if (!work->Take(4 * uint64_t(vertexCount) * pairs.size(), error, asked)) return false;
  std::vector<float> jointValues, weightValues;
  // Only one pair's values are held at a time; each call overwrites jointValues and weightValues.
  const auto readPair = [&](const std::pair<int, int>& pair) {
    return ReadFloats(m, pair.first, JointsRule(), vertexCount, &jointValues, error) &&
           ReadFloats(m, pair.second, WeightsRule(), vertexCount, &weightValues, error);
  };
  // Weights are meant to add up to 1; quantized ones miss by a little, and a vertex with
  // none at all follows its first joint.
  std::vector<double> sums(vertexCount, 0.0);
  // The first pass checks every joint index and weight and sums each vertex's weights over all
  // pairs, in double.
  for (const auto& pair : pairs) {
    if (!readPair(pair)) return false;
    for (size_t v = 0; v < vertexCount; ++v)
      for (size_t k = 0; k < 4; ++k) {
        const float joint = jointValues[4 * v + k], weight = weightValues[4 * v + k];
        // Joint indices are checked here so that the second pass can index joints without
        // checking.
        if (joint >= float(joints.size())) {
          *error = Format("%s: vertex %zu names joint %.0f of a skin of %zu joints", where.c_str(), v, joint,
                          joints.size());
          return false;
        }
        if (!std::isfinite(weight) || weight < 0) {
          *error = Format("%s: vertex %zu has a joint weight that is negative or not a finite number", where.c_str(), v);
          return false;
        }
        sums[v] += weight;
      }
  }
  // Each vertex's blend starts from Matrix{}, and weighted joint matrices are added to it.
  blended_.assign(vertexCount, Matrix{});
  for (size_t set = 0; set < pairs.size(); ++set) {
    // The pair is read again, since the first pass kept only its sums.
    if (!readPair(pairs[set])) return false;
    for (size_t v = 0; v < vertexCount; ++v)
      for (size_t k = 0; k < 4; ++k) {
        // Weights are divided by their sum: 0.5 and 0.3 (sum 0.8) become 0.625 and 0.375; a vertex
        // whose weights sum to 0 gives weight 1 to the first joint of set 0 and 0 to the rest.
        const float weight = sums[v] > 0 ? static_cast<float>(weightValues[4 * v + k] / sums[v])
                                         : (set == 0 && k == 0 ? 1.0f : 0.0f);
        // A zero weight adds nothing to the blend, so its joint is not looked up.
        if (weight == 0) continue;
        const Matrix& joint = joints[static_cast<uint32_t>(jointValues[4 * v + k])];
        for (size_t e = 0; e < 16; ++e) blended_[v][e] += weight * joint[e];
      }
  }
  return true;
}

bool NodeInstances::Find(const tinygltf::Model& m, int node, bool quantized, std::string* error) {
  const tinygltf::Node& n = m.nodes[size_t(node)];
  // The state is reset first, so a node without the extension reports one instance and no
  // attributes.
  attributes_.clear();
  count_ = 1;
  const auto ext = n.extensions.find(kInstancingExtension);
  if (ext == n.extensions.end()) return true;
  const tinygltf::Value& attributes = ext->second.Get("attributes");
  if (!ext->second.IsObject() || !attributes.IsObject()) {
    *error = Format("node %d has %s without attributes", node, kInstancingExtension);
    return false;
  }
  // Only the translation and scale rules depend on quantization; rotation has one rule either way.
  const std::tuple<const char*, AccessorRule, std::vector<float>*> kinds[] = {
      {"TRANSLATION", InstanceTranslationRule(quantized), &translation_},
      {"ROTATION", InstanceRotationRule(), &rotation_},
      {"SCALE", InstanceScaleRule(quantized), &scale_}};
  for (const auto& [name, rule, values] : kinds) {
    // Every vector is cleared, so an attribute this node lacks is left empty rather than holding
    // an earlier node's values.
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
    // The first attribute found sets count_, and each later one must match it: TRANSLATION of 10
    // with SCALE of 12 is refused.
    if (!attributes_.empty() && count != count_) {
      *error = Format("node %d has %s attributes of %zu and %zu instances", node, kInstancingExtension, count_, count);
      return false;
    }
    // values points into this object's own vectors, which Read later fills.
    attributes_.push_back({accessor, rule, values});
    count_ = count;
  }
  // An extension that names none of the three attributes is refused.
  if (attributes_.empty()) {
    *error = Format("node %d has %s without attributes", node, kInstancingExtension);
    return false;
  }
  return true;
}

bool NodeInstances::Read(const tinygltf::Model& m, int node, Work* work, std::string* error) {
  for (const Attribute& a : attributes_) {
    // Each attribute costs count_ steps, taken before it is read.
    if (!work->Take(count_, error, [&] { return Format("node %d reads %zu instance transforms", node, count_); }) ||
        !ReadFloats(m, a.accessor, a.rule, count_, a.values, error))
      return false;
  }
  for (size_t i = 0; i < count_; ++i) {
    if (!rotation_.empty()) {
      const float* r = &rotation_[4 * i];
      // A rotation that is zero or not finite is refused here, before Get divides by its length.
      if (!AllFinite(r, 4) || IsZero(r)) {
        *error = Format("node %d: instance %zu has a rotation %s", node, i,
                        IsZero(r) ? "of zero length, which is no rotation" : "that is not a finite number");
        return false;
      }
    }
    // Finite parts can still compose into a matrix that is not finite, so each instance's
    // transform is checked whole.
    if (!AllFinite(Get(i).data(), 16)) {
      *error = Format("node %d: instance %zu has a transform that is not finite", node, i);
      return false;
    }
  }
  return true;
}

Matrix NodeInstances::Get(size_t i) const {
  // An absent attribute gives its identity part: scale 1, no rotation, translation 0.
  const float one[3] = {1, 1, 1}, zero[3] = {0, 0, 0};
  MXQUATERNION q = {0, 0, 0, 1};
  if (!rotation_.empty()) {
    // Quantized rotations are unit length only to their precision.
    const float* r = &rotation_[4 * i];
    // The length is taken in double, and each component is divided by it: a quantized (0, 0, 0,
    // 0.99) becomes (0, 0, 0, 1).
    const double length = std::sqrt(double(r[0]) * r[0] + double(r[1]) * r[1] + double(r[2]) * r[2] + double(r[3]) * r[3]);
    q = {float(r[0] / length), float(r[1] / length), float(r[2] / length), float(r[3] / length)};
  }
  // i must be below Count(), and the vectors must already have been filled by Read.
  return Compose(scale_.empty() ? one : &scale_[3 * i], q, translation_.empty() ? zero : &translation_[3 * i]);
}

}  // namespace rxmodel
