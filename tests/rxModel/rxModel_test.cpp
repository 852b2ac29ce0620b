// Model instances: geometry and tags from files, attachment, the draw list, saving.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "ConsoleCapture.h"
#include "GltfFixture.h"
#include "rxsh.h"

namespace {

using nlohmann::json;
using Matrix = std::array<float, 16>;

// Column-major identity; the same sixteen-float layout that Apply reads, with the move in elements
// 12 to 14.
constexpr Matrix kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The move sits in elements 12, 13 and 14, which Apply adds after the linear part; so
// Apply(Translation(1, 2, 3), {0, 0, 0}) gives (1, 2, 3).
Matrix Translation(float x, float y, float z) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}; }

// Row-vector point transform: (x, y, z, 1) * m.
std::array<float, 3> Apply(const float* m, std::array<float, 3> p) {
  std::array<float, 3> out;
  // Output c takes column c: m[c], m[4 + c] and m[8 + c] weigh x, y and z, and m[12 + c] is the
  // offset. With the quarter turn {0, 0, -1, 0, ...}, the point (1, 0, 0) maps to (0, 0, -1).
  for (int c = 0; c < 3; ++c) out[size_t(c)] = p[0] * m[c] + p[1] * m[4 + c] + p[2] * m[8 + c] + m[12 + c];
  return out;
}

void ExpectNear(std::array<float, 3> actual, std::array<float, 3> expected, const char* what) {
  // Each component is checked on its own to within 1e-5, and the message names which one failed.
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-5f) << what << " [" << i << "]";
}

// The mesh points into positions and indices, which live only until this function returns. The
// counts are element counts divided by three, so trailing elements that do not make a whole vertex
// or triangle are dropped. Every model made here has the same colour, so saved colours can be
// compared.
void* Create(std::vector<float> positions, std::vector<uint32_t> indices,
             std::vector<kivQModelTagInfo> tags = {}) {
  kivQModelMesh mesh{};
  mesh.positions = positions.data();
  mesh.vertexCount = static_cast<uint32_t>(positions.size() / 3);
  mesh.indices = indices.data();
  mesh.triangleCount = static_cast<uint32_t>(indices.size() / 3);
  mesh.color[0] = 0.25f;
  mesh.color[1] = 0.5f;
  mesh.color[2] = 0.75f;
  mesh.color[3] = 1.0f;
  void* model = nullptr;
  // An empty tags vector may give a null data() pointer; it is passed with a count of zero.
  EXPECT_EQ(kivQModel_CreateModel(&mesh, tags.data(), static_cast<int>(tags.size()), &model), S_OK);
  return model;
}

// Only the name pointer is stored, so the name must outlive every use of the tag; the string
// literals used here do. The copy size comes from placement, not from the Matrix.
kivQModelTagInfo TagAt(const char* name, const Matrix& placement) {
  kivQModelTagInfo tag{name, {}};
  std::memcpy(tag.placement, placement.data(), sizeof tag.placement);
  return tag;
}

// Draws accumulate in one list across calls, and pushed matrices stay on the shader stack.
// Clearing both before and after each test keeps one test's draws and pushes out of the next.
class Draws : public ::testing::Test {
 protected:
  void SetUp() override { kivQModel_ClearDraws(); }
  void TearDown() override {
    kivQModel_ClearDraws();
    while (kivQShader_GetDepth() > 0) kivQShader_PopMatrix();
  }
};

