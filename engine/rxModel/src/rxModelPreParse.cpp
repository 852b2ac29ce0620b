// Checks on a model's bytes before the glTF parser sees them. The parser trusts its
// input more than an engine can afford to: GLB lengths, JSON depth and images inside
// buffer views are settled here.
#include <cstring>
#include <nlohmann/json.hpp>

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
// it reads. KHR_mesh_quantization is read (integer positions and normals).
bool ExtensionUnderstood(const std::string& name) {
  for (const char* prefix : {"KHR_texture_", "EXT_texture_", "KHR_materials_"})
    if (name.rfind(prefix, 0) == 0) return true;
  return name == "KHR_mesh_quantization" || name == "KHR_lights_punctual";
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

bool NestingWithin(const char* s, size_t n, int limit) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < n; ++i) {
    const char ch = s[i];
    if (inString) {
      if (ch == '\\')
        ++i;
      else if (ch == '"')
        inString = false;
    } else if (ch == '"') {
      inString = true;
    } else if (ch == '[' || ch == '{') {
      if (++depth > limit) return false;
    } else if ((ch == ']' || ch == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

bool CheckJsonDocument(const char* json, size_t size, std::string* error) {
  const nlohmann::json doc = nlohmann::json::parse(json, json + size, nullptr, false);
  if (doc.is_discarded()) {
    *error = "not valid JSON";
    return false;
  }
  if (!doc.is_object()) {
    *error = "JSON root is not an object";
    return false;
  }
  // The parser indexes a buffer view's bytes for an image before anything checks the view.
  const auto images = doc.find("images");
  if (images != doc.end() && images->is_array()) {
    for (const auto& image : *images) {
      if (image.is_object() && image.contains("bufferView")) {
        *error = "images stored in buffer views are not supported";
        return false;
      }
    }
  }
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
  return true;
}

}  // namespace rxmodel
