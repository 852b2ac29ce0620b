// Compressed primitives (KHR_draco_mesh_compression): each stream is decoded, its counts
// checked against the primitive's accessors and the model limits, and its positions,
// normals, joints, weights and triangles written into new accessors of their own, of the
// component type and normalization the primitive's accessors declare (so quantized data
// reads as it would uncompressed), which the primitive then names; the conversion reads
// them as any other.
#include <draco/compression/decode.h>
#include <draco/core/draco_types.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <memory>
#include <utility>
#include <vector>

#include "rxModelGltf.h"
#include "rxModelText.h"

namespace rxmodel {

namespace {

// Where the error messages of one primitive come from.
std::string Where(size_t mesh, size_t primitive) {
  return Format("%s: mesh %zu primitive %zu", kDracoExtension, mesh, primitive);
}

// The attribute's values are read only where the decoder's own buffer holds them.
bool AttributeSound(const draco::PointAttribute& a, size_t components, size_t points) {
  if (a.num_components() != components || a.buffer() == nullptr || a.byte_offset() < 0) return false;
  const int64_t element = int64_t(draco::DataTypeLength(a.data_type())) * int64_t(components);
  if (element <= 0 || a.byte_stride() < element) return false;
  const uint64_t entries = a.size();
  if (entries == 0 || entries > uint64_t(1) << 40 ||
      uint64_t(a.byte_offset()) + (entries - 1) * uint64_t(a.byte_stride()) + uint64_t(element) >
          a.buffer()->data_size())
    return false;
  if (!a.is_mapping_identity() && a.indices_map_size() < points) return false;
  return a.is_mapping_identity() ? entries >= points : true;
}

// One decoded value as the accessor's component type T stores it. Integers decode as the
// integers they are; a float stream under an integer accessor is quantized as the
// accessor's normalization says.
template <class T>
bool ComponentsAs(const draco::PointAttribute& a, draco::AttributeValueIndex at, size_t components, bool normalized,
                  T* out) {
  const bool floatStream = a.data_type() == draco::DT_FLOAT32 || a.data_type() == draco::DT_FLOAT64;
  if (!std::is_integral_v<T> || !floatStream) return a.ConvertValue<T>(at, static_cast<int8_t>(components), out);
  double values[4];
  if (!a.ConvertValue<double>(at, static_cast<int8_t>(components), values)) return false;
  for (size_t c = 0; c < components; ++c) {
    const double lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
    const double v = normalized ? std::round(values[c] * hi) : std::round(values[c]);
    if (!(v >= lo && v <= hi)) return false;
    out[c] = static_cast<T>(v);
  }
  return true;
}

// The attribute's values for every point, in the accessor's component type.
template <class T>
bool DecodeAttribute(const draco::PointAttribute& a, size_t points, size_t components, bool normalized,
                     std::vector<unsigned char>* raw) {
  raw->resize(points * components * sizeof(T));
  T value[4];
  for (size_t i = 0; i < points; ++i) {
    const draco::AttributeValueIndex at = a.mapped_index(draco::PointIndex(static_cast<uint32_t>(i)));
    if (at.value() >= a.size() || !ComponentsAs(a, at, components, normalized, value)) return false;
    std::memcpy(raw->data() + i * components * sizeof(T), value, components * sizeof(T));
  }
  return true;
}

bool DecodeAttribute(const draco::PointAttribute& a, const tinygltf::Accessor& accessor, size_t points,
                     std::vector<unsigned char>* raw) {
  const size_t components = size_t(tinygltf::GetNumComponentsInType(static_cast<uint32_t>(accessor.type)));
  switch (accessor.componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
      return DecodeAttribute<int8_t>(a, points, components, accessor.normalized, raw);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
      return DecodeAttribute<uint8_t>(a, points, components, accessor.normalized, raw);
    case TINYGLTF_COMPONENT_TYPE_SHORT:
      return DecodeAttribute<int16_t>(a, points, components, accessor.normalized, raw);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
      return DecodeAttribute<uint16_t>(a, points, components, accessor.normalized, raw);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
      return DecodeAttribute<uint32_t>(a, points, components, accessor.normalized, raw);
    default:
      return DecodeAttribute<float>(a, points, components, accessor.normalized, raw);
  }
}

// Appends `bytes` as a buffer with one view and an accessor of `count` elements like
// `like` (its element type and normalization), without sparse values, and returns the
// accessor's index.
int AppendAccessor(tinygltf::Model* m, const tinygltf::Accessor& like, size_t count,
                   std::vector<unsigned char>&& bytes) {
  tinygltf::Buffer buffer;
  buffer.data = std::move(bytes);
  tinygltf::BufferView view;
  view.buffer = static_cast<int>(m->buffers.size());
  view.byteLength = buffer.data.size();
  m->buffers.push_back(std::move(buffer));
  tinygltf::Accessor accessor = like;
  accessor.bufferView = static_cast<int>(m->bufferViews.size());
  accessor.byteOffset = 0;
  accessor.count = count;
  accessor.sparse.isSparse = false;
  m->bufferViews.push_back(std::move(view));
  m->accessors.push_back(std::move(accessor));
  return static_cast<int>(m->accessors.size() - 1);
}

// The primitive's accessors are held to the rules the conversion holds uncompressed ones
// to, by their own indices, before the decoded ones replace them. Sparse values would
// have to be applied over the decoded data; they are refused rather than lost.
bool AccessorsFit(const tinygltf::Model& m, const tinygltf::Primitive& p, const std::string& where,
                  std::string* error) {
  const bool quantized = Quantized(m);
  std::vector<std::pair<int, AccessorRule>> checked;
  for (const auto& [name, index] : p.attributes) {
    if (name == "POSITION") checked.emplace_back(index, PositionRule(quantized));
    if (name == "NORMAL") checked.emplace_back(index, NormalRule(quantized));
    if (name.rfind("JOINTS_", 0) == 0) checked.emplace_back(index, JointsRule());
    if (name.rfind("WEIGHTS_", 0) == 0) checked.emplace_back(index, WeightsRule());
  }
  if (p.indices >= 0) checked.emplace_back(p.indices, IndicesRule());
  for (const auto& [index, rule] : checked) {
    if (!ElementTypeFits(m, index, rule, error)) {
      *error = where + ": " + *error;
      return false;
    }
    if (m.accessors[size_t(index)].sparse.isSparse) {
      *error = Format("%s: %s accessor %d is sparse; sparse values over compressed data are not supported",
                      where.c_str(), rule.what, index);
      return false;
    }
  }
  return true;
}

bool DecodePrimitive(tinygltf::Model* m, size_t meshIndex, size_t primitiveIndex, size_t* budget,
                     std::string* error) {
  tinygltf::Primitive& p = m->meshes[meshIndex].primitives[primitiveIndex];
  const std::string where = Where(meshIndex, primitiveIndex);
  const tinygltf::Value& ext = p.extensions.at(kDracoExtension);
  if (!ext.IsObject() || !ext.Has("bufferView") || !ext.Get("bufferView").IsInt() || !ext.Has("attributes") ||
      !ext.Get("attributes").IsObject()) {
    *error = where + " has no buffer view or attribute table";
    return false;
  }
  const auto position = p.attributes.find("POSITION");
  if (position == p.attributes.end() || position->second < 0 || size_t(position->second) >= m->accessors.size()) {
    *error = where + " has no POSITION accessor";
    return false;
  }
  if (!AccessorsFit(*m, p, where, error)) return false;
  const size_t vertices = m->accessors[size_t(position->second)].count;
  if (vertices > kMaxVertices) {
    *error = Format("%s has %zu vertices, more than %zu", where.c_str(), vertices, kMaxVertices);
    return false;
  }
  const unsigned char* data = nullptr;
  size_t size = 0;
  if (!ViewBytes(*m, ext.Get("bufferView").Get<int>(), &data, &size, error)) {
    *error = where + ": " + *error;
    return false;
  }
  draco::DecoderBuffer stream;
  stream.Init(reinterpret_cast<const char*>(data), size);
  draco::Decoder decoder;
  auto decoded = decoder.DecodeMeshFromBuffer(&stream);
  if (!decoded.ok() || decoded.value() == nullptr) {
    *error = where + " does not decode (corrupt compressed data" +
             (decoded.ok() ? std::string(")") : ": " + decoded.status().error_msg_string() + ")");
    return false;
  }
  const std::unique_ptr<draco::Mesh> mesh = std::move(decoded).value();
  const size_t points = mesh->num_points(), faces = mesh->num_faces();
  if (points != vertices) {
    *error = Format("%s decodes to %zu vertices, its POSITION accessor has %zu", where.c_str(), points, vertices);
    return false;
  }
  if (faces > kMaxTriangles) {
    *error = Format("%s decodes to %zu triangles, more than %zu", where.c_str(), faces, kMaxTriangles);
    return false;
  }
  if (p.indices >= 0 && (size_t(p.indices) >= m->accessors.size() || m->accessors[size_t(p.indices)].count != 3 * faces)) {
    *error = Format("%s decodes to %zu triangles, which its indices accessor does not hold", where.c_str(), faces);
    return false;
  }
  const tinygltf::Value& ids = ext.Get("attributes");
  // The attributes the conversion reads; others stay as they are.
  std::vector<std::pair<std::string, int>> read;
  size_t bytes = 3 * faces * 4;
  for (const auto& [name, accessor] : p.attributes) {
    if (name != "POSITION" && name != "NORMAL" && name.rfind("JOINTS_", 0) != 0 && name.rfind("WEIGHTS_", 0) != 0)
      continue;
    if (!ids.Has(name) || !ids.Get(name).IsInt() || accessor < 0 || size_t(accessor) >= m->accessors.size()) {
      *error = Format("%s has no compressed %s attribute", where.c_str(), name.c_str());
      return false;
    }
    const tinygltf::Accessor& a = m->accessors[size_t(accessor)];
    bytes += points * size_t(tinygltf::GetNumComponentsInType(static_cast<uint32_t>(a.type))) *
             size_t(tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(a.componentType)));
    read.emplace_back(name, accessor);
  }
  if (bytes > *budget) {
    *error = where + " decodes to more bytes than the load may still read";
    return false;
  }
  *budget -= bytes;
  for (const auto& [name, accessor] : read) {
    const tinygltf::Accessor like = m->accessors[size_t(accessor)];
    const size_t components = size_t(tinygltf::GetNumComponentsInType(static_cast<uint32_t>(like.type)));
    const draco::PointAttribute* a = mesh->GetAttributeByUniqueId(static_cast<uint32_t>(ids.Get(name).Get<int>()));
    if (a == nullptr || !AttributeSound(*a, components, points)) {
      *error = Format("%s has no sound %zu-component %s attribute in its compressed data", where.c_str(), components,
                      name.c_str());
      return false;
    }
    std::vector<unsigned char> raw;
    if (!DecodeAttribute(*a, like, points, &raw)) {
      *error = Format("%s: %s does not fit its accessor's component type", where.c_str(), name.c_str());
      return false;
    }
    p.attributes[name] = AppendAccessor(m, like, points, std::move(raw));
  }
  std::vector<uint32_t> indices(3 * faces);
  for (size_t f = 0; f < faces; ++f) {
    const draco::Mesh::Face& face = mesh->face(draco::FaceIndex(static_cast<uint32_t>(f)));
    for (size_t k = 0; k < 3; ++k) {
      if (face[k].value() >= points) {
        *error = Format("%s: triangle %zu names vertex %u of %zu", where.c_str(), f, face[k].value(), points);
        return false;
      }
      indices[3 * f + k] = face[k].value();
    }
  }
  std::vector<unsigned char> raw(indices.size() * sizeof(uint32_t));
  std::memcpy(raw.data(), indices.data(), raw.size());
  tinygltf::Accessor like;
  like.type = TINYGLTF_TYPE_SCALAR;
  like.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
  p.indices = AppendAccessor(m, like, 3 * faces, std::move(raw));
  p.mode = TINYGLTF_MODE_TRIANGLES;  // the decoder yields a triangle list whatever the mode said
  return true;
}

}  // namespace

bool DecodeDraco(tinygltf::Model* m, size_t* budget, std::string* error) {
  for (size_t i = 0; i < m->meshes.size(); ++i) {
    for (size_t j = 0; j < m->meshes[i].primitives.size(); ++j) {
      const tinygltf::Primitive& p = m->meshes[i].primitives[j];
      const int mode = p.mode == -1 ? TINYGLTF_MODE_TRIANGLES : p.mode;
      // Points and lines are left out later, and unknown modes refused: neither is decoded.
      if (p.extensions.count(kDracoExtension) == 0 || mode < TINYGLTF_MODE_TRIANGLES ||
          mode > TINYGLTF_MODE_TRIANGLE_FAN)
        continue;
      if (!DecodePrimitive(m, i, j, budget, error)) return false;
    }
  }
  return true;
}

}  // namespace rxmodel
