// What the library accepts and changes, as the README states it: which nodes a file
// without scenes draws, data URIs of any media type, and normals it recomputes with a
// console note.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ConsoleCapture.h"
#include "GltfFixture.h"

namespace {

using nlohmann::json;

// With the scenes and the default scene removed, both root nodes must be drawn: the second node
// adds a second triangle, shifted 5 along x.
TEST(LoadRules, FileWithoutScenesDrawsEveryRootNode) {
  ModelFolder folder;
  json doc = TriangleDoc();
  doc.erase("scenes");
  doc.erase("scene");
  doc["nodes"].push_back({{"name", "second"}, {"mesh", 0}, {"translation", {5, 0, 0}}});
  Model model(Load(folder.Write(doc)));
  kivQModelMesh mesh{};
  ASSERT_EQ(kivQModel_GetMesh(model.handle, &mesh), S_OK);
  EXPECT_EQ(mesh.triangleCount, 2u);
  float lo[3], hi[3];
  kivQModel_GetInstBoxI(model.handle, lo, hi);
  // The triangle reaches x = 1, so the shifted copy brings the box's top in x to 1 + 5 = 6.
  EXPECT_EQ(hi[0], 6.0f);
  int tags = 0;
  kivQModel_GetTagCount(model.handle, &tags);
  EXPECT_EQ(tags, 1);
}

TEST(LoadRules, Base64DataUrisOfAnyMediaTypeAreRead) {
  static const char kTriangle[] =
      "AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAAAAABAAIA";  // TriangleBin() in base64
  // The prefixes cover a general media type, a plain-text one, an empty one, and upper-case scheme
  // and encoding words; each must decode to the same one-triangle buffer.
  for (const char* type : {"data:application/octet-stream;base64,", "data:text/plain;base64,", "data:;base64,",
                           "DATA:application/gltf-buffer;BASE64,"}) {
    SCOPED_TRACE(type);
    ModelFolder folder;
    json doc = TriangleDoc();
    doc["buffers"][0]["uri"] = std::string(type) + kTriangle;
    Model model(Load(folder.Write(doc)));
    kivQModelMesh mesh{};
    ASSERT_EQ(kivQModel_GetMesh(model.handle, &mesh), S_OK);
    EXPECT_EQ(mesh.triangleCount, 1u);
  }
}

TEST(LoadRules, UnsoundNormalsAreRecomputedFromTheTrianglesWithOneNote) {
  // The first primitive has one sound normal and two zero ones. The second has one normal each
  // holding NaN, infinity, and a tiny y with NaN, so all three are non-finite. That makes 2 + 3 =
  // 5 unsound normals.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // Two primitives on the same triangle: the first with one sound normal and two of zero
  // length, the second with non-finite ones.
  const float normals[18] = {0, 1, 0, 0, 0, 0, 0, 0, 0, nan, 0, 0, inf, 0, 0, 0, 1e-30f, nan};
  ModelFolder folder;
  WriteFile(folder.File("normals.bin"), std::string(reinterpret_cast<const char*>(normals), sizeof normals));
  json doc = TriangleDoc();
  doc["buffers"].push_back({{"uri", "normals.bin"}, {"byteLength", sizeof normals}});
  // Each view is 36 bytes, three VEC3 floats, and the second view starts where the first ends.
  doc["bufferViews"].push_back({{"buffer", 1}, {"byteOffset", 0}, {"byteLength", 36}});
  doc["bufferViews"].push_back({{"buffer", 1}, {"byteOffset", 36}, {"byteLength", 36}});
  doc["accessors"].push_back({{"bufferView", 2}, {"componentType", 5126}, {"count", 3}, {"type", "VEC3"}});
  doc["accessors"].push_back({{"bufferView", 3}, {"componentType", 5126}, {"count", 3}, {"type", "VEC3"}});
  doc["meshes"][0]["primitives"] = {{{"attributes", {{"POSITION", 0}, {"NORMAL", 2}}}, {"indices", 1}},
                                    {{"attributes", {{"POSITION", 0}, {"NORMAL", 3}}}, {"indices", 1}}};
  const std::string path = folder.Write(doc);
  // The capture has to begin before Load so that the note printed while loading is caught.
  ConsoleCapture console;
  Model model(Load(path));
  kivQModelMesh mesh{};
  ASSERT_EQ(kivQModel_GetMesh(model.handle, &mesh), S_OK);
  // Both primitives share the position and index accessors, yet each brings its own three
  // vertices, making 6.
  ASSERT_EQ(mesh.vertexCount, 6u);
  // Only the first vertex keeps its sound (0, 1, 0); the other five get the triangle's face
  // normal.
  const float expected[18] = {0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  for (size_t i = 0; i < 18; ++i) EXPECT_EQ(mesh.normals[i], expected[i]) << "component " << i;
  const std::string& notes = console.Normal();
  EXPECT_NE(notes.find("5 normals of zero length or not finite recomputed from the triangles"), std::string::npos)
      << notes;
  // Finding "recomputed" at the same place from both ends means it appears once, so both
  // primitives are reported in one note.
  EXPECT_EQ(notes.find("recomputed"), notes.rfind("recomputed")) << "one note per file: " << notes;
  EXPECT_NE(notes.find("model.gltf"), std::string::npos) << notes;
  // Recomputing normals writes to the normal console only, never the urgent one.
  EXPECT_EQ(console.Urgent(), "");
}

TEST(LoadRules, SoundNormalsLoadWithoutANote) {
  const float normals[9] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
  ModelFolder folder;
  WriteFile(folder.File("normals.bin"), std::string(reinterpret_cast<const char*>(normals), sizeof normals));
  json doc = TriangleDoc();
  doc["buffers"].push_back({{"uri", "normals.bin"}, {"byteLength", sizeof normals}});
  doc["bufferViews"].push_back({{"buffer", 1}, {"byteOffset", 0}, {"byteLength", 36}});
  doc["accessors"].push_back({{"bufferView", 2}, {"componentType", 5126}, {"count", 3}, {"type", "VEC3"}});
  doc["meshes"][0]["primitives"][0]["attributes"]["NORMAL"] = 2;
  ConsoleCapture console;
  Model model(Load(folder.Write(doc)));
  EXPECT_EQ(console.Normal().find("recomputed"), std::string::npos) << console.Normal();
}

}  // namespace
