// The pose a mesh loads in: skins through their joints at every component type glTF
// allows for joints and weights, instances at every component type of their transforms,
// and the refusals of skins, morph targets and instances that do not fit together.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ConsoleCapture.h"
#include "GltfFixture.h"

namespace {

using nlohmann::json;

// Bytes of a buffer, appended value by value; each view starts 4-byte aligned.
struct Bin {
  std::string bytes;
  json views = json::array();
  template <class T>
  int View(const std::vector<T>& values) {
    bytes.resize((bytes.size() + 3) / 4 * 4, '\0');
    views.push_back({{"buffer", 0}, {"byteOffset", bytes.size()}, {"byteLength", values.size() * sizeof(T)}});
    bytes.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
    return static_cast<int>(views.size() - 1);
  }
};

// A triangle (0,0,0), (1,0,0), (0,1,0) on a node moved by 100 along x, as accessors 0
// (positions) and 1 (indices), with whatever `more` adds to the bin.
json TriangleWith(Bin* bin) {
  const int positions = bin->View(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0});
  const int indices = bin->View(std::vector<uint16_t>{0, 1, 2});
  return {{"asset", {{"version", "2.0"}}},
          {"accessors",
           {{{"bufferView", positions}, {"componentType", 5126}, {"count", 3}, {"type", "VEC3"}},
            {{"bufferView", indices}, {"componentType", 5123}, {"count", 3}, {"type", "SCALAR"}}}},
          {"meshes", {{{"primitives", {{{"attributes", {{"POSITION", 0}}}, {"indices", 1}}}}}}},
          {"nodes", {{{"mesh", 0}, {"translation", {100, 0, 0}}}}},
          {"scenes", {{{"nodes", {0}}}}},
          {"scene", 0}};
}

std::string Write(const ModelFolder& folder, json doc, const Bin& bin) {
  WriteFile(folder.File("pose.bin"), bin.bytes);
  doc["buffers"] = {{{"uri", "pose.bin"}, {"byteLength", bin.bytes.size()}}};
  doc["bufferViews"] = bin.views;
  return folder.Write(doc);
}

int AddAccessor(json* doc, int view, int componentType, size_t count, const char* type, bool normalized = false) {
  json a = {{"bufferView", view}, {"componentType", componentType}, {"count", count}, {"type", type}};
  if (normalized) a["normalized"] = true;
  (*doc)["accessors"].push_back(a);
  return static_cast<int>((*doc)["accessors"].size() - 1);
}

std::vector<float> Positions(void* model) {
  kivQModelMesh mesh{};
  EXPECT_EQ(kivQModel_GetMesh(model, &mesh), S_OK);
  return std::vector<float>(mesh.positions, mesh.positions + 3 * size_t(mesh.vertexCount));
}

void ExpectPositions(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << "component " << i;
}

// Two joints: the root, and one 5 up; identity inverse bind matrices, so each vertex
// moves by its joints' world transforms. Vertex 0 follows joint 0, vertex 1 joint 1, and
// vertex 2 takes 0.2 and 0.8 of them (exact in every weight type).
TEST(Pose, SkinnedVerticesFollowTheirJointsAtEveryComponentType) {
  struct Case {
    const char* what;
    int jointType, weightType;
  };
  const Case cases[] = {{"u8 joints, float weights", 5121, 5126},
                        {"u16 joints, float weights", 5123, 5126},
                        {"u8 joints, normalized u8 weights", 5121, 5121},
                        {"u16 joints, normalized u16 weights", 5123, 5123}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelFolder folder;
    Bin bin;
    json doc = TriangleWith(&bin);
    const std::vector<unsigned> joints = {0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0};
    int jointsView = c.jointType == 5121 ? bin.View(std::vector<uint8_t>(joints.begin(), joints.end()))
                                         : bin.View(std::vector<uint16_t>(joints.begin(), joints.end()));
    int weightsView = 0;
    if (c.weightType == 5126) weightsView = bin.View(std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 0.2f, 0.8f, 0, 0});
    if (c.weightType == 5121) weightsView = bin.View(std::vector<uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 51, 204, 0, 0});
    if (c.weightType == 5123)
      weightsView = bin.View(std::vector<uint16_t>{65535, 0, 0, 0, 65535, 0, 0, 0, 13107, 52428, 0, 0});
    const int j = AddAccessor(&doc, jointsView, c.jointType, 3, "VEC4");
    const int w = AddAccessor(&doc, weightsView, c.weightType, 3, "VEC4", c.weightType != 5126);
    doc["meshes"][0]["primitives"][0]["attributes"]["JOINTS_0"] = j;
    doc["meshes"][0]["primitives"][0]["attributes"]["WEIGHTS_0"] = w;
    doc["nodes"][0]["skin"] = 0;
    doc["nodes"].push_back({{"children", {2}}});
    doc["nodes"].push_back({{"translation", {0, 5, 0}}});
    doc["skins"] = {{{"joints", {1, 2}}}};
    doc["scenes"][0]["nodes"] = {0, 1};
    ConsoleCapture console;
    Model model(Load(Write(folder, doc, bin)));
    ASSERT_NE(model.handle, nullptr) << console.Urgent();
    ExpectPositions(Positions(model.handle), {0, 0, 0, 1, 5, 0, 0, 5, 0});
  }
}