// The fixture document gives a triangle spanning (0, 0, 0) to (1, 1, 0) and one tag node, tag_top,
// placed at (0, 2, 0).
TEST(ModelFile, OneTriangleWithATag) {
  ModelFolder folder;
  Model m(Load(folder.Write(TriangleDoc())));
  DWORD vertices = 0, triangles = 0;
  EXPECT_EQ(kivQModel_GetModelInfo(m.handle, &vertices, &triangles), S_OK);
  EXPECT_EQ(vertices, 3u);
  EXPECT_EQ(triangles, 1u);
  std::array<float, 3> lo, hi;
  EXPECT_EQ(kivQModel_GetInstBoxI(m.handle, lo.data(), hi.data()), S_OK);
  ExpectNear(lo, {0, 0, 0}, "minimum");
  ExpectNear(hi, {1, 1, 0}, "maximum");

  kivQModelMesh mesh;
  ASSERT_EQ(kivQModel_GetMesh(m.handle, &mesh), S_OK);
  // The file carries no normals that this test relies on; the load derives them. Vertex 1 at (1,
  // 0, 0) crossed with vertex 2 at (0, 1, 0) gives +z for this winding.
  for (uint32_t v = 0; v < 3; ++v) ExpectNear({mesh.normals[3 * v], mesh.normals[3 * v + 1], mesh.normals[3 * v + 2]},
                                              {0, 0, 1}, "normal computed from the winding");
  EXPECT_EQ(mesh.indices[2], 2u);

  // The starting -7 is neither a valid index nor the failure value -1, so both the success and the
  // failure writes can be seen.
  int tag = -7;
  EXPECT_EQ(kivQModel_FindTag(m.handle, "tag_top", &tag), S_OK);
  EXPECT_EQ(tag, 0);
  kivQModelTagInfo info;
  ASSERT_EQ(kivQModel_GetTag(m.handle, 0, &info), S_OK);
  EXPECT_STREQ(info.name, "tag_top");
  ExpectNear(Apply(info.placement, {0, 0, 0}), {0, 2, 0}, "tag origin");
  // A failed lookup still writes -1 rather than leaving the old index.
  EXPECT_EQ(kivQModel_FindTag(m.handle, "tag_none", &tag), E_FAIL);
  EXPECT_EQ(tag, -1);
  // "body" names a real node, but only nodes whose names begin with tag_ become tags.
  EXPECT_EQ(kivQModel_FindTag(m.handle, "body", &tag), E_FAIL) << "only tag_ nodes are tags";
}

TEST(ModelFile, NodeTransformsComposeDownTheTree) {
  ModelFolder folder;
  json doc = TriangleDoc();
  // With the quaternion order (x, y, z, w), (0, h, 0, h) is a half-angle of 45 degrees about +y,
  // which is a quarter turn.
  const double h = std::sqrt(0.5);
  // The body: scaled by 2, turned a quarter about +y (x goes to -z), moved by (10, 0, 0).
  doc["nodes"][0]["scale"] = {2, 2, 2};
  doc["nodes"][0]["rotation"] = {0, h, 0, h};
  doc["nodes"][0]["translation"] = {10, 0, 0};
  Model m(Load(folder.Write(doc)));
  kivQModelMesh mesh;
  ASSERT_EQ(kivQModel_GetMesh(m.handle, &mesh), S_OK);
  // Traced: (1, 0, 0) is scaled to (2, 0, 0), turned to (0, 0, -2), and moved to (10, 0, -2). (0,
  // 1, 0) becomes (0, 2, 0), the turn leaves it, and the move gives (10, 2, 0).
  ExpectNear({mesh.positions[3], mesh.positions[4], mesh.positions[5]}, {10, 0, -2}, "vertex (1, 0, 0)");
  ExpectNear({mesh.positions[6], mesh.positions[7], mesh.positions[8]}, {10, 2, 0}, "vertex (0, 1, 0)");
  // The normal takes the turn but not the scale or the move: +z turned a quarter about +y is +x.
  ExpectNear({mesh.normals[0], mesh.normals[1], mesh.normals[2]}, {1, 0, 0}, "normal turned with the body");
  kivQModelTagInfo tag;
  ASSERT_EQ(kivQModel_GetTag(m.handle, 0, &tag), S_OK);
  // The tag's local (0, 2, 0) is doubled to (0, 4, 0), unchanged by the turn, then moved to (10,
  // 4, 0). Its x axis goes from (1, 2, 0) to (2, 4, 0), then (0, 4, -2), then (10, 4, -2).
  ExpectNear(Apply(tag.placement, {0, 0, 0}), {10, 4, 0}, "tag below the body");
  ExpectNear(Apply(tag.placement, {1, 0, 0}), {10, 4, -2}, "tag axes turn with the body");
}

