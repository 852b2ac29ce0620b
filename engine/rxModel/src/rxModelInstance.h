// Internal state of the reference model library: one loaded model instance.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mxmath.h"

namespace rxmodel {

// MXMATRIX layout: row-major, row vectors multiplied from the left, translation in row 4.
// On a 16-byte boundary, as the math library's fast routines want their matrices.
struct alignas(16) Matrix : std::array<float, 16> {
  MXMATRIX* Mx() { return reinterpret_cast<MXMATRIX*>(data()); }
  const MXMATRIX* Mx() const { return reinterpret_cast<const MXMATRIX*>(data()); }
};

constexpr Matrix kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// out = a x b: a applied first, then b.
Matrix Multiply(const Matrix& a, const Matrix& b);

// Area-weighted vertex normals of the triangles, unit length (zeros for a vertex that no
// triangle with an area touches). Every index must be below vertexCount.
void ComputeVertexNormals(const float* positions, uint32_t vertexCount, const uint32_t* indices,
                          uint32_t triangleCount, float* normals);

// A tag as the file gives it.
struct TagShape {
  std::string name;
  Matrix placement = kIdentity;  // the node's transform composed down the node tree
  Matrix matrix = kIdentity;     // the tag matrix saved with the model, each instance's first
};

// What a model file holds: loaded once, then shared unchanged by every instance of it.
struct Model {
  std::vector<float> positions;     // 3 per vertex, model coordinates
  std::vector<float> normals;       // 3 per vertex
  std::vector<uint32_t> indices;    // 3 per triangle
  std::array<float, 4> color = {1.0f, 1.0f, 1.0f, 1.0f};  // glTF's default material
  std::array<float, 3> boxMin = {0, 0, 0};
  std::array<float, 3> boxMax = {0, 0, 0};
  std::vector<TagShape> tags;
  std::vector<std::string> notes;  // what the load left out, told when the file is read

  uint32_t VertexCount() const { return static_cast<uint32_t>(positions.size() / 3); }
  uint32_t TriangleCount() const { return static_cast<uint32_t>(indices.size() / 3); }
  // Box of the geometry; all zeros without geometry.
  void ComputeBox();
  // Vertex normals from the triangles, for geometry that carries none.
  void ComputeNormals();
};

struct Instance;

// What an instance keeps of each tag: its own matrix and what hangs there.
struct TagState {
  Matrix matrix = kIdentity;  // set by the caller; places what hangs at the tag
  std::vector<Instance*> children;
};

struct Instance {
  explicit Instance(std::shared_ptr<const Model> model);

  std::shared_ptr<const Model> model;  // never null
  std::vector<TagState> tags;          // one per model->tags, in the same order
  Instance* parent = nullptr;          // where this instance hangs, if it was attached
  size_t parentTag = 0;
  uint64_t drawnIn = 0;  // the draw list's generation it was last drawn in
};

// Bounds on what a file may ask for; beyond them a model is refused, not allocated.
constexpr size_t kMaxFileBytes = 64u << 20;      // the model file and each buffer file
constexpr size_t kMaxTotalBytes = 256u << 20;    // everything one load reads from disk
constexpr size_t kMaxVertices = 4u << 20;
constexpr size_t kMaxTriangles = 4u << 20;
// A primitive counts once for every node and instance that draws it, stored or not
// (points and lines are drawn too, and left out).
constexpr size_t kMaxDrawnPrimitives = 4u << 20;
// The work of turning a parsed file into a model, which products of counts (targets times
// vertices, nodes times joints) would otherwise leave unbounded, in steps: each morph
// target displacement, joint and weight value, index and instance transform read (again
// each time a node or instance draws it), each joint placed and inverse bind matrix read,
// and, where flat normals are made, each vertex and corner of the primitive and each
// comparison of two corners. A model at the vertex and triangle limits takes from a fifth
// of it (with normals) to two thirds (skinned, eight joints a vertex).
constexpr size_t kMaxLoadSteps = 64u << 20;
constexpr int kMaxJsonDepth = 64;  // at most 64: the shape scan keeps a bit a level
// A JSON value costs the parsers hundreds of bytes, far more than its text: what the
// parsed document would take is estimated from its text before it is parsed, each element
// at the most its kind was measured to cost (an object 640 bytes, as a node costs; an
// array 160; a member of an object 450, as an extra's member costs; a value in an array
// 210), and bounded here. A loose object as an artist's tool exports it (a node, a mesh,
// three attributes with their accessors and views) is estimated at about 26 KB and takes
// about 12 KB: some 39,000 of them fit.
constexpr uint64_t kMaxJsonBytes = uint64_t(1) << 30;
constexpr uint64_t kJsonObjectBytes = 640, kJsonArrayBytes = 160, kJsonMemberBytes = 450, kJsonValueBytes = 210;

struct FileRead;

// Builds a model from the glTF bytes; on failure returns false with the reason.
// baseDir is the folder that external buffers must lie in (empty: none allowed).
// *buffers receives the buffer files read.
bool LoadGltf(const unsigned char* data, size_t size, const std::string& baseDir, Model* out,
              std::vector<FileRead>* buffers, std::string* error);

// Writes the instance (its model and its own tag matrices) as glTF (binary when the path ends in ".glb").
bool SaveGltf(const Instance& model, const std::string& path, std::string* error);

}  // namespace rxmodel