// Two instances: one moved 10 along x, one turned 90 degrees about y and moved 10 along z.
TEST(Pose, InstancesArePlacedAtEveryComponentType) {
  struct Case {
    const char* what;
    int rotationType, translationType;
  };
  const Case cases[] = {{"float rotation and translation", 5126, 5126},
                        {"normalized byte rotation", 5120, 5126},
                        {"normalized short rotation", 5122, 5126},
                        {"short translation under KHR_mesh_quantization", 5126, 5122}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelFolder folder;
    Bin bin;
    json doc = TriangleWith(&bin);
    const float h = 0.70710678f;
    int rotationView = 0;
    if (c.rotationType == 5126) rotationView = bin.View(std::vector<float>{0, 0, 0, 1, 0, h, 0, h});
    if (c.rotationType == 5120) rotationView = bin.View(std::vector<int8_t>{0, 0, 0, 127, 0, 90, 0, 90});
    if (c.rotationType == 5122) rotationView = bin.View(std::vector<int16_t>{0, 0, 0, 32767, 0, 23170, 0, 23170});
    const int translationView = c.translationType == 5126 ? bin.View(std::vector<float>{10, 0, 0, 0, 0, 10})
                                                         : bin.View(std::vector<int16_t>{10, 0, 0, 0, 0, 10});
    const int r = AddAccessor(&doc, rotationView, c.rotationType, 2, "VEC4", c.rotationType != 5126);
    const int t = AddAccessor(&doc, translationView, c.translationType, 2, "VEC3");
    doc["nodes"][0]["extensions"]["EXT_mesh_gpu_instancing"]["attributes"] = {{"ROTATION", r}, {"TRANSLATION", t}};
    doc["extensionsUsed"] = {"EXT_mesh_gpu_instancing"};
    if (c.translationType != 5126) {
      doc["extensionsUsed"].push_back("KHR_mesh_quantization");
      doc["extensionsRequired"] = {"KHR_mesh_quantization"};
    }
    ConsoleCapture console;
    Model model(Load(Write(folder, doc, bin)));
    ASSERT_NE(model.handle, nullptr) << console.Urgent();
    ExpectPositions(Positions(model.handle), {110, 0, 0, 111, 0, 0, 110, 1, 0, 100, 0, 10, 100, 0, 9, 100, 1, 10});
  }
}

// A skin of two joints over the triangle, with these joints per vertex.
void Skinned(json& doc, Bin& bin, std::vector<uint8_t> joints) {
  const int j = AddAccessor(&doc, bin.View(joints), 5121, 3, "VEC4");
  const int w = AddAccessor(&doc, bin.View(std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}), 5126, 3, "VEC4");
  doc["meshes"][0]["primitives"][0]["attributes"]["JOINTS_0"] = j;
  doc["meshes"][0]["primitives"][0]["attributes"]["WEIGHTS_0"] = w;
  doc["nodes"][0]["skin"] = 0;
  doc["nodes"].push_back(json::object());
  doc["nodes"].push_back(json::object());
  doc["skins"] = {{{"joints", {1, 2}}}};
}

// Instances of the triangle: this many translations and scales.
void Instanced(json& doc, Bin& bin, size_t translations, size_t scales) {
  const int t = AddAccessor(&doc, bin.View(std::vector<float>(3 * translations, 1.0f)), 5126, translations, "VEC3");
  const int s = AddAccessor(&doc, bin.View(std::vector<float>(3 * scales, 1.0f)), 5126, scales, "VEC3");
  doc["nodes"][0]["extensions"]["EXT_mesh_gpu_instancing"]["attributes"] = {{"TRANSLATION", t}, {"SCALE", s}};
  doc["extensionsUsed"] = {"EXT_mesh_gpu_instancing"};
}

