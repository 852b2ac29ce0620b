// The pose a mesh loads in: skins through their joints at every component type glTF
// allows for joints and weights, instances at every component type of their transforms,
// and the refusals of skins, morph targets and instances that do not fit together.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ConsoleCapture.h"
#include "GltfFixture.h"

namespace {

using nlohmann::json;

// A triangle (0,0,0), (1,0,0), (0,1,0) on a node moved by 100 along x, as accessors 0
// (positions) and 1 (indices), with whatever `more` adds to the bin.
json TriangleWith(Bin* bin) {
  // Every Bin::View call here adds a buffer view and returns its index; the two accessors below
  // rely on positions being given view 0 and indices view 1, so later edits that add views must
  // not come before these calls.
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

// Copies the mesh's positions, three floats per vertex, so the check can run on its own copy.
// GetMesh's result is checked without stopping, so a failed call is reported here first.
std::vector<float> Positions(void* model) {
  kivQModelMesh mesh{};
  EXPECT_EQ(kivQModel_GetMesh(model, &mesh), S_OK);
  return std::vector<float>(mesh.positions, mesh.positions + 3 * size_t(mesh.vertexCount));
}

// Compares component by component within 1e-5, which absorbs the rounding of normalized integers
// and of rotations. A size mismatch stops this helper at once, so no element past the shorter
// vector is read.
void ExpectPositions(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << "component " << i;
}

// Two joints: the root, and one 5 up; identity inverse bind matrices, so each vertex
// moves by its joints' world transforms. Vertex 0 follows joint 0, vertex 1 joint 1, and
// vertex 2 takes 0.2 and 0.8 of them (exact in every weight type).
TEST(Pose, SkinnedVerticesFollowTheirJointsAtEveryComponentType) {
  // Component types are glTF's: 5121 unsigned byte, 5123 unsigned short, 5126 float.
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
    // Four joint slots per vertex: vertex 0 uses joint 0, vertex 1 uses joint 1 in its first slot,
    // and vertex 2 uses joints 0 and 1 in its first two.
    const std::vector<unsigned> joints = {0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0};
    int jointsView = c.jointType == 5121 ? bin.View(std::vector<uint8_t>(joints.begin(), joints.end()))
                                         : bin.View(std::vector<uint16_t>(joints.begin(), joints.end()));
    int weightsView = 0;
    if (c.weightType == 5126) weightsView = bin.View(std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 0.2f, 0.8f, 0, 0});
    // Normalized bytes: 255/255 = 1, 51/255 = 0.2 and 204/255 = 0.8, so the weights equal the
    // float case exactly; 13107 and 52428 over 65535 give the same 0.2 and 0.8 for shorts.
    if (c.weightType == 5121) weightsView = bin.View(std::vector<uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 51, 204, 0, 0});
    if (c.weightType == 5123)
      weightsView = bin.View(std::vector<uint16_t>{65535, 0, 0, 0, 65535, 0, 0, 0, 13107, 52428, 0, 0});
    const int j = AddAccessor(&doc, jointsView, c.jointType, 3, "VEC4");
    // Integer weights are marked normalized, float weights are not.
    const int w = AddAccessor(&doc, weightsView, c.weightType, 3, "VEC4", c.weightType != 5126);
    doc["meshes"][0]["primitives"][0]["attributes"]["JOINTS_0"] = j;
    doc["meshes"][0]["primitives"][0]["attributes"]["WEIGHTS_0"] = w;
    // Node 0 keeps its translation of 100, yet the expected x values stay at 0 and 1, so the
    // skinned vertices are placed by their joints alone and not by the mesh node.
    doc["nodes"][0]["skin"] = 0;
    // Node 1 is joint 0, a root with node 2 as its child; node 2 is joint 1, 5 up. Traced: vertex
    // 1 (1,0,0) goes to (1,5,0), and vertex 2 (0,1,0) goes to 0.2·(0,1,0) + 0.8·(0,6,0) = (0,5,0).
    doc["nodes"].push_back({{"children", {2}}});
    doc["nodes"].push_back({{"translation", {0, 5, 0}}});
    doc["skins"] = {{{"joints", {1, 2}}}};
    // Node 1 is listed so the joint hierarchy is part of the scene.
    doc["scenes"][0]["nodes"] = {0, 1};
    ConsoleCapture console;
    Model model(Load(WriteModel(folder, doc, bin)));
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
  // 5120 and 5122 are glTF's signed byte and signed short; only the rotation is normalized, and
  // the short translation is read as the plain integer 10.
  const Case cases[] = {{"float rotation and translation", 5126, 5126},
                        {"normalized byte rotation", 5120, 5126},
                        {"normalized short rotation", 5122, 5126},
                        {"short translation under KHR_mesh_quantization", 5126, 5122}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelFolder folder;
    Bin bin;
    json doc = TriangleWith(&bin);
    // Quaternions are (x, y, z, w): (0,0,0,1) is no turn, and (0,h,0,h) is 90 degrees about y.
    const float h = 0.70710678f;
    int rotationView = 0;
    if (c.rotationType == 5126) rotationView = bin.View(std::vector<float>{0, 0, 0, 1, 0, h, 0, h});
    // 127 decodes to 1 and 90 to about 0.7087, which is not h. Unscaled, that quaternion would
    // stretch positions by about 1.0045, so the 1e-5 match needs the rotation made unit length.
    if (c.rotationType == 5120) rotationView = bin.View(std::vector<int8_t>{0, 0, 0, 127, 0, 90, 0, 90});
    if (c.rotationType == 5122) rotationView = bin.View(std::vector<int16_t>{0, 0, 0, 32767, 0, 23170, 0, 23170});
    const int translationView = c.translationType == 5126 ? bin.View(std::vector<float>{10, 0, 0, 0, 0, 10})
                                                         : bin.View(std::vector<int16_t>{10, 0, 0, 0, 0, 10});
    const int r = AddAccessor(&doc, rotationView, c.rotationType, 2, "VEC4", c.rotationType != 5126);
    const int t = AddAccessor(&doc, translationView, c.translationType, 2, "VEC3");
    doc["nodes"][0]["extensions"]["EXT_mesh_gpu_instancing"]["attributes"] = {{"ROTATION", r}, {"TRANSLATION", t}};
    doc["extensionsUsed"] = {"EXT_mesh_gpu_instancing"};
    // A non-float translation is only allowed by KHR_mesh_quantization, so the file both uses and
    // requires it.
    if (c.translationType != 5126) {
      doc["extensionsUsed"].push_back("KHR_mesh_quantization");
      doc["extensionsRequired"] = {"KHR_mesh_quantization"};
    }
    ConsoleCapture console;
    Model model(Load(WriteModel(folder, doc, bin)));
    ASSERT_NE(model.handle, nullptr) << console.Urgent();
    // Each instance is turned, then moved, then the node's 100 along x is added. Instance 0 gives
    // the triangle +110 along x. In instance 1, (1,0,0) turns to (0,0,-1); adding (0,0,10) and 100
    // along x gives (100,0,9).
    ExpectPositions(Positions(model.handle), {110, 0, 0, 111, 0, 0, 110, 1, 0, 100, 0, 10, 100, 0, 9, 100, 1, 10});
  }
}

