// Checks on a model's bytes before the glTF parser sees them. The parser trusts its
// input more than an engine can afford to: GLB lengths, JSON depth and size, the glTF
// version, the bounds of images inside buffer views and what buffer URIs name are settled
// here.
#include <algorithm>
#include <cctype>
#include <cstring>
#include "rxModelJson.h"
#include <utility>

#include "rxModelGltf.h"
#include "rxModelText.h"

namespace rxmodel {

namespace {

uint32_t ReadLe32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

constexpr uint32_t kGlbJson = 0x4E4F534A;
constexpr uint32_t kGlbBin = 0x004E4942;

// Required extensions that leave the geometry as core glTF has it: the library reads no
// textures, no lights and only a material's base colour factor, so these change nothing
// it reads. KHR_mesh_quantization is read (integer positions and normals), and so are
// instances; compressed meshes and buffer views are decoded after parsing.
bool ExtensionUnderstood(const std::string& name) {
  for (const char* prefix : {"KHR_texture_", "EXT_texture_", "KHR_materials_"})
    if (name.rfind(prefix, 0) == 0) return true;
  for (const char* known : {"KHR_mesh_quantization", "KHR_lights_punctual", kMeshoptExtension, kMeshoptKhrExtension,
                            kDracoExtension, kInstancingExtension})
    if (name == known) return true;
  return false;
}

// A whole, non-negative JSON number, as the parser reads indices, offsets and lengths.
bool Whole(const Json& v, uint64_t* out) {
  if (v.is_number_unsigned()) {
    *out = v.get<uint64_t>();
    return true;
  }
  if (!v.is_number_float()) return false;
  const double d = v.get<double>();
  if (!(d >= 0 && d < 9007199254740992.0) || d != static_cast<double>(static_cast<uint64_t>(d))) return false;
  *out = static_cast<uint64_t>(d);
  return true;
}

// The member `key` of object `o` as a whole number, or `fallback` when absent.
bool WholeMember(const Json& o, const char* key, uint64_t fallback, uint64_t* out) {
  const auto it = o.find(key);
  if (it == o.end()) {
    *out = fallback;
    return true;
  }
  return Whole(*it, out);
}

// The parser hands an image's bytes to its image callback by indexing the buffer with the
// view's offset before anything checks the view, and every buffer's data has exactly its
// declared byteLength; so each image's view must lie inside that length.
bool CheckImageViews(const Json& doc, std::string* error) {
  const auto images = doc.find("images");
  if (images == doc.end() || !images->is_array()) return true;
  const Json empty = Json::array();
  const auto viewsIt = doc.find("bufferViews"), buffersIt = doc.find("buffers");
  const Json& views = viewsIt != doc.end() && viewsIt->is_array() ? *viewsIt : empty;
  const Json& buffers = buffersIt != doc.end() && buffersIt->is_array() ? *buffersIt : empty;
  for (size_t i = 0; i < images->size(); ++i) {
    const Json& image = (*images)[i];
    if (!image.is_object() || !image.contains("bufferView")) continue;
    uint64_t view = 0, buffer = 0, offset = 0, length = 0, bufferLength = 0;
    const bool sound = Whole(image["bufferView"], &view) && view < views.size() && views[view].is_object() &&
                       views[view].contains("buffer") && Whole(views[view]["buffer"], &buffer) &&
                       buffer < buffers.size() && buffers[buffer].is_object() &&
                       WholeMember(views[view], "byteOffset", 0, &offset) &&
                       WholeMember(views[view], "byteLength", 0, &length) &&
                       WholeMember(buffers[buffer], "byteLength", 0, &bufferLength);
    if (!sound || length == 0 || offset > bufferLength || length > bufferLength - offset) {
      *error = Format("image %zu names a buffer view that does not lie inside its buffer", i);
      return false;
    }
  }
  return true;
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

// A URI that begins with a scheme ("http:", "data:", "c:") rather than a relative path.
bool HasScheme(const std::string& uri) {
  if (uri.empty() || !std::isalpha(static_cast<unsigned char>(uri[0]))) return false;
  for (char ch : uri) {
    if (ch == ':') return true;
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '+' && ch != '-' && ch != '.') return false;
  }
  return false;
}

// A NUL byte, as is or percent-encoded, would end the file name the URI decodes to early.
bool HasNul(const std::string& uri) {
  if (uri.find('\0') != std::string::npos) return true;
  for (size_t i = uri.find('%'); i != std::string::npos && i + 2 < uri.size(); i = uri.find('%', i + 1))
    if (uri[i + 1] == '0' && uri[i + 2] == '0') return true;
  return false;
}

// A compressed file's fallback buffer has no bytes to check its views against once it is
// given its stand-in byte: each view must lie inside the length the file declares for it,
// as views of other buffers must lie inside their data.
bool FallbackViewsInside(const Json& doc, const std::vector<std::pair<size_t, uint64_t>>& fallbacks,
                         std::string* error) {
  const auto views = doc.find("bufferViews");
  if (fallbacks.empty() || views == doc.end() || !views->is_array()) return true;
  for (size_t v = 0; v < views->size(); ++v) {
    const Json& view = (*views)[v];
    uint64_t buffer = 0, offset = 0, length = 0;
    if (!view.is_object() || !view.contains("buffer") || !Whole(view["buffer"], &buffer)) continue;
    for (const auto& [index, declared] : fallbacks) {
      if (index != buffer) continue;
      if (!WholeMember(view, "byteOffset", 0, &offset) || !WholeMember(view, "byteLength", 0, &length) ||
          offset > declared || length > declared - offset) {
        *error = Format("buffer view %zu reaches past the end of buffer %zu (%llu bytes)", v, index,
                        static_cast<unsigned long long>(declared));
        return false;
      }
    }
  }
  return true;
}

std::string Shortened(const std::string& text) { return text.size() <= 64 ? text : text.substr(0, 61) + "..."; }

// Buffers: data URIs of any media type are given the one the parser decodes; other schemes
// are refused, never read as file names. A compressed file's fallback buffer has no data
// of its own (its views are decoded after parsing into buffers of their own); it is given
// one zero byte so that the parser accepts it, and a view left in it undecoded reaches
// past that byte and is refused.
bool PrepareBuffers(Json* doc, bool* changed, std::string* error) {
  const auto buffers = doc->find("buffers");
  if (buffers == doc->end() || !buffers->is_array()) return true;
  std::vector<std::pair<size_t, uint64_t>> fallbacks;  // buffer, declared byteLength
  for (size_t i = 0; i < buffers->size(); ++i) {
    Json& buffer = (*buffers)[i];
    if (!buffer.is_object()) continue;
    const auto uriIt = buffer.find("uri");
    if (uriIt == buffer.end() || !uriIt->is_string()) {
      const auto ext = buffer.find("extensions");
      bool fallback = false;
      for (const char* name : {kMeshoptExtension, kMeshoptKhrExtension}) {
        if (ext == buffer.end() || !ext->is_object() || !ext->contains(name) || !(*ext)[name].is_object()) continue;
        const auto flag = (*ext)[name].find("fallback");
        fallback = fallback || (flag != (*ext)[name].end() && flag->is_boolean() && flag->get<bool>());
      }
      uint64_t declared = 0;
      if (uriIt == buffer.end() && fallback && WholeMember(buffer, "byteLength", 0, &declared)) {
        fallbacks.emplace_back(i, declared);
        buffer["uri"] = "data:application/octet-stream;base64,AA==";
        buffer["byteLength"] = 1;
        *changed = true;
      }
      continue;
    }
    const std::string uri = uriIt->get<std::string>();
    if (HasNul(uri)) {
      *error = Format("buffer %zu URI '%s' holds a NUL byte, which no file name has", i, Shortened(uri).c_str());
      return false;
    }
    if (!HasScheme(uri)) continue;
    if (!StartsWithNoCase(uri, "data:")) {
      *error = Format("buffer %zu URI '%s': remote buffers are not fetched", i, Shortened(uri).c_str());
      return false;
    }
    const size_t comma = uri.find(',');
    const std::string header = uri.substr(0, comma);
    if (comma == std::string::npos || header.size() < 12 ||
        !StartsWithNoCase(header.substr(header.size() - 7), ";base64")) {
      *error = Format("buffer %zu URI '%s' is a data URI that is not base64-encoded; only ';base64' data URIs "
                      "are read",
                      i, Shortened(header).c_str());
      return false;
    }
    static const std::string kDecoded = "data:application/octet-stream;base64";
    if (header != kDecoded && header != "data:application/gltf-buffer;base64") {
      buffer["uri"] = kDecoded + uri.substr(comma);
      *changed = true;
    }
  }
  return FallbackViewsInside(*doc, fallbacks, error);
}

// The parser refuses an indices accessor without a buffer view, which is how a compressed
// primitive's indices come; they are given the primitive's stream as a stand-in view, never
// read (the decoded triangles replace them).
void PrepareDracoIndices(Json* doc, bool* changed) {
  const auto meshes = doc->find("meshes"), accessors = doc->find("accessors");
  if (meshes == doc->end() || !meshes->is_array() || accessors == doc->end() || !accessors->is_array()) return;
  for (const Json& mesh : *meshes) {
    if (!mesh.is_object() || !mesh.contains("primitives") || !mesh["primitives"].is_array()) continue;
    for (const Json& p : mesh["primitives"]) {
      uint64_t indices = 0, view = 0;
      if (!p.is_object() || !p.contains("indices") || !Whole(p["indices"], &indices) || indices >= accessors->size() ||
          !p.contains("extensions") || !p["extensions"].is_object() || !p["extensions"].contains(kDracoExtension))
        continue;
      const Json& ext = p["extensions"][kDracoExtension];
      Json& accessor = (*accessors)[size_t(indices)];
      if (ext.is_object() && ext.contains("bufferView") && Whole(ext["bufferView"], &view) && accessor.is_object() &&
          !accessor.contains("bufferView")) {
        accessor["bufferView"] = view;
        *changed = true;
      }
    }
  }
}

// "major.minor", as glTF writes versions.
bool ParseVersion(const std::string& text, unsigned long* major, unsigned long* minor) {
  const size_t dot = text.find('.');
  const auto digits = [](const std::string& s) {
    return !s.empty() && s.size() <= 9 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (dot == std::string::npos || !digits(text.substr(0, dot)) || !digits(text.substr(dot + 1))) return false;
  *major = std::stoul(text.substr(0, dot));
  *minor = std::stoul(text.substr(dot + 1));
  return true;
}

// Only glTF 2.x is read, and nothing that needs more than 2.0. A missing or malformed
// asset object is left to the parser, which names it.
bool CheckVersion(const Json& doc, std::string* error) {
  const auto asset = doc.find("asset");
  if (asset == doc.end() || !asset->is_object()) return true;
  unsigned long major = 0, minor = 0;
  const auto version = asset->find("version");
  if (version != asset->end() && version->is_string() &&
      (!ParseVersion(version->get<std::string>(), &major, &minor) || major != 2)) {
    *error = Format("glTF version '%s' is not 2.x", Shortened(version->get<std::string>()).c_str());
    return false;
  }
  const auto minVersion = asset->find("minVersion");
  if (minVersion != asset->end() && minVersion->is_string() &&
      (!ParseVersion(minVersion->get<std::string>(), &major, &minor) || major != 2 || minor != 0)) {
    *error = Format("glTF minVersion '%s' is not 2.0, the version this library reads",
                    Shortened(minVersion->get<std::string>()).c_str());
    return false;
  }
  return true;
}

// `scene` must name one of the file's scenes; a file without any has none to name.
bool CheckDefaultScene(const Json& doc, std::string* error) {
  const auto scene = doc.find("scene");
  if (scene == doc.end()) return true;
  const auto scenes = doc.find("scenes");
  const size_t count = scenes != doc.end() && scenes->is_array() ? scenes->size() : 0;
  uint64_t index = 0;
  if (!Whole(*scene, &index) || index >= count) {
    *error = Format("default scene %s does not exist (the file has %zu)", Shortened(scene->dump()).c_str(), count);
    return false;
  }
  return true;
}

}  // namespace

bool IsGlb(const unsigned char* data, size_t size) { return size >= 4 && std::memcmp(data, "glTF", 4) == 0; }

bool CheckGlb(const unsigned char* d, size_t size, const char** json, size_t* jsonSize, std::string* error) {
  if (size < 20) {
    *error = "GLB file is shorter than its 20-byte header";
    return false;
  }
  const uint32_t version = ReadLe32(d + 4), length = ReadLe32(d + 8);
  const uint32_t jsonLength = ReadLe32(d + 12), jsonType = ReadLe32(d + 16);
  if (version != 2) {
    *error = Format("GLB version %u is not 2", version);
    return false;
  }
  if (length > size || length < 20) {
    *error = Format("GLB header gives a length of %u bytes, the file has %zu", length, size);
    return false;
  }
  if (jsonType != kGlbJson) {
    *error = "first GLB chunk is not JSON";
    return false;
  }
  if (jsonLength == 0 || jsonLength > length - 20) {
    *error = Format("GLB JSON chunk of %u bytes does not fit in %u bytes", jsonLength, length);
    return false;
  }
  const size_t jsonEnd = 20 + size_t(jsonLength);
  if (jsonEnd < length) {
    if (length - jsonEnd < 8) {
      *error = "GLB BIN chunk header is truncated";
      return false;
    }
    const uint32_t binLength = ReadLe32(d + jsonEnd), binType = ReadLe32(d + jsonEnd + 4);
    if (binType != kGlbBin) {
      *error = "second GLB chunk is not BIN";
      return false;
    }
    if (binLength > length - jsonEnd - 8) {
      *error = Format("GLB BIN chunk of %u bytes runs past the end of the file", binLength);
      return false;
    }
  }
  *json = reinterpret_cast<const char*>(d + 20);
  *jsonSize = jsonLength;
  return true;
}

std::vector<unsigned char> ReplaceGlbJson(const unsigned char* glb, size_t size, const std::string& json) {
  const size_t end = std::min<size_t>(ReadLe32(glb + 8), size), rest = 20 + size_t(ReadLe32(glb + 12));
  const size_t chunk = (json.size() + 3) / 4 * 4;  // chunks are 4-byte aligned, JSON padded with spaces
  std::vector<unsigned char> out(20 + chunk + (end - rest), ' ');
  std::memcpy(out.data(), glb, 20);
  std::memcpy(out.data() + 20, json.data(), json.size());
  std::memcpy(out.data() + 20 + chunk, glb + rest, end - rest);
  for (size_t i = 0; i < 4; ++i) {
    out[8 + i] = static_cast<unsigned char>(out.size() >> (8 * i));
    out[12 + i] = static_cast<unsigned char>(chunk >> (8 * i));
  }
  return out;
}

bool JsonShapeWithin(const char* s, size_t n, int depthLimit, uint64_t bytesLimit, std::string* error,
                     size_t* values) {
  int depth = 0;
  uint64_t objects = 0;  // bit d: the container at depth d + 1 is an object
  size_t elements = 0;
  uint64_t bytes = 0;
  bool inString = false, first = false;  // first: the next element is its container's first
  const auto element = [&] {
    ++elements;
    bytes += (objects >> (depth - 1) & 1) != 0 ? kJsonMemberBytes : kJsonValueBytes;
  };
  for (size_t i = 0; i < n; ++i) {
    const char ch = s[i];
    if (inString) {
      if (ch == '\\')
        ++i;
      else if (ch == '"')
        inString = false;
      continue;
    }
    if (first && ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n') {
      first = false;
      if (ch != ']' && ch != '}') element();
    }
    if (ch == '"') {
      inString = true;
    } else if (ch == '[' || ch == '{') {
      if (++depth > depthLimit) {
        *error = Format("JSON nests deeper than %d levels", depthLimit);
        return false;
      }
      const bool object = ch == '{';
      objects = (objects & ~(uint64_t(1) << (depth - 1))) | (uint64_t(object) << (depth - 1));
      bytes += object ? kJsonObjectBytes : kJsonArrayBytes;
      ++elements;
      first = true;
    } else if ((ch == ']' || ch == '}') && depth > 0) {
      --depth;
    } else if (ch == ',' && depth > 0) {
      element();
    }
    if (bytes > bytesLimit) {
      *error = Format("JSON would take more than %llu MiB once parsed (each object, array and value in it counted "
                      "at what its kind may cost), the limit",
                      static_cast<unsigned long long>(bytesLimit >> 20));
      return false;
    }
  }
  if (values != nullptr) *values = elements + 1;
  return true;
}

bool CheckJsonDocument(const char* json, size_t size, std::string* rewritten, std::string* error) {
  Json doc = Json::parse(json, json + size, nullptr, false);
  if (doc.is_discarded()) {
    *error = "not valid JSON";
    return false;
  }
  if (!doc.is_object()) {
    *error = "JSON root is not an object";
    return false;
  }
  bool changed = false;
  if (!CheckVersion(doc, error) || !CheckDefaultScene(doc, error) || !PrepareBuffers(&doc, &changed, error) || !CheckImageViews(doc, error))
    return false;
  PrepareDracoIndices(&doc, &changed);
  const auto required = doc.find("extensionsRequired");
  if (required != doc.end() && required->is_array()) {
    std::string refused;
    for (const auto& name : *required) {
      const std::string text = name.is_string() ? name.get<std::string>() : name.dump();
      if (!ExtensionUnderstood(text)) refused += (refused.empty() ? "" : ", ") + text;
    }
    if (!refused.empty()) {
      *error = "the file requires extensions this library does not support: " + refused;
      return false;
    }
  }
  rewritten->clear();
  if (changed) *rewritten = doc.dump(-1, ' ', false, Json::error_handler_t::replace);
  return true;
}

}  // namespace rxmodel
