// Reference model library: model instances, tags, rendering and boxes. It implements the
// engine's model calls (kivQModel.h) and adds the calls the actor library, hosts, renderers
// and tools make.
// A model handle is an opaque pointer to one loaded model instance.
//
// Every function returns S_OK or E_FAIL. A NULL (or already destroyed) handle means
// "nothing to do": the function writes zeros to its outputs (FindTag writes -1, the
// "no such tag" index) and returns E_FAIL. Call the library from one thread.
//
// An instance holds its geometry in model coordinates (GetModelInfo: first the vertex
// count, then the triangle count; GetInstBoxI: the axis-aligned box of that geometry) and
// its tags: the nodes whose names begin with "tag_", each with its placement from the file
// and a tag matrix (identity until SetTagMatrix) that places what is attached there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kivQModel.h"
#include "kivTypes.h"

extern "C" {

// --- What plug-ins call (kivQModel.h), as this library does it --------------------------
// AttachModel attaches the child at the first tag of that name. A child hangs at one place
// only: attaching it again moves it. A child that would draw its own ancestor is refused.
// DestroyModel destroys the instance in *slot (detaching it from its parent and its
// children) and clears the slot. A slot that holds NULL is left alone.
// Render records draws in the frame's draw list (below): the model under the matrix on top
// of the shader library's stack, then every attached child under
//   child world = tag matrix x tag placement x parent world   (row vectors).
// context, alpha and flags are accepted and not used; skin is recorded with each draw.

// --- Reference library: loading and saving, for the actor library ---------------------
// Loads a glTF 2.0 model (.gltf or .glb) into a new instance written to *model (NULL on
// failure): the triangles of every mesh of the default scene's nodes (TRIANGLES, and
// TRIANGLE_STRIP and TRIANGLE_FAN turned into triangles; 8-, 16- or 32-bit indices;
// dense, strided, interleaved or sparse accessors; integer positions and normals under
// KHR_mesh_quantization), placed by the node transforms, skins at the pose the nodes give,
// morph targets at their weights, instances of EXT_mesh_gpu_instancing each in place, and
// flat normals where a primitive has none. Primitives that draw points or
// lines are left out with one console note per file. The colour is the base colour of the
// first primitive with a material, else white (glTF's default material).
// Only regular files are read, buffers embedded or in the model's own folder. A file that
// is not sound glTF, that requires an extension the library does not support, or that
// reaches outside that folder is refused with an urgent console message naming the file
// and the reason.
// Every instance of one file shares the file's geometry and tags, read once and kept
// while any of them lives; each instance keeps its own tag matrices and attachments. A
// file changed on disk since, or one of whose buffer files changed, is read anew.
HRESULT kivQModel_LoadModel(const char* path, void** model);
// How many files' geometry is held now, each shared by the instances loaded from it.
size_t kivQModel_GetSharedFileCount();
// Loads from memory; relative buffer URIs resolve inside baseDir only (NULL: none allowed).
HRESULT kivQModel_LoadModelFromMemory(const void* data, size_t size, const char* baseDir,
                                      void** model);
// Writes the instance's current state (geometry, tags, tag matrices) as glTF with embedded
// buffers; a path ending in ".glb" gives the binary form. The file is replaced atomically.
HRESULT kivQModel_SaveModel(void* model, const char* path);

// --- Reference library: the frame's draw list -----------------------------------------
// One entry per drawn model: the model itself or a child attached at one of its tags.
// The list grows until kivQModel_ClearDraws (the host clears it every frame), up to
// kivQModel_MaxDraws entries and as far as memory allows: a Render whose draws it cannot hold
// fails, keeping the draws it could record, and the first such Render since the last clear
// says so on the urgent console ("out of memory", or the limit), once however many follow.
// One entry of the draw list.
struct kivQModelDraw {
  void* model;      // the model instance drawn
  float world[16];  // MXMATRIX: the model's world matrix, row-major, row vectors
  int skin;         // the skin index Render was given
};
// The entries recorded since the last clear, the list itself (valid until the next Render
// or clear), and the clear.
// @{
size_t kivQModel_GetDrawCount();
const kivQModelDraw* kivQModel_GetDraws();
void kivQModel_ClearDraws();
// @}
// The most entries the list holds between two clears: a million actors of two draws each, and
// room beside them; some 320 MB of entries.
constexpr size_t kivQModel_MaxDraws = size_t{1} << 22;
// The Renders since the last clear that the list could not hold, for want of memory and past
// kivQModel_MaxDraws: a host that counts them before and after a call into an actor knows
// that call's drawing was cut short, and why.
void kivQModel_GetLostDraws(size_t* forMemory, size_t* pastLimit);
// How many clears have taken draws off the list: a host that knows the count of its own
// clears sees one made by anyone else, whatever was drawn after it.
unsigned long long kivQModel_GetClearCount();
// Drops the entries past the first `count`: a host that draws between frames to check a
// drawing leaves the frame's list as it found it.
void kivQModel_TruncateDraws(size_t count);

// --- Reference library: geometry and tags, for renderers and tools --------------------
// A view of a model's triangles.
struct kivQModelMesh {
  const float* positions;  // 3 floats per vertex, model coordinates
  const float* normals;    // 3 floats per vertex
  uint32_t vertexCount;     // vertices in positions and normals
  const uint32_t* indices;  // 3 per triangle
  uint32_t triangleCount;   // triangles in indices
  float color[4];  // base colour of the model's material (RGBA, 0..1)
};
// Fills *mesh with views into the instance's geometry, valid while the instance lives.
HRESULT kivQModel_GetMesh(void* model, kivQModelMesh* mesh);

// One tag of a model: its name and its placement in model coordinates (MXMATRIX).
struct kivQModelTagInfo {
  const char* name;     // the node's name, "tag_..."
  float placement[16];  // MXMATRIX, row-major
};
// Makes an instance from geometry (copied; normals may be NULL and are then computed from
// the triangles) and tags. Used by the model generator and by tests.
HRESULT kivQModel_CreateModel(const kivQModelMesh* mesh, const kivQModelTagInfo* tags,
                              int tagCount, void** model);
// Writes the mesh's area-weighted vertex normals, unit length (3 floats per vertex; zeros
// where no triangle with an area touches a vertex), for geometry that comes without
// normals. Fails, writing nothing, when an index names no vertex.
HRESULT kivQModel_ComputeNormals(const kivQModelMesh* mesh, float* normals);
// The instance's tags in index order (the order of the file's nodes). The name stays valid
// while the instance lives.
// @{
HRESULT kivQModel_GetTagCount(void* model, int* count);
HRESULT kivQModel_GetTag(void* model, int tagIndex, kivQModelTagInfo* tag);
// @}

}  // extern "C"