// A skin of two joints over the triangle, with these joints per vertex.
void Skinned(json& doc, Bin& bin, std::vector<uint8_t> joints) {
  // Joints go in as unsigned bytes, four per vertex for three vertices. Every weight puts 1 on the
  // first slot, so each vertex depends only on its first joint.
  const int j = AddAccessor(&doc, bin.View(joints), 5121, 3, "VEC4");
  const int w = AddAccessor(&doc, bin.View(std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}), 5126, 3, "VEC4");
  doc["meshes"][0]["primitives"][0]["attributes"]["JOINTS_0"] = j;
  doc["meshes"][0]["primitives"][0]["attributes"]["WEIGHTS_0"] = w;
  doc["nodes"][0]["skin"] = 0;
  // Nodes 1 and 2 are empty joint nodes, appended after node 0, the mesh node.
  doc["nodes"].push_back(json::object());
  doc["nodes"].push_back(json::object());
  doc["skins"] = {{{"joints", {1, 2}}}};
}

// Instances of the triangle: this many translations and scales.
void Instanced(json& doc, Bin& bin, size_t translations, size_t scales) {
  // Every translation and scale is 1, since these cases only check counts.
  const int t = AddAccessor(&doc, bin.View(std::vector<float>(3 * translations, 1.0f)), 5126, translations, "VEC3");
  const int s = AddAccessor(&doc, bin.View(std::vector<float>(3 * scales, 1.0f)), 5126, scales, "VEC3");
  doc["nodes"][0]["extensions"]["EXT_mesh_gpu_instancing"]["attributes"] = {{"TRANSLATION", t}, {"SCALE", s}};
  doc["extensionsUsed"] = {"EXT_mesh_gpu_instancing"};
}

