// The stages of a glTF load inside the model library, each in a file of its own:
// pre-parse checks (rxModelPreParse.cpp), accessor validation and reading
// (rxModelAccessors.cpp), conversion into a model (rxModelConvert.cpp). The load that
// runs them is in rxModelLoad.cpp, the confined file reading in rxModelFiles.cpp, the
// writer in rxModelWriter.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rxModelInstance.h"
#include "rxModelTinyGltf.h"

namespace rxmodel {

// --- Before the parser sees the bytes ------------------------------------------------------
bool IsGlb(const unsigned char* data, size_t size);
// Finds the JSON chunk of a GLB after checking every length in the header.
bool CheckGlb(const unsigned char* data, size_t size, const char** json, size_t* jsonSize,
              std::string* error);
// The parser recurses once per nested array or object, and builds a tree of every value
// at hundreds of bytes each: depth and the memory the parsed document would take
// (kJsonObjectBytes and the others for each element, estimated from the text) are bounded
// first. *values, when given, receives a bound on the values the document holds.
bool JsonShapeWithin(const char* json, size_t size, int depthLimit, uint64_t bytesLimit, std::string* error,
                     size_t* values = nullptr);
// What the parser would trust unchecked: images in buffer views, buffer URIs, the default
// scene, extensions it cannot honour. When the parser must see a changed document (a data
// URI's media type, a compressed file's fallback buffer), *rewritten receives it; it is
// left empty otherwise.
bool CheckJsonDocument(const char* json, size_t size, std::string* rewritten, std::string* error);
// A GLB with its JSON chunk replaced by `json` and the rest as in `glb` (already checked).
std::vector<unsigned char> ReplaceGlbJson(const unsigned char* glb, size_t size, const std::string& json);

// --- Compressed data, after parsing --------------------------------------------------------
constexpr const char* kMeshoptExtension = "EXT_meshopt_compression";
constexpr const char* kMeshoptKhrExtension = "KHR_meshopt_compression";
constexpr const char* kDracoExtension = "KHR_draco_mesh_compression";
// Decodes every compressed buffer view into a buffer of its own and points the view at
// it. Decoded bytes are charged to *budget before they are written.
bool DecodeMeshopt(tinygltf::Model* m, size_t* budget, std::string* error);
// Decodes every compressed primitive into new accessors of the component type and
// normalization its own accessors declare (positions, normals, joints and weights) and
// 32-bit indices, checked against the primitive's own accessors and the model limits.
bool DecodeDraco(tinygltf::Model* m, size_t* budget, std::string* error);
// The bytes of buffer view `view`, checked to lie inside its buffer.
bool ViewBytes(const tinygltf::Model& m, int view, const unsigned char** data, size_t* size, std::string* error);

// --- Accessors, after parsing --------------------------------------------------------------
// Which elements an attribute accepts. Integer components are read as glTF defines them:
// normalized ones scaled to 0..1 (-1..1 when signed), others as whole numbers.
struct AccessorRule {
  const char* what;                  // "POSITION", "NORMAL", "indices": for messages
  int type;                          // TINYGLTF_TYPE_*
  std::vector<int> componentTypes;   // accepted TINYGLTF_COMPONENT_TYPE_*
  enum Normalized { kEither, kRequired, kRefused } normalized = kEither;  // for integers
};

// Whether accessor `index` exists with an element type the rule accepts.
bool ElementTypeFits(const tinygltf::Model& m, int index, const AccessorRule& rule, std::string* error);
// The rules of the attributes read; integer positions and normals only under
// KHR_mesh_quantization (Quantized: the file requires it).
AccessorRule PositionRule(bool quantized);
AccessorRule NormalRule(bool quantized);
AccessorRule IndicesRule();
// Morph targets' displacements, skins' joints, weights and inverse bind matrices, and
// the instance transforms of EXT_mesh_gpu_instancing.
AccessorRule TargetPositionRule(bool quantized);
AccessorRule TargetNormalRule(bool quantized);
AccessorRule JointsRule();
AccessorRule WeightsRule();
AccessorRule InverseBindRule();
AccessorRule InstanceTranslationRule(bool quantized);
AccessorRule InstanceRotationRule();
AccessorRule InstanceScaleRule(bool quantized);
bool Quantized(const tinygltf::Model& m);
constexpr const char* kInstancingExtension = "EXT_mesh_gpu_instancing";

// Reads every element of accessor `index` (sparse substitutions applied, zeros where the
// accessor has no buffer view) after checking that each byte it needs lies inside its
// buffer view and buffer. At most maxCount elements.
bool ReadFloats(const tinygltf::Model& m, int index, const AccessorRule& rule, size_t maxCount,
                std::vector<float>* out, std::string* error);
bool ReadIndices(const tinygltf::Model& m, int index, size_t maxCount, std::vector<uint32_t>* out,
                 std::string* error);

// A saved tag matrix: 16 finite numbers in the tag node's extras under this key.
constexpr const char* kTagMatrixKey = "kivTagMatrix";

// --- Conversion ----------------------------------------------------------------------------
// Builds the model from the parsed document: the default scene's node tree, its meshes'
// triangles in model coordinates, its tags. Primitives that draw no triangles are left
// out and noted in out->notes.
bool Convert(const tinygltf::Model& m, Model* out, std::string* error);

}  // namespace rxmodel
