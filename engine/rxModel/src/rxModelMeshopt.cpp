// Compressed buffer views (EXT_meshopt_compression and its KHR twin): each is decoded
// into a buffer of its own after its parameters and its source bytes are checked, so that
// the accessors read it as any other view.
#include <meshoptimizer.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "rxModelGltf.h"
#include "rxModelText.h"

namespace rxmodel {

namespace {

// A whole non-negative number of the extension object, or `fallback` when absent.
bool Number(const tinygltf::Value& ext, const char* key, uint64_t fallback, uint64_t* out) {
  // Only an absent key takes the fallback. "buffer" is required to be present by the caller, so
  // its fallback never applies.
  if (!ext.Has(key)) {
    *out = fallback;
    return true;
  }
  const tinygltf::Value& v = ext.Get(key);
  if (!v.IsNumber()) return false;
  const double d = v.GetNumberAsDouble();
  // NaN fails both comparisons and is refused. The bound keeps the value where a double holds
  // every whole number exactly. Fractions such as 4.5 are refused.
  if (!(d >= 0 && d < 9007199254740992.0) || d != std::floor(d)) return false;
  *out = static_cast<uint64_t>(d);
  return true;
}

std::string Text(const tinygltf::Value& ext, const char* key, const char* fallback) {
  if (!ext.Has(key)) return fallback;
  const tinygltf::Value& v = ext.Get(key);
  // A non-string value becomes a text that matches no mode or filter, so CheckStream refuses it by
  // name.
  return v.IsString() ? v.Get<std::string>() : std::string("(not a string)");
}

struct Stream {
  const char* extension;
  uint64_t buffer, offset, length, stride, count;
  std::string mode, filter;
};

// The stream's parameters as the extension allows them, so that the decoders' own
// preconditions always hold.
bool CheckStream(const Stream& s, int view, std::string* error) {
  const auto refuse = [&](const char* why) {
    *error = Format("%s: buffer view %d %s", s.extension, view, why);
    return false;
  };
  // These bounds keep the decoders' preconditions: a vertex stride a multiple of 4 up to 256, an
  // index size of 2 or 4, and whole triangles.
  if (s.count == 0 || s.stride == 0) return refuse("has no elements");
  if (s.mode == "ATTRIBUTES") {
    if (s.stride % 4 != 0 || s.stride > 256) return refuse("has a vertex stride that is not a multiple of 4 up to 256");
  } else if (s.mode == "TRIANGLES" || s.mode == "INDICES") {
    if (s.stride != 2 && s.stride != 4) return refuse("has an index size other than 2 or 4 bytes");
    if (s.mode == "TRIANGLES" && s.count % 3 != 0) return refuse("has a triangle index count that is not a multiple of 3");
    if (s.filter != "NONE") return refuse("filters indices");
  } else {
    // An absent mode arrives here as an empty text and is refused as unknown.
    return refuse(Format("has an unknown mode '%s'", s.mode.c_str()).c_str());
  }
  // An attribute stream may still carry OCTAHEDRAL, QUATERNION or EXPONENTIAL; each is held to the
  // element sizes it accepts.
  if (s.filter == "OCTAHEDRAL") {
    if (s.stride != 4 && s.stride != 8) return refuse("has an octahedral filter on elements of neither 4 nor 8 bytes");
  } else if (s.filter == "QUATERNION") {
    if (s.stride != 8) return refuse("has a quaternion filter on elements of other than 8 bytes");
  } else if (s.filter != "NONE" && s.filter != "EXPONENTIAL") {
    return refuse(Format("has an unknown filter '%s'", s.filter.c_str()).c_str());
  }
  return true;
}

// out must already hold count × stride bytes; the caller sizes it. The last branch is the INDICES
// mode, the only one CheckStream leaves.
bool Decode(const Stream& s, const unsigned char* source, std::vector<unsigned char>* out) {
  const size_t count = size_t(s.count), stride = size_t(s.stride);
  int result = -1;
  if (s.mode == "ATTRIBUTES")
    result = meshopt_decodeVertexBuffer(out->data(), count, stride, source, size_t(s.length));
  else if (s.mode == "TRIANGLES")
    result = meshopt_decodeIndexBuffer(out->data(), count, stride, source, size_t(s.length));
  else
    result = meshopt_decodeIndexSequence(out->data(), count, stride, source, size_t(s.length));
  // Filters run in place, and only over data that decoded successfully.
  if (result != 0) return false;
  if (s.filter == "OCTAHEDRAL")
    meshopt_decodeFilterOct(out->data(), count, stride);
  else if (s.filter == "QUATERNION")
    meshopt_decodeFilterQuat(out->data(), count, stride);
  else if (s.filter == "EXPONENTIAL")
    meshopt_decodeFilterExp(out->data(), count, stride);
  return true;
}

// How far into each buffer view the accessors read (their sparse indices and values
// too): what a compressed view's decoded bytes are checked against before it is decoded.
std::vector<uint64_t> ReadExtents(const tinygltf::Model& m) {
  std::vector<uint64_t> extents(m.bufferViews.size(), 0);
  // Negative or out-of-range view numbers are ignored; an extent of 0 means no accessor reads the
  // view.
  const auto reach = [&](int view, uint64_t end) {
    if (view >= 0 && size_t(view) < extents.size()) extents[size_t(view)] = std::max(extents[size_t(view)], end);
  };
  for (const tinygltf::Accessor& a : m.accessors) {
    const int components = tinygltf::GetNumComponentsInType(static_cast<uint32_t>(a.type));
    const int size = tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(a.componentType));
    // Unknown types or component types give no extent.
    if (components <= 0 || size <= 0) continue;
    const uint64_t element = uint64_t(components) * uint64_t(size);
    if (a.bufferView >= 0 && size_t(a.bufferView) < m.bufferViews.size() && a.count > 0) {
      const size_t declared = m.bufferViews[size_t(a.bufferView)].byteStride;
      // A stride of 0 means tightly packed. For a float VEC3 (12 bytes) with count 100 at offset
      // 0, the extent is 99 × 12 + 12 = 1200; with stride 16 it is 99 × 16 + 12 = 1596.
      const uint64_t stride = declared != 0 ? declared : element;
      reach(a.bufferView, uint64_t(a.byteOffset) + (uint64_t(a.count) - 1) * stride + element);
    }
    if (a.sparse.isSparse && a.sparse.count > 0) {
      const int indexSize = tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(a.sparse.indices.componentType));
      const uint64_t count = uint64_t(a.sparse.count);
      // An unknown index component size counts as 0 bytes.
      reach(a.sparse.indices.bufferView, uint64_t(a.sparse.indices.byteOffset) + count * uint64_t(std::max(indexSize, 0)));
      reach(a.sparse.values.bufferView, uint64_t(a.sparse.values.byteOffset) + count * element);
    }
  }
  return extents;
}

}  // namespace

