// An instance written as glTF 2.0 with its buffer embedded: geometry, material colour,
// tags as nodes with their placements, tag matrices in the tag nodes' extras.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kivFileCheck.h"
#include "kivFileOut.h"
#include "rxModelFiles.h"
#include "rxModelGltf.h"
#include "rxModelText.h"
#include "rxVector3.h"

namespace rxmodel {

namespace {

using Vec3 = rxvector::Vec3<float>;

std::string FileStem(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool EndsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// glTF normals are unit vectors (to a few parts in a thousand, as the validator allows).
// Those that are keep their bits; others are scaled to unit length, and a zero one (a
// vertex that only degenerate triangles use) points along +z.
std::vector<float> UnitNormals(const std::vector<float>& normals) {
  std::vector<float> out = normals;
  for (size_t i = 0; i < out.size(); i += 3) {
    const Vec3 n = rxvector::At(&out[i]);
    if (std::fabs(rxvector::Length(n) - 1.0f) <= 1e-3f) continue;
    const Vec3 unit = rxvector::Normalized(n, Vec3{0, 0, 1});
    out[i] = unit.x;
    out[i + 1] = unit.y;
    out[i + 2] = unit.z;
  }
  return out;
}

// JSON text written as the JSON library's dump writes it (an indent of two, or none), value by
// value, so that no tree of the document is ever built: a tree's teardown needs memory, and
// a save must fail cleanly at any allocation. Callers give members in sorted order, the
// order saved files have always had.
class JsonText {
 public:
  explicit JsonText(bool pretty) : pretty_(pretty) {}

  JsonText& Open(char bracket) {
    Next();
    text_ += bracket;
    open_.push_back({bracket == '{' ? '}' : ']', true});
    return *this;
  }
  JsonText& Close() {
    const Level level = open_.back();
    open_.pop_back();
    if (!level.empty) NewLine();
    text_ += level.close;
    return *this;
  }
  JsonText& Key(const char* key) {
    Scalar(std::string(key));
    text_ += pretty_ ? ": " : ":";
    afterKey_ = true;
    return *this;
  }
  // Strings are escaped and numbers spelt by the JSON library itself.
  template <class T>
  JsonText& Scalar(const T& value) {
    Next();
    text_ += Json(value).dump();
    return *this;
  }
  template <class T>
  JsonText& Member(const char* key, const T& value) {
    return Key(key).Scalar(value);
  }
  template <class It>
  JsonText& Numbers(const char* key, It first, It last) {
    Key(key).Open('[');
    for (It it = first; it != last; ++it) Scalar(static_cast<double>(*it));
    return Close();
  }
  const std::string& Text() const { return text_; }

 private:
  struct Level {
    char close;
    bool empty;
  };
  void NewLine() {
    if (!pretty_) return;
    text_ += '\n';
    text_.append(2 * open_.size(), ' ');
  }
  // Before a value: nothing after a key, else the separator from the value before it.
  void Next() {
    if (afterKey_) {
      afterKey_ = false;
      return;
    }
    if (open_.empty()) return;
    if (!open_.back().empty) text_ += ',';
    open_.back().empty = false;
    NewLine();
  }

  bool pretty_;
  bool afterKey_ = false;
  std::vector<Level> open_;
  std::string text_;
};

std::string Base64(const std::vector<unsigned char>& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = uint32_t(bytes[i]) << 16;
    if (n > 1) group |= uint32_t(bytes[i + 1]) << 8;
    if (n > 2) group |= bytes[i + 2];
    for (size_t d = 0; d < 4; ++d) out += d <= n ? kDigits[(group >> (18 - 6 * d)) & 63] : '=';
  }
  return out;
}

void AppendBytes(std::vector<unsigned char>* buffer, const void* bytes, size_t size) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  buffer->insert(buffer->end(), p, p + size);
}

constexpr int kFloat = 5126, kUnsignedInt = 5125;              // glTF component types
constexpr int kArrayBuffer = 34962, kElementArrayBuffer = 34963;  // buffer view targets
constexpr int kPoints = 0, kTriangles = 4;                      // primitive modes

// The document: geometry in one buffer (positions, then normals and indices when there are
// triangles), the body as node 0 and a node per tag. A GLB's buffer is its BIN chunk, filled
// into *bin; a .gltf embeds it as a data URI.
std::string Document(const Instance& inst, const std::string& stem, bool glb, std::vector<unsigned char>* bin) {
  const Model& model = *inst.model;
  const bool mesh = model.VertexCount() > 0, triangles = !model.indices.empty();
  JsonText j(!glb);
  j.Open('{');
  std::vector<size_t> viewLengths;
  if (mesh) {
    const std::vector<float> normals = UnitNormals(model.normals);
    AppendBytes(bin, model.positions.data(), model.positions.size() * sizeof(float));
    viewLengths.push_back(bin->size());
    // Points are not lit: only triangles carry normals.
    if (triangles) {
      AppendBytes(bin, normals.data(), normals.size() * sizeof(float));
      viewLengths.push_back(normals.size() * sizeof(float));
      AppendBytes(bin, model.indices.data(), model.indices.size() * sizeof(uint32_t));
      viewLengths.push_back(model.indices.size() * sizeof(uint32_t));
    }
    j.Key("accessors").Open('[');
    j.Open('{').Member("bufferView", 0).Member("componentType", kFloat).Member("count", model.VertexCount());
    j.Numbers("max", model.boxMax.begin(), model.boxMax.end()).Numbers("min", model.boxMin.begin(), model.boxMin.end());
    j.Member("type", "VEC3").Close();
    if (triangles) {
      j.Open('{').Member("bufferView", 1).Member("componentType", kFloat).Member("count", model.VertexCount());
      j.Member("type", "VEC3").Close();
      j.Open('{').Member("bufferView", 2).Member("componentType", kUnsignedInt).Member("count", model.indices.size());
      j.Member("type", "SCALAR").Close();
    }
    j.Close();
  }
  j.Key("asset").Open('{').Member("generator", "actTower rxModel").Member("version", "2.0").Close();
  if (mesh) {
    j.Key("bufferViews").Open('[');
    size_t offset = 0;
    for (size_t v = 0; v < viewLengths.size(); ++v) {
      j.Open('{').Member("buffer", 0).Member("byteLength", viewLengths[v]);
      if (offset > 0) j.Member("byteOffset", offset);
      j.Member("target", v < 2 ? kArrayBuffer : kElementArrayBuffer).Close();
      offset += viewLengths[v];
    }
    j.Close();
    j.Key("buffers").Open('[').Open('{').Member("byteLength", bin->size());
    if (!stem.empty()) j.Member("name", stem);
    if (!glb) j.Member("uri", "data:application/octet-stream;base64," + Base64(*bin));
    j.Close().Close();
    j.Key("materials").Open('[').Open('{');
    if (!stem.empty()) j.Member("name", stem);
    j.Key("pbrMetallicRoughness").Open('{');
    if (model.color != std::array<float, 4>{1, 1, 1, 1})
      j.Numbers("baseColorFactor", model.color.begin(), model.color.end());
    j.Member("metallicFactor", 0.0).Member("roughnessFactor", 0.75).Close();
    j.Close().Close();
    j.Key("meshes").Open('[').Open('{');
    if (!stem.empty()) j.Member("name", stem);
    j.Key("primitives").Open('[').Open('{').Key("attributes").Open('{');
    if (triangles) j.Member("NORMAL", 1);
    j.Member("POSITION", 0).Close();
    if (triangles) j.Member("indices", 2);
    j.Member("material", 0).Member("mode", triangles ? kTriangles : kPoints).Close().Close();
    j.Close().Close();
  }
  j.Key("nodes").Open('[').Open('{');
  if (mesh) j.Member("mesh", 0);
  if (!stem.empty()) j.Member("name", stem);
  j.Close();
  for (size_t i = 0; i < inst.TagCount(); ++i) {
    const TagShape& tag = model.tags[i];
    const Matrix& matrix = inst.tags[i].matrix;
    j.Open('{');
    if (matrix != kIdentity)
      j.Key("extras").Open('{').Numbers(kTagMatrixKey, matrix.begin(), matrix.end()).Close();
    if (tag.placement != kIdentity) j.Numbers("matrix", tag.placement.begin(), tag.placement.end());
    if (!tag.name.empty()) j.Member("name", tag.name);
    j.Close();
  }
  j.Close();
  j.Member("scene", 0).Key("scenes").Open('[').Open('{').Key("nodes").Open('[');
  for (size_t i = 0; i <= inst.TagCount(); ++i) j.Scalar(i);
  j.Close().Close().Close();
  j.Close();
  return j.Text();
}

// A binary glTF: the header, the JSON chunk padded with blanks and the BIN chunk, if any,
// padded with zeros, each to four bytes.
std::string Glb(const std::string& json, const std::vector<unsigned char>& bin) {
  const auto padded = [](size_t n) { return (n + 3) / 4 * 4; };
  const size_t length = 12 + 8 + padded(json.size()) + (bin.empty() ? 0 : 8 + padded(bin.size()));
  std::string out;
  out.reserve(length);
  const auto word = [&out](uint32_t w) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((w >> (8 * i)) & 0xff);
  };
  out += "glTF";
  word(2);
  word(static_cast<uint32_t>(length));
  word(static_cast<uint32_t>(padded(json.size())));
  word(0x4E4F534A);  // "JSON"
  out += json;
  out.append(padded(json.size()) - json.size(), ' ');
  if (!bin.empty()) {
    word(static_cast<uint32_t>(padded(bin.size())));
    word(0x004E4942);  // "BIN\0"
    out.append(reinterpret_cast<const char*>(bin.data()), bin.size());
    out.append(padded(bin.size()) - bin.size(), '\0');
  }
  return out;
}

}  // namespace

bool SaveGltf(const Instance& inst, const std::string& path, std::string* error) {
  // Whatever holds the name now is replaced only if it is a regular file.
  if (!kivFile_CheckKind(path, kivFileKinds::Regular, error)) return false;
  const bool glb = EndsWith(path, ".glb");
  std::vector<unsigned char> bin;
  const std::string json = Document(inst, FileStem(path), glb, &bin);
  const std::string bytes = glb ? Glb(json, bin) : json + '\n';

  // Through the platform's writer: a new file beside the target, renamed over it when
  // complete, so that a reader never sees half a model; a link at the name is replaced,
  // never followed.
  kivFileOut* out = kivFileOut_OpenName(path.c_str());
  const bool written = out != nullptr && kivFileOut_Write(out, bytes.data(), bytes.size());
  if (!(written ? kivFileOut_Close(out) : (kivFileOut_Abort(out), false))) {
    *error = Format("cannot write '%s': %s", path.c_str(), kivFileOut_OpenReason(errno));
    return false;
  }
  return true;
}

}  // namespace rxmodel
