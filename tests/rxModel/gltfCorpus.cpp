// gltfcorpus: writes the model library's corpus of small glTF files, one feature each,
// and what loading each must give, worked out here from the inputs alone.
//
//   gltfcorpus <folder>
//
// <folder>/valid/    files every glTF reader must load (and the validator passes);
// <folder>/hostile/  files the library must refuse, each for one reason;
// <folder>/expected.json  per valid file: vertex and triangle counts, box, colour, the
//                    normal every vertex must have when it is known, whether primitives
//                    were left out; per hostile file: a part of the refusal message.
//
// The documents are written as JSON directly (the glTF writer at hand cannot write
// sparse accessors). The committed corpus is this program's output, byte for byte.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using Vec = std::array<float, 3>;

constexpr int kByte = 5120, kUByte = 5121, kShort = 5122, kUShort = 5123, kUInt = 5125, kFloat = 5126;
constexpr int kArrayBuffer = 34962, kElementArrayBuffer = 34963;

template <class T>
std::string Bytes(const std::vector<T>& values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

std::string Base64(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t chunk = 0;
    for (size_t k = 0; k < 3; ++k) chunk = chunk << 8 | (k < n ? uint8_t(bytes[i + k]) : 0u);
    for (size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[(chunk >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

std::vector<float> Flat(const std::vector<Vec>& points) {
  std::vector<float> out;
  for (const Vec& p : points) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One glTF document under construction, with its one buffer.
class Doc {
 public:
  Doc() {
    j = {{"asset", {{"version", "2.0"}, {"generator", "actTower gltfcorpus"}}}};
    j["scene"] = 0;
    j["scenes"] = json::array({{{"nodes", json::array()}}});
  }

  // A buffer view over `bytes`, placed on a 4-byte boundary.
  int View(const std::string& bytes, int target = 0, int stride = 0) {
    while (bin.size() % 4 != 0) bin += '\0';
    json v = {{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", bytes.size()}};
    if (target != 0) v["target"] = target;
    if (stride != 0) v["byteStride"] = stride;
    bin += bytes;
    j["bufferViews"].push_back(v);
    return int(j["bufferViews"].size()) - 1;
  }

  int Accessor(json a) {
    j["accessors"].push_back(std::move(a));
    return int(j["accessors"].size()) - 1;
  }

  // Float positions with the box the validator asks for.
  int Positions(const std::vector<Vec>& points) {
    return Accessor(PositionAccessor(View(Bytes(Flat(points)), kArrayBuffer), points));
  }
  static json PositionAccessor(int view, const std::vector<Vec>& points) {
    json a = {{"componentType", kFloat}, {"count", points.size()}, {"type", "VEC3"}};
    if (view >= 0) a["bufferView"] = view;
    a["min"] = json::array();
    a["max"] = json::array();
    for (size_t c = 0; c < 3; ++c) {
      float lo = points[0][c], hi = points[0][c];
      for (const Vec& p : points) lo = std::min(lo, p[c]), hi = std::max(hi, p[c]);
      a["min"].push_back(lo);
      a["max"].push_back(hi);
    }
    return a;
  }

  template <class T>
  int Indices(const std::vector<T>& values, int componentType) {
    return Accessor({{"bufferView", View(Bytes(values), kElementArrayBuffer)},
                     {"componentType", componentType},
                     {"count", values.size()},
                     {"type", "SCALAR"}});
  }

  // A primitive drawing `points` through `indices`; the positions' view comes first.
  template <class T>
  json Indexed(const std::vector<Vec>& points, int mode, const std::vector<T>& indices, int componentType,
               json more = json::object()) {
    const int position = Positions(points);
    json p = {{"attributes", {{"POSITION", position}}}, {"mode", mode}, {"indices", Indices(indices, componentType)}};
    p.update(more);
    return p;
  }

  // A mesh of these primitives, drawn by a node (with `node` merged into it).
  // (A vector, not a json: a braced list of one json would be that json itself to one
  // compiler and an array of it to another.)
  int Mesh(std::vector<json> primitives, json node = json::object()) {
    j["meshes"].push_back({{"primitives", json(std::move(primitives))}});
    node["mesh"] = j["meshes"].size() - 1;
    j["nodes"].push_back(std::move(node));
    const int index = int(j["nodes"].size()) - 1;
    j["scenes"][0]["nodes"].push_back(index);
    return index;
  }

  // The buffer embedded as a data URI.
  std::string Gltf() {
    Close({{"byteLength", bin.size()}, {"uri", "data:application/octet-stream;base64," + Base64(bin)}});
    return j.dump(1) + "\n";
  }
  // The buffer in a file of its own beside the model.
  std::string Gltf(const std::string& uri) {
    Close({{"byteLength", bin.size()}, {"uri", uri}});
    return j.dump(1) + "\n";
  }
  std::string Glb() {
    while (bin.size() % 4 != 0) bin += '\0';
    Close({{"byteLength", bin.size()}});
    std::string text = j.dump();
    while (text.size() % 4 != 0) text += ' ';
    auto le = [](uint32_t v) {
      std::string s(4, '\0');
      for (int i = 0; i < 4; ++i) s[size_t(i)] = char(v >> (8 * i));
      return s;
    };
    const uint32_t length = uint32_t(12 + 8 + text.size() + 8 + bin.size());
    return "glTF" + le(2) + le(length) + le(uint32_t(text.size())) + "JSON" + text + le(uint32_t(bin.size())) +
           "BIN" + std::string(1, '\0') + bin;
  }

  json j;
  std::string bin;

 private:
  void Close(json buffer) {
    if (!bin.empty()) j["buffers"] = json::array({std::move(buffer)});
  }
};

json Primitive(int position, int mode = 4, int indices = -1, json more = json::object()) {
  json p = {{"attributes", {{"POSITION", position}}}, {"mode", mode}};
  if (indices >= 0) p["indices"] = indices;
  p.update(more);
  return p;
}

// What loading a valid file must give.
struct Expect {
  size_t vertices = 0, triangles = 0;
  Vec lo{}, hi{};
  std::array<float, 4> color = {1, 1, 1, 1};
  bool leftOut = false;          // primitives drawing points or lines were left out
  json normal = nullptr;         // the normal of every vertex, when the file fixes it

  static Expect Of(const std::vector<Vec>& placed, size_t triangles) {
    Expect e;
    e.vertices = placed.size();
    e.triangles = triangles;
    e.lo = e.hi = placed[0];
    for (const Vec& p : placed)
      for (size_t c = 0; c < 3; ++c) e.lo[c] = std::min(e.lo[c], p[c]), e.hi[c] = std::max(e.hi[c], p[c]);
    return e;
  }
  // A flat model whose every triangle faces +z, as its winding says.
  static Expect FacingUp(const std::vector<Vec>& placed, size_t triangles) {
    Expect e = Of(placed, triangles);
    e.normal = {0, 0, 1};
    return e;
  }
  json ToJson() const {
    json e = {{"vertices", vertices}, {"triangles", triangles}, {"min", lo}, {"max", hi}, {"color", color},
              {"leftOut", leftOut}};
    if (!normal.is_null()) e["normal"] = normal;
    return e;
  }
};

// A square of side 2 in the z = 0 plane, counter-clockwise from +z, as two triangles.
const std::vector<Vec> kQuad = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
// A zigzag: as a triangle strip every triangle faces +z.
const std::vector<Vec> kStrip = {{0, 1, 0}, {0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {2, 1, 0}, {2, 0, 0}};
// A hub and a rim counter-clockwise from +z: as a fan every triangle faces +z.
const std::vector<Vec> kFan = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 1, 0}, {-1, 0, 0}};

class Corpus {
 public:
  explicit Corpus(std::string folder) : folder_(std::move(folder)) {}

  void Valid(const std::string& name, const std::string& bytes, Expect e) {
    Write("valid/" + name, bytes);
    expected_["valid"][name] = e.ToJson();
  }
  void Hostile(const std::string& name, const std::string& bytes, const std::string& reason) {
    Write("hostile/" + name, bytes);
    expected_["hostile"][name] = reason;
  }
  void Write(const std::string& name, const std::string& bytes) {
    const std::string path = folder_ + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    out.close();
    if (!out) {
      std::fprintf(stderr, "gltfcorpus: cannot write %s\n", path.c_str());
      ok_ = false;
    }
  }
  bool Finish() {
    Write("expected.json", expected_.dump(1) + "\n");
    return ok_;
  }

 private:
  std::string folder_;
  json expected_ = {{"valid", json::object()}, {"hostile", json::object()}};
  bool ok_ = true;
};

template <class T>
void IndexedQuad(Corpus& corpus, const char* name, int componentType) {
  Doc d;
  d.Mesh({d.Indexed(kQuad, 4, std::vector<T>{0, 1, 2, 0, 2, 3}, componentType)});
  Expect e = Expect::FacingUp(kQuad, 2);
  corpus.Valid(name, d.Gltf(), e);
}

void Indices(Corpus& corpus) {
  IndexedQuad<uint8_t>(corpus, "indices_u8.gltf", kUByte);
  IndexedQuad<uint16_t>(corpus, "indices_u16.gltf", kUShort);
  IndexedQuad<uint32_t>(corpus, "indices_u32.gltf", kUInt);
  Doc d;
  const std::vector<Vec> soup = {kQuad[0], kQuad[1], kQuad[2], kQuad[0], kQuad[2], kQuad[3]};
  d.Mesh({Primitive(d.Positions(soup))});
  Expect e = Expect::FacingUp(soup, 2);
  corpus.Valid("no_indices.gltf", d.Gltf(), e);
}

void Modes(Corpus& corpus) {
  {
    Doc d;
    d.Mesh({Primitive(d.Positions(kStrip), 5)});
    Expect e = Expect::FacingUp(kStrip, 4);
    corpus.Valid("strip.gltf", d.Gltf(), e);
  }
  {
    Doc d;
    // The same zigzag reached through indices, listed backwards in the vertex array.
    std::vector<Vec> reversed(kStrip.rbegin(), kStrip.rend());
    d.Mesh({d.Indexed(reversed, 5, std::vector<uint16_t>{5, 4, 3, 2, 1, 0}, kUShort)});
    Expect e = Expect::FacingUp(reversed, 4);
    corpus.Valid("strip_indexed.gltf", d.Gltf(), e);
  }
  {
    Doc d;
    d.Mesh({Primitive(d.Positions(kFan), 6)});
    Expect e = Expect::FacingUp(kFan, 4);
    corpus.Valid("fan.gltf", d.Gltf(), e);
  }
  {
    Doc d;
    const std::vector<Vec> far = {{10, 10, 10}, {11, 10, 10}, {11, 11, 10}, {10, 11, 11}};
    const int lines = d.Positions(far);
    d.Mesh({d.Indexed(kQuad, 4, std::vector<uint16_t>{0, 1, 2, 0, 2, 3}, kUShort),
            Primitive(lines, 0), Primitive(lines, 1), Primitive(lines, 2), Primitive(lines, 3)});
    Expect e = Expect::FacingUp(kQuad, 2);
    e.leftOut = true;
    corpus.Valid("points_and_lines_beside_triangles.gltf", d.Gltf(), e);
  }
  {
    Doc d;
    d.Mesh({Primitive(d.Positions(kQuad), 0)});
    Expect e;
    e.leftOut = true;
    corpus.Valid("points_only.gltf", d.Gltf(), e);
  }
}

void Layouts(Corpus& corpus) {
  {
    // Position and normal of each vertex side by side in one view.
    Doc d;
    std::vector<float> interleaved;
    for (const Vec& p : kQuad) interleaved.insert(interleaved.end(), {p[0], p[1], p[2], 0, 0, 1});
    const int view = d.View(Bytes(interleaved), kArrayBuffer, 24);
    const int position = d.Accessor(Doc::PositionAccessor(view, kQuad));
    const int normal = d.Accessor({{"bufferView", view}, {"byteOffset", 12}, {"componentType", kFloat},
                                   {"count", kQuad.size()}, {"type", "VEC3"}});
    d.Mesh({Primitive(position, 4, d.Indices(std::vector<uint16_t>{0, 1, 2, 0, 2, 3}, kUShort),
                      {{"attributes", {{"POSITION", position}, {"NORMAL", normal}}}})});
    Expect e = Expect::FacingUp(kQuad, 2);
    corpus.Valid("interleaved.gltf", d.Gltf(), e);
  }
  {
    // Positions 20 bytes apart, the gaps filled with a value no vertex has.
    Doc d;
    std::vector<float> strided;
    for (const Vec& p : kQuad) strided.insert(strided.end(), {p[0], p[1], p[2], -99, -99});
    const int position = d.Accessor(Doc::PositionAccessor(d.View(Bytes(strided), kArrayBuffer, 20), kQuad));
    d.Mesh({Primitive(position, 4, d.Indices(std::vector<uint8_t>{0, 1, 2, 0, 2, 3}, kUByte))});
    Expect e = Expect::FacingUp(kQuad, 2);
    corpus.Valid("strided.gltf", d.Gltf(), e);
  }
  {
    Doc d;
    d.Mesh({d.Indexed(kQuad, 4, std::vector<uint16_t>{0, 1, 2, 0, 2, 3}, kUShort)});
    Expect e = Expect::FacingUp(kQuad, 2);
    corpus.Valid("binary.glb", d.Glb(), e);
  }
  {
    Doc d;
    d.Mesh({d.Indexed(kQuad, 4, std::vector<uint16_t>{0, 1, 2, 0, 2, 3}, kUShort)});
    corpus.Write("valid/external_buffer.bin", d.bin);
    Expect e = Expect::FacingUp(kQuad, 2);
    corpus.Valid("external_buffer.gltf", d.Gltf("external_buffer.bin"), e);
  }
  {
    // One mesh drawn twice, by nodes 5 apart along x.
    Doc d;
    const int mesh = d.Mesh({d.Indexed(kQuad, 4, std::vector<uint8_t>{0, 1, 2, 0, 2, 3}, kUByte)},
                            {{"translation", {5, 0, 0}}});
    d.j["nodes"].push_back({{"mesh", d.j["nodes"][size_t(mesh)]["mesh"]}, {"translation", {-5, 0, 0}}});
    d.j["scenes"][0]["nodes"].push_back(1);
    std::vector<Vec> placed;
    for (float dx : {5.0f, -5.0f})
      for (const Vec& p : kQuad) placed.push_back({p[0] + dx, p[1], p[2]});
    Expect e = Expect::FacingUp(placed, 4);
    corpus.Valid("shared_mesh.gltf", d.Gltf(), e);
  }
  {
    Doc d;
    d.j["materials"] = json::array({{{"pbrMetallicRoughness", {{"baseColorFactor", {1, 0, 0, 1}}}}}});
    d.Mesh({d.Indexed(kQuad, 4, std::vector<uint16_t>{0, 1, 2, 0, 2, 3}, kUShort,
                      {{"material", 0}})});
    Expect e = Expect::Of(kQuad, 2);
    e.color = {1, 0, 0, 1};
    corpus.Valid("material_red.gltf", d.Gltf(), e);
  }
}

// Sparse positions: two of the quad's corners replaced, by indices of each width.
template <class T>
void SparseQuad(Corpus& corpus, const char* name, int indexType, bool withBase) {
  Doc d;
  const std::vector<Vec> base = withBase ? kQuad : std::vector<Vec>(4, Vec{0, 0, 0});
  const std::vector<Vec> values = {{3, 0, 0}, {0, 3, 0}};
  const std::vector<T> at = {1, 3};
  std::vector<Vec> result = base;
  result[1] = values[0];
  result[3] = values[1];
  json a = Doc::PositionAccessor(withBase ? d.View(Bytes(Flat(base)), kArrayBuffer) : -1, result);
  a["sparse"] = {{"count", 2},
                 {"indices", {{"bufferView", d.View(Bytes(at))}, {"componentType", indexType}}},
                 {"values", {{"bufferView", d.View(Bytes(Flat(values)))}}}};
  const int position = d.Accessor(a);
  d.Mesh({Primitive(position, 4, d.Indices(std::vector<uint16_t>{0, 1, 2, 0, 2, 3}, kUShort))});
  // Without a base the zeros and the two values make degenerate triangles: no normal.
  corpus.Valid(name, d.Gltf(), withBase ? Expect::FacingUp(result, 2) : Expect::Of(result, 2));
}

void Sparse(Corpus& corpus) {
  {
    // Triangle indices made sparse: the quad's second triangle fixed up from a copy of the first.
    Doc d;
    const int position = d.Positions(kQuad);
    json a = {{"bufferView", d.View(Bytes(std::vector<uint16_t>{0, 1, 2, 0, 1, 2}), kElementArrayBuffer)},
              {"componentType", kUShort}, {"count", 6}, {"type", "SCALAR"}};
    a["sparse"] = {{"count", 2},
                   {"indices", {{"bufferView", d.View(Bytes(std::vector<uint8_t>{4, 5}))}, {"componentType", kUByte}}},
                   {"values", {{"bufferView", d.View(Bytes(std::vector<uint16_t>{2, 3}))}}}};
    d.Mesh({Primitive(position, 4, d.Accessor(a))});
    corpus.Valid("sparse_indices.gltf", d.Gltf(), Expect::FacingUp(kQuad, 2));
  }
  SparseQuad<uint8_t>(corpus, "sparse_u8.gltf", kUByte, true);
  SparseQuad<uint16_t>(corpus, "sparse_u16.gltf", kUShort, true);
  SparseQuad<uint32_t>(corpus, "sparse_u32.gltf", kUInt, true);
  SparseQuad<uint16_t>(corpus, "sparse_without_view.gltf", kUShort, false);
}

// Integer positions under KHR_mesh_quantization, each 4 bytes apart as vertex data must be.
template <class T>
void QuantizedQuad(Corpus& corpus, const char* name, int componentType, bool normalized, double unit) {
  Doc d;
  d.j["extensionsUsed"] = {"KHR_mesh_quantization"};
  d.j["extensionsRequired"] = {"KHR_mesh_quantization"};
  const T one = std::numeric_limits<T>::max();  // 1.0 when normalized
  const T steps[4][3] = {{0, 0, 0}, {one, 0, 0}, {one, one, 0}, {0, one, 0}};
  std::vector<Vec> values;
  for (const auto& s : steps) values.push_back({float(s[0] * unit), float(s[1] * unit), float(s[2] * unit)});
  const size_t stride = (3 * sizeof(T) + 3) / 4 * 4;
  std::vector<T> packed(4 * stride / sizeof(T), 0);
  for (size_t v = 0; v < 4; ++v)
    for (size_t c = 0; c < 3; ++c) packed[v * stride / sizeof(T) + c] = steps[v][c];
  json a = {{"bufferView", d.View(Bytes(packed), kArrayBuffer, int(stride))}, {"componentType", componentType},
            {"count", 4}, {"type", "VEC3"}, {"min", {0, 0, 0}}, {"max", {one, one, 0}}};
  if (normalized) a["normalized"] = true;
  const int position = d.Accessor(a);
  d.Mesh({Primitive(position, 4, d.Indices(std::vector<uint16_t>{0, 1, 2, 0, 2, 3}, kUShort))});
  Expect e = Expect::FacingUp(values, 2);
  corpus.Valid(name, d.Gltf(), e);
}

void Quantized(Corpus& corpus) {
  {
    // Normals as normalized bytes, each padded to 4 bytes; they point along +x, which
    // no normal worked out from the triangles would.
    Doc d;
    d.j["extensionsUsed"] = {"KHR_mesh_quantization"};
    d.j["extensionsRequired"] = {"KHR_mesh_quantization"};
    const int position = d.Positions(kQuad);
    const std::vector<int8_t> normals = {127, 0, 0, 0, 127, 0, 0, 0, 127, 0, 0, 0, 127, 0, 0, 0};
    const int normal = d.Accessor({{"bufferView", d.View(Bytes(normals), kArrayBuffer, 4)}, {"componentType", kByte},
                                   {"normalized", true}, {"count", 4}, {"type", "VEC3"}});
    d.Mesh({Primitive(position, 4, d.Indices(std::vector<uint16_t>{0, 1, 2, 0, 2, 3}, kUShort),
                      {{"attributes", {{"POSITION", position}, {"NORMAL", normal}}}})});
    Expect e = Expect::Of(kQuad, 2);
    e.normal = {1, 0, 0};
    corpus.Valid("quantized_normals_i8.gltf", d.Gltf(), e);
  }
  QuantizedQuad<uint8_t>(corpus, "quantized_u8.gltf", kUByte, false, 1.0);
  QuantizedQuad<uint16_t>(corpus, "quantized_u16_normalized.gltf", kUShort, true, 1.0 / 65535.0);
  QuantizedQuad<int8_t>(corpus, "quantized_i8_normalized.gltf", kByte, true, 1.0 / 127.0);
  QuantizedQuad<int16_t>(corpus, "quantized_i16.gltf", kShort, false, 1.0);
}

// A sound triangle document for the hostile files to break one thing of.
Doc Triangle(std::vector<Vec> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}) {
  Doc d;
  d.Mesh({d.Indexed(points, 4, std::vector<uint16_t>{0, 1, 2}, kUShort)});
  return d;
}

void Hostile(Corpus& corpus) {
  auto sparse = [](json sparseObject, std::function<void(Doc&)> more = nullptr) {
    Doc d = Triangle();
    d.View(Bytes(std::vector<uint16_t>{0, 7}));
    d.View(Bytes(std::vector<float>{5, 5, 5, 6, 6, 6}));
    d.j["accessors"][0]["sparse"] = std::move(sparseObject);
    if (more) more(d);
    return d.Gltf();
  };
  const json indices = {{"bufferView", 2}, {"componentType", kUShort}};
  const json values = {{"bufferView", 3}};
  corpus.Hostile("sparse_index_out_of_range.gltf", sparse({{"count", 2}, {"indices", indices}, {"values", values}}),
                 "out of range");
  corpus.Hostile("sparse_count_beyond_accessor.gltf",
                 sparse({{"count", 4}, {"indices", indices}, {"values", values}}), "sparse elements");
  corpus.Hostile("sparse_values_past_view.gltf",
                 sparse({{"count", 1}, {"indices", indices}, {"values", {{"bufferView", 3}, {"byteOffset", 16}}}}),
                 "past the end of buffer view 3");
  corpus.Hostile("sparse_float_indices.gltf",
                 sparse({{"count", 1}, {"indices", {{"bufferView", 2}, {"componentType", kFloat}}}, {"values", values}}),
                 "sparse indices of component type 5126");
  corpus.Hostile("sparse_view_missing.gltf",
                 sparse({{"count", 1}, {"indices", {{"bufferView", 9}, {"componentType", kUShort}}}, {"values", values}}),
                 "buffer view 9");
  {
    Doc d;
    d.Mesh({d.Indexed(kStrip, 5, std::vector<uint16_t>{0, 1, 2, 3, 6}, kUShort)});
    corpus.Hostile("strip_index_out_of_range.gltf", d.Gltf(), "index 6 is out of range");
  }
  {
    Doc d = Triangle();
    d.j["meshes"][0]["primitives"][0]["mode"] = 7;
    corpus.Hostile("mode_7.gltf", d.Gltf(), "primitive mode 7");
  }
  {
    Doc d = Triangle();
    d.j["extensionsUsed"] = {"EXT_unknown_geometry"};
    d.j["extensionsRequired"] = {"EXT_unknown_geometry"};
    corpus.Hostile("requires_unknown_extension.gltf", d.Gltf(), "does not support: EXT_unknown_geometry");
  }
  {
    // A Draco header followed by bytes that are no mesh.
    Doc d = Triangle();
    const int stream = d.View("DRACO\x02\x02\x01\x01\x00\x00\xff\xff\xff\xff\x7f");
    d.j["meshes"][0]["primitives"][0]["extensions"]["KHR_draco_mesh_compression"] = {
        {"bufferView", stream}, {"attributes", {{"POSITION", 0}}}};
    d.j["extensionsUsed"] = {"KHR_draco_mesh_compression"};
    d.j["extensionsRequired"] = {"KHR_draco_mesh_compression"};
    corpus.Hostile("draco_corrupt_stream.gltf", d.Gltf(),
                   "KHR_draco_mesh_compression: mesh 0 primitive 0 does not decode (corrupt compressed data");
  }
  {
    Doc d;
    const std::vector<uint16_t> packed = {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0};
    const int position = d.Accessor({{"bufferView", d.View(Bytes(packed), kArrayBuffer, 8)}, {"componentType", kUShort},
                                     {"count", 3}, {"type", "VEC3"}, {"min", {0, 0, 0}}, {"max", {1, 1, 0}}});
    d.Mesh({Primitive(position)});
    corpus.Hostile("integer_positions_without_quantization.gltf", d.Gltf(), "wrong element type");
  }
  {
    Doc d = Triangle();
    corpus.Hostile("buffer_outside_folder.gltf", d.Gltf("../outside.bin"),
                   "buffer URI '../outside.bin' is outside the model folder");
  }
  {
    Doc d = Triangle();
    d.j["bufferViews"][0]["byteStride"] = 8;
    corpus.Hostile("stride_shorter_than_element.gltf", d.Gltf(), "stride of 8 bytes");
  }
  {
    Doc d = Triangle({{0, 0, 0}, {3e38f, 0, 0}, {0, 1, 0}});
    d.j["nodes"][0]["scale"] = {10, 10, 10};
    corpus.Hostile("positions_overflow_once_placed.gltf", d.Gltf(), "beyond the float range");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gltfcorpus <folder>\n");
    return 2;
  }
  Corpus corpus(argv[1]);
  Indices(corpus);
  Modes(corpus);
  Layouts(corpus);
  Sparse(corpus);
  Quantized(corpus);
  Hostile(corpus);
  return corpus.Finish() ? 0 : 1;
}
