// Compressed primitives (KHR_draco_mesh_compression): each stream is decoded, its counts
// checked against the primitive's accessors and the model limits, and its positions,
// normals, joints, weights and triangles written into new accessors of their own, of the
// component type and normalization the primitive's accessors declare (so quantized data
// reads as it would uncompressed), which the primitive then names; the conversion reads
// them as any other.
#include <draco/compression/decode.h>
#include <draco/compression/mesh/mesh_edgebreaker_decoder.h>
#include <draco/compression/mesh/mesh_sequential_decoder.h>
#include <draco/core/draco_types.h>
#include <draco/core/varint_decoding.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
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

// What a primitive's accessors let its stream hold. A stream of a few bytes can announce
// a billion triangles, which the decoder would allocate before reading any of them: its
// counts are checked against these as the decoder reaches them, the connectivity's before
// the connectivity is decoded, the attributes' declarations before their values are.
struct Allowed {
  size_t vertices;  // the POSITION accessor's count
  size_t faces;     // the indices accessor's count / 3; without one, at most kMaxTriangles
  bool facesExact;
  std::map<uint32_t, size_t> components;  // the attributes the primitive names: unique id, components (0: any up to 4)
  std::string refusal;                    // why the stream was stopped, empty while it fits
};

// Reads a count as the stream's version writes it.
bool ReadCount(draco::DecoderBuffer* buffer, bool varint, uint32_t* out) {
  return varint ? draco::DecodeVarint(out, buffer) : buffer->Decode(out);
}

// A mesh decoder of the library's own, stopped where a count exceeds what is allowed.
template <class Base>
class CheckedDecoder : public Base {
 public:
  explicit CheckedDecoder(Allowed* allowed) : allowed_(allowed) {}

 protected:
  bool DecodeConnectivity() override { return CountsFit() && Base::DecodeConnectivity(); }
  bool DecodeAllAttributes() override { return AttributesFit() && Base::DecodeAllAttributes(); }

 private:
  bool Refuse(std::string why) {
    allowed_->refusal = std::move(why);
    return false;
  }

  // The connectivity's counts, read from a copy of the stream at its start.
  bool CountsFit() {
    draco::DecoderBuffer peek = *this->buffer();
    const uint16_t version = this->bitstream_version();
    uint32_t faces = 0, vertices = 0;
    if constexpr (std::is_same_v<Base, draco::MeshSequentialDecoder>) {
      const bool varint = version >= DRACO_BITSTREAM_VERSION(2, 2);
      if (!ReadCount(&peek, varint, &faces) || !ReadCount(&peek, varint, &vertices))
        return Refuse("its connectivity's counts are cut short");
      if (vertices != allowed_->vertices)
        return Refuse(Format("its stream holds %u vertices, its POSITION accessor %zu", vertices, allowed_->vertices));
    } else {
      const bool varint = version >= DRACO_BITSTREAM_VERSION(2, 0);
      uint32_t added = 0, symbols = 0, splits = 0;
      uint8_t attributeData = 0;
      if ((version < DRACO_BITSTREAM_VERSION(2, 2) && !ReadCount(&peek, varint, &added)) ||
          !ReadCount(&peek, varint, &vertices) || !ReadCount(&peek, varint, &faces) || !peek.Decode(&attributeData) ||
          !ReadCount(&peek, varint, &symbols) || !ReadCount(&peek, varint, &splits))
        return Refuse("its connectivity's counts are cut short");
      // Every vertex of the connectivity lies on a triangle or is one the accessor counts;
      // each triangle but the first of each part is one symbol, and a split one of them.
      if (uint64_t(vertices) + added > std::max<uint64_t>(allowed_->vertices, 3 * uint64_t(faces)) ||
          symbols > faces || splits > symbols)
        return Refuse(Format("its stream's counts do not agree (%u vertices, %u triangles, %u symbols, %u splits) "
                             "with each other or with its POSITION accessor's %zu vertices",
                             vertices, faces, symbols, splits, allowed_->vertices));
    }
    if (allowed_->facesExact ? faces != allowed_->faces : faces > allowed_->faces)
      return Refuse(allowed_->facesExact
                        ? Format("its stream holds %u triangles, its indices accessor %zu", faces, allowed_->faces)
                        : Format("its stream holds %u triangles, more than %zu", faces, allowed_->faces));
    return true;
  }

  // The points and the declared attributes, before any value is decoded.
  bool AttributesFit() {
    const draco::PointCloud* cloud = this->point_cloud();
    if (cloud->num_points() != allowed_->vertices)
      return Refuse(Format("its stream holds %u vertices, its POSITION accessor %zu", cloud->num_points(),
                           allowed_->vertices));
    for (int32_t i = 0; i < cloud->num_attributes(); ++i) {
      const draco::PointAttribute& a = *cloud->attribute(i);
      const auto named = allowed_->components.find(a.unique_id());
      if (named == allowed_->components.end())
        return Refuse(Format("its stream holds attribute %u, which the primitive does not name", a.unique_id()));
      const size_t want = named->second;
      if (want == 0 ? a.num_components() > 4 : size_t(a.num_components()) != want)
        return Refuse(Format("its stream's attribute %u has %d components, its accessor %zu", a.unique_id(),
                             int(a.num_components()), want));
    }
    return true;
  }