TEST(ModelFile, NodeMatrixIsCopiedNotTransposed) {
  ModelFolder folder;
  json doc = TriangleDoc();
  doc["nodes"][1].erase("translation");
  // A node matrix replaces the translation, so that key is erased first.
  doc["nodes"][1]["matrix"] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};  // column-major: a move by (5,6,7)
  Model m(Load(folder.Write(doc)));
  kivQModelTagInfo tag;
  ASSERT_EQ(kivQModel_GetTag(m.handle, 0, &tag), S_OK);
  // The move lands in 12 to 14 and element 3 stays zero, so the file's column-major order is
  // stored as is. That is the layout Apply treats as row-vector.
  EXPECT_EQ(tag.placement[12], 5.0f);
  EXPECT_EQ(tag.placement[13], 6.0f);
  EXPECT_EQ(tag.placement[14], 7.0f);
  EXPECT_EQ(tag.placement[3], 0.0f);
}

TEST(ModelFile, FirstOfDuplicateTagNamesWins) {
  ModelFolder folder;
  json doc = TriangleDoc();
  // Nodes 1, 2 and 3 all hang under the body, so the tags are gathered in the order tag_dup,
  // tag_other, tag_dup.
  doc["nodes"][0]["children"] = {1, 2, 3};
  doc["nodes"][1]["name"] = "tag_dup";
  doc["nodes"].push_back({{"name", "tag_other"}});
  doc["nodes"].push_back({{"name", "tag_dup"}, {"translation", {9, 9, 9}}});
  Model m(Load(folder.Write(doc)));
  int count = 0, index = -1;
  EXPECT_EQ(kivQModel_GetTagCount(m.handle, &count), S_OK);
  // Duplicates are kept: three tag nodes give three tags.
  EXPECT_EQ(count, 3);
  EXPECT_EQ(kivQModel_FindTag(m.handle, "tag_dup", &index), S_OK);
  // The lookup returns the earlier tag_dup, index 0, not the one moved by (9, 9, 9).
  EXPECT_EQ(index, 0);
  EXPECT_EQ(kivQModel_FindTag(m.handle, "tag_other", &index), S_OK);
  EXPECT_EQ(index, 1);
}

TEST(ModelFile, SavedModelLoadsBackTheSameInBothForms) {
  TempDir dir;
  // Four vertices, (0, 0, 0), (2, 0, 0), (0, 3, 0) and (0, 0, 4), and three triangles sharing
  // vertex 0, so the normals are not all alike.
  Model made(Create({0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4}, {0, 1, 2, 0, 2, 3, 0, 3, 1},
                    {TagAt("tag_a", Translation(1, 2, 3)), TagAt("tag_b", kIdentity)}));
  // As a row-vector matrix, row 0 is (0, 1, 0): x goes to +y, a quarter turn about z.
  const Matrix turned = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ASSERT_EQ(kivQModel_SetTagMatrix(made.handle, 1, const_cast<float*>(turned.data())), S_OK);
  // Both the text and binary forms must round-trip bit for bit: the checks below use memcmp, not a
  // tolerance.
  for (const char* name : {"copy.gltf", "copy.glb"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(SaveModel(made.handle, dir.File(name)), S_OK);
    Model back(Load(dir.File(name)));
    kivQModelMesh a, b;
    kivQModel_GetMesh(made.handle, &a);
    kivQModel_GetMesh(back.handle, &b);
    ASSERT_EQ(b.vertexCount, a.vertexCount);
    ASSERT_EQ(b.triangleCount, a.triangleCount);
    EXPECT_EQ(std::memcmp(b.positions, a.positions, 3 * sizeof(float) * a.vertexCount), 0);
    EXPECT_EQ(std::memcmp(b.normals, a.normals, 3 * sizeof(float) * a.vertexCount), 0);
    EXPECT_EQ(std::memcmp(b.indices, a.indices, 3 * sizeof(uint32_t) * a.triangleCount), 0);
    EXPECT_EQ(std::memcmp(b.color, a.color, sizeof a.color), 0);
    int count = 0;
    kivQModel_GetTagCount(back.handle, &count);
    ASSERT_EQ(count, 2);
    kivQModelTagInfo tag;
    kivQModel_GetTag(back.handle, 0, &tag);
    EXPECT_STREQ(tag.name, "tag_a");
    EXPECT_EQ(std::memcmp(tag.placement, Translation(1, 2, 3).data(), sizeof tag.placement), 0);

    // The tag matrix set before saving places a child as before.
    Model child(Create({0, 0, 0}, {}));
    // No matrix is pushed, and tag_b's placement is the identity, so the child's world should be
    // exactly the saved tag matrix.
    kivQModel_AttachModel(back.handle, "tag_b", child.handle);
    kivQModel_ClearDraws();
    kivQModel_Render(back.handle, nullptr, -1.0f, 0, 0);
    // The parent draws first, then its child.
    ASSERT_EQ(kivQModel_GetDrawCount(), 2u);
    EXPECT_EQ(std::memcmp(kivQModel_GetDraws()[1].world, turned.data(), sizeof turned), 0);
    kivQModel_ClearDraws();
  }
  // Entries lists the folder's contents; the two saved files and nothing else means each save left
  // no side file.
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"copy.glb", "copy.gltf"})) << "no temporary left behind";
}