// A change to the triangle's file and the refusal it must bring.
struct Refusal {
  const char* what;
  // Edits the document and bin built by TriangleWith before the file is written.
  std::function<void(json& doc, Bin& bin)> edit;
  const char* reason;
};

// N is taken from the array, so each case list can be passed as a plain braced array.
template <size_t N>
void ExpectRefusals(const Refusal (&cases)[N]) {
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    ModelFolder folder;
    Bin bin;
    json doc = TriangleWith(&bin);
    c.edit(doc, bin);
    ExpectRefused(WriteModel(folder, doc, bin), c.reason);
  }
}

// Each case breaks one thing.
TEST(Pose, MismatchedSkinsTargetsAndInstancesAreRefused) {
  const Refusal cases[] = {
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
         // One MAT4 for the skin's two joints.
         d["skins"][0]["inverseBindMatrices"] = AddAccessor(&d, b.View(identity), 5126, 1, "MAT4");
       },
       "skin 0 has 1 inverse bind matrices for 2 joints"},
      {"a skinned mesh in instances",
       [](json& d, Bin& b) {
         Skinned(d, b, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});
         // Here the skinned mesh also gets 2 instances.
         Instanced(d, b, 2, 2);
       },
       "node 0 draws a skinned mesh in instances"},
      {"more weights than morph targets",
       [](json& d, Bin& b) {
         const int t = AddAccessor(&d, b.View(std::vector<float>(9, 1.0f)), 5126, 3, "VEC3");
         d["meshes"][0]["primitives"][0]["targets"] = {{{"POSITION", t}}};
         // Two weights for the primitive's one target.
         d["meshes"][0]["weights"] = {1.0, 0.5};
       },
       "mesh 0 primitive 0 has 1 morph targets for 2 weights"},
      {"a morph target of fewer vertices",
       [](json& d, Bin& b) {
         // Two POSITION values, but the primitive has 3 vertices.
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
           // An accessor without a buffer view reads as zeros, so the count can be set high
           // without filling the bin.
           d["accessors"][a].erase("bufferView");  // zeros, as many as the count says
           // 2000000 instances of 3 vertices make 6000000, more than 4194304.
           d["accessors"][a]["count"] = 2000000;
         }
       },
       "node 0 has 2000000 instances, more than its mesh can have within 4194304 vertices"},
  };
  ExpectRefusals(cases);
}

