// A glTF load from first byte to model: checks before parsing, the parser reading
// buffer files only through the confined reader, then the conversion.
#include <string>

#include "rxModelFiles.h"
#include "rxModelGltf.h"
#include "rxModelText.h"

namespace rxmodel {

namespace {

// The parser asks whether a file exists before reading it; the answer is always yes, so
// that the reader below, not a bare "File not found", says why a buffer file is refused.
bool FsFileExists(const std::string&, void*) { return true; }

// Paths are used as written: no home-folder or variable expansion.
std::string FsExpandFilePath(const std::string& path, void*) { return path; }

bool FsReadWholeFile(std::vector<unsigned char>* out, std::string* err, const std::string& path, void* user) {
  std::string error;
  if (ReadConfinedFile(path, static_cast<Confinement*>(user), out, &error)) return true;
  if (err != nullptr) *err += error;
  return false;
}

bool FsWriteWholeFile(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
  if (err != nullptr) *err += "a model load writes no files";
  return false;
}

// Images only decorate a model; geometry and tags are all the engine uses. Those inside
// buffer views were bounded before parsing; their bytes are never decoded nor kept.
bool IgnoreImage(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int,
                 void*) {
  return true;
}

}  // namespace

bool LoadGltf(const unsigned char* data, size_t size, const std::string& baseDir, Model* out,
              std::vector<FileRead>* buffers, std::string* error) {
  if (size > kMaxFileBytes) {
    *error = Format("model is larger than %zu bytes", kMaxFileBytes);
    return false;
  }
  const bool glb = IsGlb(data, size);
  const char* json = reinterpret_cast<const char*>(data);
  size_t jsonSize = size;
  if (glb && !CheckGlb(data, size, &json, &jsonSize, error)) return false;
  size_t values = 0;
  if (!JsonShapeWithin(json, jsonSize, kMaxJsonDepth, kMaxJsonBytes, error, &values)) return false;
  std::string rewritten;
  {
    // Each parser's tree is torn down with memory set aside before it is built.
    const JsonTeardownReserve reserve(values);
    if (!CheckJsonDocument(json, jsonSize, &rewritten, error)) return false;
  }
  std::vector<unsigned char> glbRewritten;
  if (!rewritten.empty()) {
    // The rewriting adds members to buffers and accessors: the parser's tree is counted again.
    if (!JsonShapeWithin(rewritten.data(), rewritten.size(), kMaxJsonDepth, uint64_t(-1), error, &values)) return false;
    if (glb) {
      glbRewritten = ReplaceGlbJson(data, size, rewritten);
    } else {
      json = rewritten.data();
      jsonSize = rewritten.size();
    }
  }
  const unsigned char* parsed = glbRewritten.empty() ? data : glbRewritten.data();
  const size_t parsedSize = glbRewritten.empty() ? (glb ? size : jsonSize) : glbRewritten.size();

  Confinement confinement{baseDir, kMaxTotalBytes - size, std::string(), {}};
  tinygltf::TinyGLTF loader;
  loader.SetFsCallbacks({&FsFileExists, &FsExpandFilePath, &FsReadWholeFile, &FsWriteWholeFile, &confinement});
  loader.SetImageLoader(&IgnoreImage, nullptr);
  tinygltf::Model model;
  std::string err, warn;  // always given: the loader writes through them unchecked
  const JsonTeardownReserve reserve(values);
  const bool loaded =
      glb ? loader.LoadBinaryFromMemory(&model, &err, &warn, parsed, static_cast<unsigned>(parsedSize), baseDir)
          : loader.LoadASCIIFromString(&model, &err, &warn, json, static_cast<unsigned>(parsedSize), baseDir);
  if (!loaded) {
    while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.pop_back();
    *error = !confinement.error.empty() ? confinement.error : err.empty() ? "not a valid glTF file" : err;
    return false;
  }
  *buffers = std::move(confinement.read);
  // Decoded data counts as read: it is bounded by what the load may still read.
  return DecodeMeshopt(&model, &confinement.budget, error) && DecodeDraco(&model, &confinement.budget, error) &&
         Convert(model, out, error);
}

}  // namespace rxmodel