TEST(ModelFile, SavedModelsWithoutTrianglesOrTagsLoadBack) {
  TempDir dir;
  // Three shapes that might be written as empty buffers: no vertices at all, loose vertices, and
  // tags with no geometry.
  Model empty(Create({}, {}));
  Model points(Create({1, 2, 3, 4, 5, 6}, {}));
  Model tagsOnly(Create({}, {}, {TagAt("tag_a", Translation(0, 1, 0))}));
  for (const char* name : {"model.gltf", "model.glb"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(SaveModel(empty.handle, dir.File(std::string("empty-") + name)), S_OK);
    Model emptyBack(Load(dir.File(std::string("empty-") + name)));
    // Starting at 9 shows that the call wrote both counts.
    DWORD vertices = 9, triangles = 9;
    kivQModel_GetModelInfo(emptyBack.handle, &vertices, &triangles);
    EXPECT_EQ(vertices + triangles, 0u);

    // Vertices without triangles are saved as points, which a load leaves out.
    ConsoleCapture console;
    ASSERT_EQ(SaveModel(points.handle, dir.File(std::string("points-") + name)), S_OK);
    Model pointsBack(Load(dir.File(std::string("points-") + name)));
    kivQModel_GetModelInfo(pointsBack.handle, &vertices, &triangles);
    EXPECT_EQ(vertices + triangles, 0u);
    EXPECT_NE(console.Normal().find("points or lines left out"), std::string::npos) << console.Normal();
    // A second instance shares the file's model: its note is not told again.
    Model pointsAgain(Load(dir.File(std::string("points-") + name)));
    // find equal to rfind means the phrase appears once, so the second load of the same file
    // printed no second note.
    EXPECT_EQ(console.Normal().find("left out"), console.Normal().rfind("left out")) << "one note per file";

    ASSERT_EQ(SaveModel(tagsOnly.handle, dir.File(std::string("tags-") + name)), S_OK);
    Model tagsBack(Load(dir.File(std::string("tags-") + name)));
    int tag = -1;
    // A file with only tags must still yield the tag.
    EXPECT_EQ(kivQModel_FindTag(tagsBack.handle, "tag_a", &tag), S_OK);
  }
}

TEST(ModelHandles, ComputeNormalsWeighsTrianglesByArea) {
  // Vertex 0 is shared by a large triangle facing +z and a small one facing +x; vertex 5
  // belongs to no triangle.
  const float positions[18] = {0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 1, 0, 0, 0, 1, 9, 9, 9};
  const uint32_t indices[6] = {0, 1, 2, 0, 3, 4};
  kivQModelMesh mesh{};
  mesh.positions = positions;
  mesh.vertexCount = 6;
  mesh.indices = indices;
  mesh.triangleCount = 2;
  float normals[18];
  ASSERT_EQ(kivQModel_ComputeNormals(&mesh, normals), S_OK);
  // The area-weighted sum is 8 × (0, 0, 1) + 0.5 × (1, 0, 0) = (0.5, 0, 8), in the ratio 1 : 16.
  // Normalised, that is (1, 0, 16) / √257.
  ExpectNear({normals[0], normals[1], normals[2]}, {1 / std::sqrt(257.0f), 0, 16 / std::sqrt(257.0f)},
             "shared vertex: sixteen times more of the large triangle");
  ExpectNear({normals[3], normals[4], normals[5]}, {0, 0, 1}, "large triangle");
  ExpectNear({normals[9], normals[10], normals[11]}, {1, 0, 0}, "small triangle");
  // A vertex that no triangle touches gets a zero vector, not a made-up direction.
  ExpectNear({normals[15], normals[16], normals[17]}, {0, 0, 0}, "no triangle");

  // Index 6 equals the vertex count, so it is one past the last vertex.
  const uint32_t beyond[3] = {0, 1, 6};
  mesh.indices = beyond;
  mesh.triangleCount = 1;
  // The sentinel 7 shows that a failed call writes nothing, even to the vertices before the bad
  // index.
  normals[0] = 7;
  EXPECT_EQ(kivQModel_ComputeNormals(&mesh, normals), E_FAIL) << "an index names no vertex";
  EXPECT_EQ(normals[0], 7) << "nothing written";
  EXPECT_EQ(kivQModel_ComputeNormals(nullptr, normals), E_FAIL);
  EXPECT_EQ(kivQModel_ComputeNormals(&mesh, nullptr), E_FAIL);
}

// Every entry point refuses a null handle with E_FAIL and, where it has out-parameters, zeroes
// them.
TEST(ModelHandles, NullMeansNothingToDoAndZeros) {
  DWORD first = 5, second = 5;
  EXPECT_EQ(kivQModel_GetModelInfo(nullptr, &first, &second), E_FAIL);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(second, 0u);
  float lo[3] = {1, 1, 1}, hi[3] = {1, 1, 1};
  EXPECT_EQ(kivQModel_GetInstBoxI(nullptr, lo, hi), E_FAIL);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(lo[i] == 0 && hi[i] == 0);
  int tag = 5, count = 5;
  EXPECT_EQ(kivQModel_FindTag(nullptr, "tag_rotor", &tag), E_FAIL);
  EXPECT_EQ(tag, -1);
  EXPECT_EQ(kivQModel_GetTagCount(nullptr, &count), E_FAIL);
  EXPECT_EQ(count, 0);
  float matrix[16] = {};
  EXPECT_EQ(kivQModel_SetTagMatrix(nullptr, 0, matrix), E_FAIL);
  kivQModel_ClearDraws();
  EXPECT_EQ(kivQModel_Render(nullptr, nullptr, -1.0f, 0, 0), E_FAIL);
  EXPECT_EQ(kivQModel_GetDrawCount(), 0u);
  kivQModelMesh mesh;
  // Filling the struct with 0xFF makes both the zeroed count and the null pointer visible.
  std::memset(&mesh, 0xFF, sizeof mesh);
  EXPECT_EQ(kivQModel_GetMesh(nullptr, &mesh), E_FAIL);
  EXPECT_EQ(mesh.vertexCount, 0u);
  EXPECT_EQ(mesh.positions, nullptr);
  // The name and placement start non-empty so that their clearing can be seen.
  kivQModelTagInfo info{"x", {1}};
  EXPECT_EQ(kivQModel_GetTag(nullptr, 0, &info), E_FAIL);
  EXPECT_EQ(info.name, nullptr);
  EXPECT_EQ(kivQModel_AttachModel(nullptr, "tag_rotor", nullptr), E_FAIL);
  EXPECT_EQ(kivQModel_SaveModel(nullptr, "/tmp/never.gltf"), E_FAIL);
  void* slot = nullptr;
  // A slot that already holds null fails and stays null; a null slot pointer fails as well.
  EXPECT_EQ(kivQModel_DestroyModel(&slot), E_FAIL);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(kivQModel_DestroyModel(nullptr), E_FAIL);
  int notAModel = 0;
  void* foreign = &notAModel;
  // The handle points to real memory this library did not allocate, and it is still refused.
  EXPECT_EQ(kivQModel_GetModelInfo(foreign, &first, &second), E_FAIL) << "a handle this library did not make";
  EXPECT_EQ(kivQModel_DestroyModel(&foreign), E_FAIL);
}

TEST(ModelHandles, CreateRefusesBrokenGeometry) {
  const float nan = std::nanf("");
  const float positions[6] = {0, 0, 0, nan, 0, 0};
  const uint32_t indices[3] = {0, 1, 5};
  kivQModelMesh mesh{};
  mesh.positions = positions;
  mesh.vertexCount = 2;
  // The out-pointer starts non-null so that the reset to nullptr on failure can be seen.
  void* model = &mesh;
  EXPECT_EQ(kivQModel_CreateModel(&mesh, nullptr, 0, &model), E_FAIL) << "not a number";
  EXPECT_EQ(model, nullptr);
  // With one vertex, only index 0 is valid, so indices 1 and 5 are out of range. The NaN vertex no
  // longer counts.
  mesh.vertexCount = 1;
  mesh.indices = indices;
  mesh.triangleCount = 1;
  EXPECT_EQ(kivQModel_CreateModel(&mesh, nullptr, 0, &model), E_FAIL) << "index out of range";
  mesh.triangleCount = 0;
  // A tag needs a name, and a non-zero tag count needs an array.
  const kivQModelTagInfo unnamed{nullptr, {}};
  EXPECT_EQ(kivQModel_CreateModel(&mesh, &unnamed, 1, &model), E_FAIL);
  EXPECT_EQ(kivQModel_CreateModel(&mesh, nullptr, 1, &model), E_FAIL);
  EXPECT_EQ(kivQModel_CreateModel(nullptr, nullptr, 0, &model), E_FAIL);
}

// Render records a draw and does not draw at once. The draw's world is the top of the shader
// stack, and its skin is Render's last argument.
TEST_F(Draws, RenderUsesTheTopOfTheMatrixStack) {
  Model m(Create({0, 0, 0}, {}));
  const Matrix world = Translation(4, 5, 6);
  kivQShader_PushMatrix(const_cast<float*>(world.data()));
  ASSERT_EQ(kivQModel_Render(m.handle, nullptr, -1.0f, 0, 3), S_OK);
  ASSERT_EQ(kivQModel_GetDrawCount(), 1u);
  const kivQModelDraw& draw = kivQModel_GetDraws()[0];
  EXPECT_EQ(draw.model, m.handle);
  EXPECT_EQ(draw.skin, 3);
  EXPECT_EQ(std::memcmp(draw.world, world.data(), sizeof world), 0);
  kivQModel_ClearDraws();
  EXPECT_EQ(kivQModel_GetDrawCount(), 0u);
}

TEST_F(Draws, AttachedChildIsDrawnUnderTagMatrixTimesPlacementTimesParent) {
  // The child's world is the tag matrix, then the tag placement, then the parent's world, applied
  // in that order to a row vector.
  Model parent(Create({0, 0, 0}, {}, {TagAt("tag_rotor", Translation(0, 9.5f, 0))}));
  Model child(Create({0, 0, 0}, {}));
  ASSERT_EQ(kivQModel_AttachModel(parent.handle, "tag_rotor", child.handle), S_OK);
  const Matrix quarterTurn = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};  // +x to -z
  int tag = -1;
  ASSERT_EQ(kivQModel_FindTag(parent.handle, "tag_rotor", &tag), S_OK);
  ASSERT_EQ(kivQModel_SetTagMatrix(parent.handle, tag, const_cast<float*>(quarterTurn.data())), S_OK);
  const Matrix world = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 100, 0, 0, 1};  // doubled, moved by (100, 0, 0)
  kivQShader_PushMatrix(const_cast<float*>(world.data()));
  // The skin given to the parent is passed on to the attached child's draw.
  ASSERT_EQ(kivQModel_Render(parent.handle, nullptr, -1.0f, 0, 1), S_OK);
  ASSERT_EQ(kivQModel_GetDrawCount(), 2u);
  const kivQModelDraw* draws = kivQModel_GetDraws();
  EXPECT_EQ(draws[0].model, parent.handle);
  EXPECT_EQ(draws[1].model, child.handle);
  EXPECT_EQ(draws[1].skin, 1);
  // A blade tip at (1, 0, 0): turned to (0, 0, -1), raised to the tag, then doubled and moved.
  ExpectNear(Apply(draws[1].world, {1, 0, 0}), {100, 19, -2}, "child point");
  ExpectNear(Apply(draws[1].world, {0, 0, 0}), {100, 19, 0}, "child origin");
}