// A number that is not finite, or a rotation that is none, is refused naming where it
// lies, not as some product of it later found out of range.
TEST(Pose, NumbersThatAreNotFiniteAndZeroRotationsAreRefusedByName) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const auto rotations = [](json& d, Bin& b, int type, auto values) {
    // Integer rotations are marked normalized, so the byte case below decodes 127 to 1 and 0 to 0.
    const int r = AddAccessor(&d, b.View(values), type, 2, "VEC4", type != 5126);
    d["nodes"][0]["extensions"]["EXT_mesh_gpu_instancing"]["attributes"] = {{"ROTATION", r}};
    d["extensionsUsed"] = {"EXT_mesh_gpu_instancing"};
  };
  const auto bindMatrices = [](json& d, Bin& b, float value) {
    Skinned(d, b, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});
    std::vector<float> matrices(32, 0.0f);
    // Two identity MAT4s, one per joint, each 16 floats in column order.
    for (size_t i : {0, 5, 10, 15, 16, 21, 26, 31}) matrices[i] = 1;
    // In column order, index 12 of a matrix is its x translation, so 16 + 12 lands in joint 1's
    // matrix.
    matrices[16 + 12] = value;  // joint 1's translation
    d["skins"][0]["inverseBindMatrices"] = AddAccessor(&d, b.View(matrices), 5126, 2, "MAT4");
  };
  const auto target = [](json& d, Bin& b, float dy, double weight) {
    // Only vertex 1 moves, by dy along y.
    const int t = AddAccessor(&d, b.View(std::vector<float>{0, 0, 0, 0, dy, 0, 0, 0, 0}), 5126, 3, "VEC3");
    d["meshes"][0]["primitives"][0]["targets"] = {{{"POSITION", t}}};
    d["meshes"][0]["weights"] = {weight};
  };
  const Refusal cases[] = {
      {"an instance rotation of NaN",
       [&](json& d, Bin& b) { rotations(d, b, 5126, std::vector<float>{0, 0, 0, 1, nan, 0, 0, 1}); },
       "node 0: instance 1 has a rotation that is not a finite number"},
      {"an instance rotation of infinity",
       [&](json& d, Bin& b) { rotations(d, b, 5126, std::vector<float>{0, 0, 0, 1, 0, inf, 0, 1}); },
       "node 0: instance 1 has a rotation that is not a finite number"},
      {"an instance rotation of four zeros",
       [&](json& d, Bin& b) { rotations(d, b, 5126, std::vector<float>{0, 0, 0, 0, 0, 0, 0, 1}); },
       "node 0: instance 0 has a rotation of zero length, which is no rotation"},
      {"an instance rotation of four normalized zero bytes",
       [&](json& d, Bin& b) { rotations(d, b, 5120, std::vector<int8_t>{0, 0, 0, 127, 0, 0, 0, 0}); },
       "node 0: instance 1 has a rotation of zero length, which is no rotation"},
      {"a node rotation of four zeros", [](json& d, Bin&) { d["nodes"][0]["rotation"] = {0, 0, 0, 0}; },
       "node 0 has a rotation of zero length, which is no rotation"},
      {"an inverse bind matrix holding NaN", [&](json& d, Bin& b) { bindMatrices(d, b, nan); },
       "skin 0: the inverse bind matrix of joint 1 holds a number that is not finite"},
      {"an inverse bind matrix holding infinity", [&](json& d, Bin& b) { bindMatrices(d, b, -inf); },
       "skin 0: the inverse bind matrix of joint 1 holds a number that is not finite"},
      {"an inverse bind matrix placing its joint out of range",
       [&](json& d, Bin& b) {
         // 3e38 in the matrix plus 3e38 on joint 1's node makes about 6e38. That is over the float
         // maximum of about 3.4e38, though each number alone fits.
         bindMatrices(d, b, 3e38f);
         d["nodes"][2]["translation"] = {3e38, 0, 0};
       },
       "skin 0 places joint 1 beyond the float range"},
      {"a morph target moving a vertex by NaN", [&](json& d, Bin& b) { target(d, b, nan, 1.0); },
       "mesh 0 primitive 0: morph target 0 moves vertex 1 by a number that is not finite"},
      {"a morph target moving a vertex out of range", [&](json& d, Bin& b) { target(d, b, 3e38f, 2.0); },
       "mesh 0 primitive 0: vertex 1 lies beyond the float range once morph target 0 moves it"},
      {"a mesh's morph weight out of the float range", [&](json& d, Bin& b) { target(d, b, 1, 1e300); },
       "mesh 0 has morph weight 0 out of the float range"},
      {"a node's morph weight out of the float range",
       [&](json& d, Bin& b) {
         target(d, b, 1, 1.0);
         // The mesh's weight is fine; the node's -1e300 is the one refused.
         d["nodes"][0]["weights"] = {-1e300};
       },
       "node 0 has morph weight 0 out of the float range"},
  };
  ExpectRefusals(cases);
}