  Allowed* allowed_;
};

// Decodes the stream into *mesh within what `allowed` lets it hold.
bool DecodeChecked(const unsigned char* data, size_t size, Allowed* allowed, draco::Mesh* mesh, std::string* why) {
  draco::DecoderBuffer stream;
  stream.Init(reinterpret_cast<const char*>(data), size);
  draco::DecoderBuffer peek = stream;
  draco::DracoHeader header{};
  if (!draco::PointCloudDecoder::DecodeHeader(&peek, &header).ok()) {
    *why = "corrupt compressed data: no Draco header";
    return false;
  }
  std::unique_ptr<draco::MeshDecoder> decoder;
  if (header.encoder_type != draco::TRIANGULAR_MESH) {
    *why = "its stream holds no triangle mesh";
    return false;
  }
  if (header.encoder_method == draco::MESH_SEQUENTIAL_ENCODING)
    decoder = std::make_unique<CheckedDecoder<draco::MeshSequentialDecoder>>(allowed);
  else if (header.encoder_method == draco::MESH_EDGEBREAKER_ENCODING)
    decoder = std::make_unique<CheckedDecoder<draco::MeshEdgebreakerDecoder>>(allowed);
  if (decoder == nullptr) {
    *why = Format("corrupt compressed data: unknown encoding method %u", unsigned(header.encoder_method));
    return false;
  }
  const draco::DecoderOptions options;
  const draco::Status status = decoder->Decode(options, &stream, mesh);
  if (!allowed->refusal.empty()) {
    *why = allowed->refusal;
    return false;
  }
  if (!status.ok()) {
    *why = "corrupt compressed data: " + status.error_msg_string();
    return false;
  }
  return true;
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
  const tinygltf::Value& ids = ext.Get("attributes");
  Allowed allowed{vertices, kMaxTriangles, false, {}, {}};
  if (p.indices >= 0) {
    if (size_t(p.indices) >= m->accessors.size() || m->accessors[size_t(p.indices)].count % 3 != 0 ||
        m->accessors[size_t(p.indices)].count / 3 > kMaxTriangles) {
      *error = Format("%s has an indices accessor of no whole number of triangles up to %zu", where.c_str(),
                      kMaxTriangles);
      return false;
    }
    allowed.faces = m->accessors[size_t(p.indices)].count / 3;
    allowed.facesExact = true;
  }
  for (const std::string& name : ids.Keys()) {
    const tinygltf::Value& id = ids.Get(name);
    if (!id.IsInt() || id.Get<int>() < 0) {
      *error = Format("%s names attribute %s by no unique id", where.c_str(), name.c_str());
      return false;
    }
    const auto accessor = p.attributes.find(name);
    allowed.components[static_cast<uint32_t>(id.Get<int>())] =
        accessor == p.attributes.end() || accessor->second < 0 || size_t(accessor->second) >= m->accessors.size()
            ? 0
            : size_t(tinygltf::GetNumComponentsInType(static_cast<uint32_t>(m->accessors[size_t(accessor->second)].type)));
  }
  // The attributes the conversion reads; others stay as they are.
  std::vector<std::pair<std::string, int>> read;
  // What the decoded data will take, charged before the stream is decoded: the triangles
  // the indices accessor holds, and each attribute read in its accessor's form (triangles
  // without an indices accessor are charged once decoded, at most kMaxTriangles of them).
  size_t bytes = allowed.facesExact ? 3 * allowed.faces * 4 : 0;
  for (const auto& [name, accessor] : p.attributes) {
    if (name != "POSITION" && name != "NORMAL" && name.rfind("JOINTS_", 0) != 0 && name.rfind("WEIGHTS_", 0) != 0)
      continue;
    if (!ids.Has(name) || !ids.Get(name).IsInt() || accessor < 0 || size_t(accessor) >= m->accessors.size()) {
      *error = Format("%s has no compressed %s attribute", where.c_str(), name.c_str());
      return false;
    }
    const tinygltf::Accessor& a = m->accessors[size_t(accessor)];
    bytes += vertices * size_t(tinygltf::GetNumComponentsInType(static_cast<uint32_t>(a.type))) *
             size_t(tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(a.componentType)));
    read.emplace_back(name, accessor);
  }
  if (bytes > *budget) {
    *error = where + " decodes to more bytes than the load may still read";
    return false;
  }
  *budget -= bytes;
  auto mesh = std::make_unique<draco::Mesh>();
  std::string why;
  if (!DecodeChecked(data, size, &allowed, mesh.get(), &why)) {
    *error = where + " does not decode (" + why + ")";
    return false;
  }
  const size_t points = mesh->num_points(), faces = mesh->num_faces();
  if (points != vertices) {
    *error = Format("%s decodes to %zu vertices, its POSITION accessor has %zu", where.c_str(), points, vertices);
    return false;
  }
  if (allowed.facesExact ? faces != allowed.faces : faces > allowed.faces) {
    *error = Format("%s decodes to %zu triangles, which its indices accessor does not hold", where.c_str(), faces);
    return false;
  }
  if (!allowed.facesExact) {
    if (3 * faces * 4 > *budget) {
      *error = where + " decodes to more bytes than the load may still read";
      return false;
    }
    *budget -= 3 * faces * 4;
  }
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