TEST_F(Draws, TagMatrixIndexOutOfRangeChangesNothing) {
  Model parent(Create({0, 0, 0}, {}, {TagAt("tag_rotor", Translation(0, 1, 0))}));
  Model child(Create({0, 0, 0}, {}));
  kivQModel_AttachModel(parent.handle, "tag_rotor", child.handle);
  Matrix junk;
  junk.fill(9.0f);
  // There is one tag, so -1, 1 and 1000 are all out of range.
  for (int index : {-1, 1, 1000}) EXPECT_EQ(kivQModel_SetTagMatrix(parent.handle, index, junk.data()), E_FAIL) << index;
  EXPECT_EQ(kivQModel_SetTagMatrix(parent.handle, 0, nullptr), E_FAIL);
  kivQModel_Render(parent.handle, nullptr, -1.0f, 0, 0);
  ASSERT_EQ(kivQModel_GetDrawCount(), 2u);
  // No matrix is pushed and the tag matrix is untouched, so the child's world equals its
  // placement, bit for bit.
  EXPECT_EQ(std::memcmp(kivQModel_GetDraws()[1].world, Translation(0, 1, 0).data(), sizeof(Matrix)), 0);
}

TEST_F(Draws, AttachmentRefusesMissingTagsAndCycles) {
  Model a(Create({0, 0, 0}, {}, {TagAt("tag_x", kIdentity)}));
  Model b(Create({0, 0, 0}, {}, {TagAt("tag_x", kIdentity)}));
  EXPECT_EQ(kivQModel_AttachModel(a.handle, "tag_missing", b.handle), E_FAIL);
  EXPECT_EQ(kivQModel_AttachModel(a.handle, nullptr, b.handle), E_FAIL);
  // A model cannot be attached to itself.
  EXPECT_EQ(kivQModel_AttachModel(a.handle, "tag_x", a.handle), E_FAIL);
  ASSERT_EQ(kivQModel_AttachModel(a.handle, "tag_x", b.handle), S_OK);
  // b already hangs under a, so hanging a under b would close a loop.
  EXPECT_EQ(kivQModel_AttachModel(b.handle, "tag_x", a.handle), E_FAIL) << "a would draw itself";
  EXPECT_EQ(kivQModel_Render(a.handle, nullptr, -1.0f, 0, 0), S_OK);
  EXPECT_EQ(kivQModel_GetDrawCount(), 2u);
}