// Each case breaks one thing.
TEST(Pose, MismatchedSkinsTargetsAndInstancesAreRefused) {
  struct Case {
    const char* what;
    void (*edit)(json& doc, Bin& bin);
    const char* reason;
  };
  const Case cases[] = {
      {"a joint index beyond the skin",
       [](json& d, Bin& b) { Skinned(d, b, {0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0}); }, "names joint 7 of a skin of 2 joints"},
      {"a skin over a primitive without joints",
       [](json& d, Bin& b) {
         Skinned(d, b, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});
         d["meshes"][0]["primitives"][0]["attributes"].erase("JOINTS_0");
       },
       "has WEIGHTS_0 without JOINTS_0"},
      {"inverse bind matrices for fewer joints",
       [](json& d, Bin& b) {
         Skinned(d, b, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});
         std::vector<float> identity(16, 0.0f);
         identity[0] = identity[5] = identity[10] = identity[15] = 1;
         d["skins"][0]["inverseBindMatrices"] = AddAccessor(&d, b.View(identity), 5126, 1, "MAT4");
       },
       "skin 0 has 1 inverse bind matrices for 2 joints"},
      {"a skinned mesh in instances",
       [](json& d, Bin& b) {
         Skinned(d, b, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});
         Instanced(d, b, 2, 2);
       },
       "node 0 draws a skinned mesh in instances"},
      {"more weights than morph targets",
       [](json& d, Bin& b) {
         const int t = AddAccessor(&d, b.View(std::vector<float>(9, 1.0f)), 5126, 3, "VEC3");
         d["meshes"][0]["primitives"][0]["targets"] = {{{"POSITION", t}}};
         d["meshes"][0]["weights"] = {1.0, 0.5};
       },
       "mesh 0 primitive 0 has 1 morph targets for 2 weights"},
      {"a morph target of fewer vertices",
       [](json& d, Bin& b) {
         const int t = AddAccessor(&d, b.View(std::vector<float>(6, 1.0f)), 5126, 2, "VEC3");
         d["meshes"][0]["primitives"][0]["targets"] = {{{"POSITION", t}}};
         d["nodes"][0]["weights"] = {1.0};
       },
       "morph target 0 has 2 POSITION values for 3 vertices"},
      {"instance attributes of different counts", [](json& d, Bin& b) { Instanced(d, b, 2, 3); },
       "node 0 has EXT_mesh_gpu_instancing attributes of 2 and 3 instances"},
      {"more instances than the vertex limit allows",
       [](json& d, Bin& b) {
         Instanced(d, b, 1, 1);
         for (const char* name : {"TRANSLATION", "SCALE"}) {
           const int a = d["nodes"][0]["extensions"]["EXT_mesh_gpu_instancing"]["attributes"][name];
           d["accessors"][a].erase("bufferView");  // zeros, as many as the count says
           d["accessors"][a]["count"] = 2000000;
         }
       },
       "node 0 has 2000000 instances, more than its mesh can have within 4194304 vertices"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelFolder folder;
    Bin bin;
    json doc = TriangleWith(&bin);
    c.edit(doc, bin);
    ConsoleCapture console;
    void* model = &model;
    EXPECT_EQ(kivQModel_LoadModel(Write(folder, doc, bin).c_str(), &model), E_FAIL);
    EXPECT_EQ(model, nullptr);
    EXPECT_NE(console.Urgent().find(c.reason), std::string::npos) << console.Urgent();
  }
}

// Vertices are counted as stored: three primitives over one array of 1.5 million vertices
// hold 1.5 million, and a second node drawing it brings the model over its limit, named in
// a user's terms.
TEST(Pose, VertexLimitCountsWhatIsStored) {
  ModelFolder folder;
  Bin bin;
  json doc = TriangleWith(&bin);
  const size_t many = 1500000;
  doc["accessors"][0] = {{"componentType", 5126}, {"count", many}, {"type", "VEC3"}};  // zeros
  doc["accessors"].push_back({{"componentType", 5126}, {"count", many}, {"type", "VEC3"}});
  const json primitive = {{"attributes", {{"POSITION", 0}, {"NORMAL", 2}}}, {"indices", 1}};
  doc["meshes"][0]["primitives"] = {primitive, primitive, primitive};
  doc["meshes"][0]["name"] = "Props";
  {
    ConsoleCapture console;
    Model model(Load(Write(folder, doc, bin)));
    ASSERT_NE(model.handle, nullptr) << console.Urgent();
    DWORD vertices = 0, triangles = 0;
    kivQModel_GetModelInfo(model.handle, &vertices, &triangles);
    EXPECT_EQ(vertices, many);
    EXPECT_EQ(triangles, 3u);
  }
  doc["nodes"].push_back({{"mesh", 0}});
  doc["nodes"].push_back({{"mesh", 0}});
  doc["scenes"][0]["nodes"] = {0, 1, 2};
  ConsoleCapture console;
  void* model = nullptr;
  EXPECT_EQ(kivQModel_LoadModel(Write(folder, doc, bin).c_str(), &model), E_FAIL);
  EXPECT_NE(console.Urgent().find("the model has more than 4194304 vertices: mesh 0 ('Props') on node 2 adds 1500000 "
                                  "to 3000000"),
            std::string::npos)
      << console.Urgent();
}

}  // namespace