// A morph target's normal that is not finite makes an unsound normal, recomputed from the
// triangles like one the file gives.
TEST(Pose, MorphTargetNormalThatIsNotFiniteIsRecomputed) {
  ModelFolder folder;
  Bin bin;
  json doc = TriangleWith(&bin);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const int normals = AddAccessor(&doc, bin.View(std::vector<float>{0, 0, 1, 0, 0, 1, 0, 0, 1}), 5126, 3, "VEC3");
  // Vertex 1's normal delta has NaN for x, so only that one normal is unsound; the message expects
  // a count of 1.
  const int moved = AddAccessor(&doc, bin.View(std::vector<float>{0, 0, 0, nan, 0, 0, 0, 0, 0}), 5126, 3, "VEC3");
  doc["meshes"][0]["primitives"][0]["attributes"]["NORMAL"] = normals;
  doc["meshes"][0]["primitives"][0]["targets"] = {{{"NORMAL", moved}}};
  doc["meshes"][0]["weights"] = {1.0};
  ConsoleCapture console;
  Model model(Load(WriteModel(folder, doc, bin)));
  ASSERT_NE(model.handle, nullptr) << console.Urgent();
  EXPECT_NE(console.Normal().find("1 normal of zero length or not finite recomputed"), std::string::npos)
      << console.Normal();
  kivQModelMesh mesh{};
  ASSERT_EQ(kivQModel_GetMesh(model.handle, &mesh), S_OK);
  // Exact equality holds because the triangle lies in the xy plane with counterclockwise order, so
  // its normal is exactly (0,0,1), the same as the normals the file gives.
  EXPECT_EQ(std::vector<float>(mesh.normals, mesh.normals + 9), std::vector<float>({0, 0, 1, 0, 0, 1, 0, 0, 1}));
}

// Vertices are counted as stored: three primitives over one array of 1.5 million vertices
// hold 1.5 million, and a second node drawing it brings the model over its limit, named in
// a user's terms.
TEST(Pose, VertexLimitCountsWhatIsStored) {
  ModelFolder folder;
  Bin bin;
  json doc = TriangleWith(&bin);
  const size_t many = 1500000;
  // Accessor 0 becomes 1500000 zero positions with no buffer view; the pushed accessor, index 2,
  // gives the normals.
  doc["accessors"][0] = {{"componentType", 5126}, {"count", many}, {"type", "VEC3"}};  // zeros
  doc["accessors"].push_back({{"componentType", 5126}, {"count", many}, {"type", "VEC3"}});
  const json primitive = {{"attributes", {{"POSITION", 0}, {"NORMAL", 2}}}, {"indices", 1}};
  // All three primitives share accessor 0 and index accessor 1, one triangle each.
  doc["meshes"][0]["primitives"] = {primitive, primitive, primitive};
  doc["meshes"][0]["name"] = "Props";
  {
    ConsoleCapture console;
    Model model(Load(WriteModel(folder, doc, bin)));
    ASSERT_NE(model.handle, nullptr) << console.Urgent();
    DWORD vertices = 0, triangles = 0;
    kivQModel_GetModelInfo(model.handle, &vertices, &triangles);
    // Shared storage is counted once: 1500000, not 4500000. Triangles still count per primitive,
    // giving 3.
    EXPECT_EQ(vertices, many);
    EXPECT_EQ(triangles, 3u);
  }
  // Nodes 1 and 2 draw the same mesh again, so the count reaches 1500000, then 3000000, and node 2
  // would take it to 4500000, over 4194304.
  doc["nodes"].push_back({{"mesh", 0}});
  doc["nodes"].push_back({{"mesh", 0}});
  doc["scenes"][0]["nodes"] = {0, 1, 2};
  ConsoleCapture console;
  void* model = nullptr;
  EXPECT_EQ(kivQModel_LoadModel(WriteModel(folder, doc, bin).c_str(), &model), E_FAIL);
  // The message names the mesh by index and name and the node that crosses the limit, with the
  // count before and the amount added.
  EXPECT_NE(console.Urgent().find("the model has more than 4194304 vertices: mesh 0 ('Props') on node 2 adds 1500000 "
                                  "to 3000000"),
            std::string::npos)
      << console.Urgent();
}

}  // namespace