TEST_F(Draws, ReattachingMovesTheChild) {
  Model first(Create({0, 0, 0}, {}, {TagAt("tag_x", kIdentity)}));
  Model second(Create({0, 0, 0}, {}, {TagAt("tag_x", kIdentity)}));
  Model child(Create({0, 0, 0}, {}));
  kivQModel_AttachModel(first.handle, "tag_x", child.handle);
  // Attaching twice to the same tag leaves one attachment, not two.
  kivQModel_AttachModel(first.handle, "tag_x", child.handle);
  kivQModel_AttachModel(second.handle, "tag_x", child.handle);
  kivQModel_Render(first.handle, nullptr, -1.0f, 0, 0);
  // The last attach moved the child to second, so first draws only itself.
  EXPECT_EQ(kivQModel_GetDrawCount(), 1u);
  kivQModel_Render(second.handle, nullptr, -1.0f, 0, 0);
  // second adds itself and the child to the one draw already in the list.
  EXPECT_EQ(kivQModel_GetDrawCount(), 3u);
}

TEST_F(Draws, DestroyingEitherSideDetaches) {
  Model parent(Create({0, 0, 0}, {}, {TagAt("tag_x", kIdentity)}));
  void* child = Create({0, 0, 0}, {});
  kivQModel_AttachModel(parent.handle, "tag_x", child);
  kivQModel_Render(parent.handle, nullptr, -1.0f, 0, 0);
  ASSERT_EQ(kivQModel_GetDrawCount(), 2u);
  // Destroying the child clears the caller's slot, and also removes the draw it recorded earlier.
  EXPECT_EQ(kivQModel_DestroyModel(&child), S_OK);
  EXPECT_EQ(child, nullptr) << "the slot is cleared";
  EXPECT_EQ(kivQModel_GetDrawCount(), 1u) << "the destroyed model's draw is gone";
  kivQModel_ClearDraws();
  kivQModel_Render(parent.handle, nullptr, -1.0f, 0, 0);
  EXPECT_EQ(kivQModel_GetDrawCount(), 1u);

  Model orphan(Create({0, 0, 0}, {}));
  void* parent2 = Create({0, 0, 0}, {}, {TagAt("tag_x", kIdentity)});
  kivQModel_AttachModel(parent2, "tag_x", orphan.handle);
  // Destroying the parent leaves the orphan a valid model that draws on its own.
  kivQModel_DestroyModel(&parent2);
  kivQModel_ClearDraws();
  EXPECT_EQ(kivQModel_Render(orphan.handle, nullptr, -1.0f, 0, 0), S_OK);
  EXPECT_EQ(kivQModel_GetDrawCount(), 1u);
}