bool DecodeMeshopt(tinygltf::Model* m, size_t* budget, std::string* error) {
  const std::vector<uint64_t> extents = ReadExtents(*m);
  for (size_t v = 0; v < m->bufferViews.size(); ++v) {
    tinygltf::BufferView& view = m->bufferViews[v];
    // When both extensions are present, the EXT one is used.
    const char* name = view.extensions.count(kMeshoptExtension) != 0      ? kMeshoptExtension
                       : view.extensions.count(kMeshoptKhrExtension) != 0 ? kMeshoptKhrExtension
                                                                          : nullptr;
    if (name == nullptr) continue;
    const int index = static_cast<int>(v);
    const tinygltf::Value& ext = view.extensions.at(name);
    Stream s{name, 0, 0, 0, 0, 0, Text(ext, "mode", ""), Text(ext, "filter", "NONE")};
    // Every parameter except buffer defaults to 0, and CheckStream then refuses a missing count or
    // stride. A non-object extension is malformed.
    if (!ext.IsObject() || !ext.Has("buffer") || !Number(ext, "buffer", 0, &s.buffer) ||
        !Number(ext, "byteOffset", 0, &s.offset) || !Number(ext, "byteLength", 0, &s.length) ||
        !Number(ext, "byteStride", 0, &s.stride) || !Number(ext, "count", 0, &s.count)) {
      *error = Format("%s: buffer view %d has malformed compression parameters", name, index);
      return false;
    }
    if (!CheckStream(s, index, error)) return false;
    if (s.buffer >= m->buffers.size()) {
      *error = Format("%s: buffer view %d names buffer %llu, which does not exist", name, index,
                      static_cast<unsigned long long>(s.buffer));
      return false;
    }
    const std::vector<unsigned char>& source = m->buffers[size_t(s.buffer)].data;
    // The offset is compared first, so that size() − offset cannot wrap around.
    if (s.offset > source.size() || s.length > source.size() - s.offset) {
      *error = Format("%s: buffer view %d reads compressed data past the end of buffer %llu (%zu bytes)", name,
                      index, static_cast<unsigned long long>(s.buffer), source.size());
      return false;
    }
    // count and stride are below 2^53 and 257: their product cannot overflow 64 bits.
    const uint64_t decoded = s.count * s.stride;
    // A view no accessor reads is not decoded; one whose decoded bytes would reach further
    // than its accessors read (past a last element's padding) is refused before it is: a
    // few compressed bytes can announce hundreds of megabytes.
    if (extents[v] == 0) continue;
    // The slack of one stride admits the last element's padding. With count 100 and stride 16
    // against an extent of 1596, the 1600 decoded bytes pass.
    if (decoded > extents[v] + s.stride) {
      *error = Format("%s: buffer view %d decodes to %llu bytes, its accessors read %llu", name, index,
                      static_cast<unsigned long long>(decoded), static_cast<unsigned long long>(extents[v]));
      return false;
    }
    if (decoded > *budget) {
      *error = Format("%s: buffer view %d decodes to %llu bytes, more than the load may still read", name, index,
                      static_cast<unsigned long long>(decoded));
      return false;
    }
    // The accessors are later checked against the view's declared length, so that length must lie
    // within the bytes that decoding produces.
    if (view.byteLength > decoded) {
      *error = Format("%s: buffer view %d is %zu bytes long, its compressed data gives only %llu", name, index,
                      view.byteLength, static_cast<unsigned long long>(decoded));
      return false;
    }
    tinygltf::Buffer buffer;
    // Decode writes straight into this storage, so it is sized first.
    buffer.data.resize(size_t(decoded));
    if (!Decode(s, source.data() + s.offset, &buffer.data)) {
      *error = Format("%s: buffer view %d does not decode (corrupt compressed data)", name, index);
      return false;
    }
    *budget -= size_t(decoded);
    m->buffers.push_back(std::move(buffer));
    // The new buffer is appended, so no other view's buffer number moves, and the extents computed
    // before the loop still hold. The byte stride is kept as declared.
    view.buffer = static_cast<int>(m->buffers.size() - 1);
    view.byteOffset = 0;
  }
  return true;
}

}  // namespace rxmodel