// Destroyed instances leave the list in its order, however many go between two reads, and
// an instance made afterwards (perhaps at a freed address) keeps every draw it records.
TEST_F(Draws, DestroyedInstancesLeaveTheListAndNewOnesKeepTheirDraws) {
  std::vector<void*> drawn;
  for (int i = 0; i < 5; ++i) {
    drawn.push_back(Create({0, 0, 0}, {}));
    kivQModel_Render(drawn.back(), nullptr, -1.0f, 0, i);
  }
  void* undrawn = Create({0, 0, 0}, {});
  // The models are destroyed out of order, and undrawn is destroyed too, though it has no draws to
  // remove.
  for (int i : {3, 0, 1}) kivQModel_DestroyModel(&drawn[size_t(i)]);
  kivQModel_DestroyModel(&undrawn);
  std::vector<void*> fresh;
  for (int i = 0; i < 4; ++i) {
    fresh.push_back(Create({0, 0, 0}, {}));
    kivQModel_Render(fresh.back(), nullptr, -1.0f, 0, 10 + i);
  }
  ASSERT_EQ(kivQModel_GetDrawCount(), 6u);
  // The survivors 2 and 4 keep their order, followed by the four fresh draws, none of them lost to
  // a reused address.
  const int skins[] = {2, 4, 10, 11, 12, 13};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(kivQModel_GetDraws()[i].skin, skins[i]) << i;
  for (void*& m : fresh) kivQModel_DestroyModel(&m);
  for (void*& m : drawn) kivQModel_DestroyModel(&m);
  // Destroying every model empties the list.
  EXPECT_EQ(kivQModel_GetDrawCount(), 0u);
}

// A frame of many actors: the list holds every draw, in order, past any power of two a
// fixed list might stop at.
TEST_F(Draws, TheListHoldsEveryDrawOfALargeFrame) {
  Model m(Create({0, 0, 0}, {}));
  // 196613 draws is more than both 2^16 and 2^17.
  constexpr int kDraws = 3 * 65536 + 5;
  for (int i = 0; i < kDraws; ++i) ASSERT_EQ(kivQModel_Render(m.handle, nullptr, -1.0f, 0, i), S_OK) << i;
  ASSERT_EQ(kivQModel_GetDrawCount(), size_t{kDraws});
  // ASSERT stops at the first wrong skin, so one fault does not print thousands of failures.
  for (int i = 0; i < kDraws; ++i) ASSERT_EQ(kivQModel_GetDraws()[i].skin, i);
}

}  // namespace
