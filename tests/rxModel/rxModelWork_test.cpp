// What a load may cost: files whose size is small but whose counts multiply (faces around
// one vertex, nodes sharing a skin, morph targets times vertices, instances times
// primitives) load in work linear in what they store, or are refused by name before the
// work is done. Loads are counted in steps (docs/models.md), so a load that would
// repeat work per node or per instance runs out of them here instead of running long.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "GltfFixture.h"

namespace {

using nlohmann::json;

json Document() {
  return {{"asset", {{"version", "2.0"}}},
          {"accessors", json::array()},
          {"meshes", json::array()},
          {"nodes", json::array()},
          {"scenes", {{{"nodes", json::array()}}}},
          {"scene", 0}};
}

// A POSITION accessor, with the bounds glTF asks of it; view -1: `count` zeros.
int Positions(json* doc, int view, size_t count, const json& min, const json& max) {
  const int a = AddAccessor(doc, view, 5126, count, "VEC3");
  (*doc)["accessors"][a]["min"] = min;
  (*doc)["accessors"][a]["max"] = max;
  return a;
}

int TriangleIndices(json* doc, Bin* bin) {
  return AddAccessor(doc, bin->View(std::vector<uint32_t>{0, 1, 2}), 5125, 3, "SCALAR");
}

// A cone of 16,000 faces as one TRIANGLE_FAN without normals: its apex meets every face,
// each turned its own way, so the apex is split up to 16,000 times. Finding a corner's copy
// among the apex's earlier ones would take 128 million comparisons, more steps than a
// load has; sorting the apex's corners takes a quarter of a million.
TEST(LoadWork, FlatNormalsSplitAVertexThatEveryFaceMeets) {
  const size_t faces = 16000;
  std::vector<float> positions = {0, 1, 0};
  for (size_t i = 0; i <= faces; ++i) {
    const double angle = 2 * std::numbers::pi * double(i) / double(faces);
    positions.insert(positions.end(), {float(std::cos(angle)), 0, float(std::sin(angle))});
  }
  ModelFolder folder;
  Bin bin;
  json doc = Document();
  const int p = Positions(&doc, bin.View(positions), positions.size() / 3, {-1, 0, -1}, {1, 1, 1});
  doc["meshes"].push_back({{"primitives", {{{"attributes", {{"POSITION", p}}}, {"mode", 6}}}}});
  doc["nodes"].push_back({{"mesh", 0}});
  doc["scenes"][0]["nodes"] = {0};
  ConsoleCapture console;
  Model model(Load(WriteModel(folder, doc, bin)));
  ASSERT_NE(model.handle, nullptr) << console.Urgent();
  kivQModelMesh mesh{};
  ASSERT_EQ(kivQModel_GetMesh(model.handle, &mesh), S_OK);
  ASSERT_EQ(mesh.triangleCount, faces);
  // Each corner carries its face's normal, and no two vertices are the same point with
  // the same normal: split exactly where faces meet at an angle.
  for (size_t t = 0; t < faces; ++t) {
    const uint32_t* corner = &mesh.indices[3 * t];
    const float* a = &mesh.positions[3 * corner[0]];
    const float* b = &mesh.positions[3 * corner[1]];
    const float* c = &mesh.positions[3 * corner[2]];
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (size_t k = 0; k < 3; ++k)
      for (size_t e = 0; e < 3; ++e)
        ASSERT_NEAR(mesh.normals[3 * corner[k] + e], n[e] / length, 1e-4) << "triangle " << t << " corner " << k;
  }
  std::set<std::array<float, 6>> vertices;
  for (size_t i = 0; i < mesh.vertexCount; ++i)
    vertices.insert({mesh.positions[3 * i], mesh.positions[3 * i + 1], mesh.positions[3 * i + 2],
                     mesh.normals[3 * i], mesh.normals[3 * i + 1], mesh.normals[3 * i + 2]});
  EXPECT_EQ(vertices.size(), mesh.vertexCount);
  // Neighbouring faces this thin may round to one normal; most do not.
  size_t apex = 0;
  for (size_t i = 0; i < mesh.vertexCount; ++i) apex += mesh.positions[3 * i + 1] == 1;
  EXPECT_GT(apex, faces / 2);
}

// 100,000 vertices on a sphere and 1.45 million triangles between them without normals:
// the file stores far fewer vertices than the limit, but drawn flat each corner is a vertex
// of its own, 4.35 million. The refusal says that the split for flat normals went over.
TEST(LoadWork, FlatNormalsOverTheVertexLimitAreNamedSo) {
  const size_t vertexCount = 100000, triangles = 1450000;
  std::vector<float> positions;
  uint64_t random = 88172645463325252ull;
  const auto next = [&random] {
    random ^= random << 13;
    random ^= random >> 7;
    random ^= random << 17;
    return random;
  };
  for (size_t i = 0; i < vertexCount; ++i) {
    const double z = 2 * double(next() % 1000000) / 1e6 - 1, angle = 2 * std::numbers::pi * double(next() % 1000000) / 1e6;
    const double r = std::sqrt(1 - z * z);
    positions.insert(positions.end(), {float(r * std::cos(angle)), float(r * std::sin(angle)), float(z)});
  }
  std::vector<uint32_t> indices(3 * triangles);
  for (size_t t = 0; t < triangles; ++t)
    for (size_t k = 0; k < 3; ++k) indices[3 * t + k] = static_cast<uint32_t>((t + k * 33331 + next() % 16) % vertexCount);
  ModelFolder folder;
  Bin bin;
  json doc = Document();
  const int p = Positions(&doc, bin.View(positions), vertexCount, {-1, -1, -1}, {1, 1, 1});
  const int i = AddAccessor(&doc, bin.View(indices), 5125, indices.size(), "SCALAR");
  doc["meshes"].push_back({{"name", "Scan"}, {"primitives", {{{"attributes", {{"POSITION", p}}}, {"indices", i}}}}});
  doc["nodes"].push_back({{"mesh", 0}});
  doc["scenes"][0]["nodes"] = {0};
  ExpectRefused(WriteModel(folder, doc, bin),
                "the model has more than 4194304 vertices: mesh 0 ('Scan') primitive 0 on node 0 has no normals, and "
                "the flat normals of its 1450000 triangles split its 100000 vertices into ");
}

// 6,000 joints and 6,000 nodes drawing one skinned triangle: the skin is placed once,
// since a skinned mesh ignores its own node; once per node it would read 36 million
// inverse bind matrices and place as many joints, more steps than a load has.
TEST(LoadWork, OneSkinIsPlacedOnceForEveryNodeDrawingIt) {
  const size_t joints = 6000, nodes = 6000;
  ModelFolder folder;
  Bin bin;
  json doc = Document();
  const int p = AddAccessor(&doc, bin.View(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}), 5126, 3, "VEC3");
  const int j = AddAccessor(&doc, bin.View(std::vector<uint8_t>(12, 0)), 5121, 3, "VEC4");
  const int w = AddAccessor(&doc, bin.View(std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}), 5126, 3, "VEC4");
  std::vector<float> bind(16 * joints, 0.0f);
  for (size_t k = 0; k < joints; ++k)
    for (size_t d = 0; d < 4; ++d) bind[16 * k + 5 * d] = 1;
  const int ibm = AddAccessor(&doc, bin.View(bind), 5126, joints, "MAT4");
  doc["meshes"].push_back({{"primitives", {{{"attributes", {{"POSITION", p}, {"JOINTS_0", j}, {"WEIGHTS_0", w}}}}}}});
  json jointNodes = json::array();
  doc["nodes"].push_back({{"translation", {0, 5, 0}}, {"children", json::array()}});
  for (size_t k = 1; k < joints; ++k) {
    doc["nodes"][0]["children"].push_back(k);
    doc["nodes"].push_back({{"translation", {double(k), 0, 0}}});
  }
  for (size_t k = 0; k < joints; ++k) jointNodes.push_back(k);
  doc["skins"] = {{{"joints", jointNodes}, {"inverseBindMatrices", ibm}}};
  doc["scenes"][0]["nodes"] = {0};
  for (size_t n = 0; n < nodes; ++n) {
    doc["scenes"][0]["nodes"].push_back(doc["nodes"].size());
    doc["nodes"].push_back({{"mesh", 0}, {"skin", 0}, {"translation", {double(n), 0, 0}}});
  }
  ConsoleCapture console;
  Model model(Load(WriteModel(folder, doc, bin)));
  ASSERT_NE(model.handle, nullptr) << console.Urgent();
  kivQModelMesh mesh{};
  ASSERT_EQ(kivQModel_GetMesh(model.handle, &mesh), S_OK);
  ASSERT_EQ(mesh.vertexCount, 3 * nodes);
  // Every copy where joint 0 holds it, whatever its node's translation.
  const float want[9] = {0, 5, 0, 1, 5, 0, 0, 6, 0};
  for (size_t v = 0; v < mesh.vertexCount; ++v)
    for (size_t e = 0; e < 3; ++e) ASSERT_EQ(mesh.positions[3 * v + e], want[3 * (v % 3) + e]) << "vertex " << v;
}

// A triangle over a vertex array of 100,000 zeros (no buffer view), with `targets` morph
// targets that all name one sparse accessor moving vertices 1 and 2: a file of a few
// hundred bytes. The weights are the mesh's: each target of non-zero weight costs a pass
// over the vertices, each of zero weight nothing.
TEST(LoadWork, MorphTargetsCountEveryVertexTheyMove) {
  const auto file = [](const ModelFolder& folder, size_t targets, const json& weights) {
    Bin bin;
    json doc = Document();
    const int positions = Positions(&doc, -1, 100000, {0, 0, 0}, {0, 0, 0});
    const int indices = TriangleIndices(&doc, &bin);
    const int moved = AddAccessor(&doc, -1, 5126, 100000, "VEC3");
    doc["accessors"][moved]["sparse"] = {
        {"count", 2},
        {"indices", {{"bufferView", bin.View(std::vector<uint32_t>{1, 2})}, {"componentType", 5125}}},
        {"values", {{"bufferView", bin.View(std::vector<float>{1, 0, 0, 0, 1, 0})}}}};
    const json primitive = {{"attributes", {{"POSITION", positions}}},
                            {"indices", indices},
                            {"targets", json::array()}};
    doc["meshes"].push_back({{"primitives", {primitive}}, {"weights", weights}});
    for (size_t t = 0; t < targets; ++t) doc["meshes"][0]["primitives"][0]["targets"].push_back({{"POSITION", moved}});
    doc["nodes"].push_back({{"mesh", 0}});
    doc["scenes"][0]["nodes"] = {0};
    return WriteModel(folder, doc, bin);
  };
  {
    SCOPED_TRACE("1,000 targets at weight 1: 100 million vertices moved");
    ModelFolder folder;
    ExpectRefused(file(folder, 1000, std::vector<double>(1000, 1.0)),
                  "the model needs more than 67108864 steps of work to load: mesh 0 primitive 0 moves its 100000 "
                  "vertices by 1000 morph targets");
  }
  {
    SCOPED_TRACE("2,000 targets, one of them at weight 0.5");
    ModelFolder folder;
    std::vector<double> weights(2000, 0.0);
    weights[1234] = 0.5;
    ConsoleCapture console;
    Model model(Load(file(folder, 2000, weights)));
    ASSERT_NE(model.handle, nullptr) << console.Urgent();
    kivQModelMesh mesh{};
    ASSERT_EQ(kivQModel_GetMesh(model.handle, &mesh), S_OK);
    ASSERT_EQ(mesh.vertexCount, 3u);
    EXPECT_EQ(std::vector<float>(mesh.positions, mesh.positions + 9), std::vector<float>({0, 0, 0, 0.5f, 0, 0, 0, 0.5f, 0}));
  }
}

// Primitives without normals that share one vertex array (a multi-material mesh, flat):
// each is split on its own, and each split goes through the whole array, whether its
// triangles use it or not. 70 primitives of a triangle each over a million vertices (zeros,
// no buffer view) would go through 70 million.
TEST(LoadWork, FlatPrimitivesSharingAVertexArrayCountItEachTime) {
  ModelFolder folder;
  Bin bin;
  json doc = Document();
  const int positions = Positions(&doc, -1, 1000000, {0, 0, 0}, {0, 0, 0});
  const int indices = TriangleIndices(&doc, &bin);
  doc["meshes"].push_back({{"primitives", json::array()}});
  for (size_t i = 0; i < 70; ++i)
    doc["meshes"][0]["primitives"].push_back({{"attributes", {{"POSITION", positions}}}, {"indices", indices}});
  doc["nodes"].push_back({{"mesh", 0}});
  doc["scenes"][0]["nodes"] = {0};
  ExpectRefused(WriteModel(folder, doc, bin),
                "the model needs more than 67108864 steps of work to load: mesh 0 primitive 67 on node 0 splits its "
                "1000000 vertices for the flat normals of 1 triangle");
}

// A mesh of 3,000 POINTS primitives stores nothing, yet each node and instance drawing it
// goes through every primitive: drawn primitives are bounded like stored vertices, and the
// note counts the primitives of the file.
TEST(LoadWork, InstancesAndNodesTimesPrimitivesAreBounded) {
  const auto points = [](json* doc, Bin* bin, size_t primitives) {
    const int p = Positions(doc, bin->View(std::vector<float>{0, 0, 0}), 1, {0, 0, 0}, {0, 0, 0});
    (*doc)["meshes"].push_back({{"primitives", json::array()}});
    for (size_t i = 0; i < primitives; ++i)
      (*doc)["meshes"].back()["primitives"].push_back({{"attributes", {{"POSITION", p}}}, {"mode", 0}});
  };
  const auto instanced = [](json* doc, size_t node, size_t instances) {
    const int t = AddAccessor(doc, -1, 5126, instances, "VEC3");  // zeros
    (*doc)["nodes"][node]["extensions"]["EXT_mesh_gpu_instancing"]["attributes"] = {{"TRANSLATION", t}};
    (*doc)["extensionsUsed"] = {"EXT_mesh_gpu_instancing"};
  };
  struct Case {
    const char* what;
    size_t nodes, instances;  // instances of the first node; 0: not instanced
    const char* reason;
  };
  const Case cases[] = {
      {"2,000 instances of 3,000 primitives", 1, 2000,
       "the model draws more than 4194304 primitives: node 0 draws the 3000 primitives of mesh 0 in each of its 2000 "
       "instances, after 0 others"},
      {"2,000 nodes drawing 3,000 primitives", 2000, 0,
       "the model draws more than 4194304 primitives: node 1398 draws the 3000 primitives of mesh 0, after 4194000 "
       "others"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelFolder folder;
    Bin bin;
    json doc = Document();
    points(&doc, &bin, 3000);
    for (size_t n = 0; n < c.nodes; ++n) {
      doc["nodes"].push_back({{"mesh", 0}});
      doc["scenes"][0]["nodes"].push_back(n);
    }
    if (c.instances > 0) instanced(&doc, 0, c.instances);
    ExpectRefused(WriteModel(folder, doc, bin), c.reason);
  }
  {
    SCOPED_TRACE("the note counts a mesh's primitives once, however often it is drawn");
    ModelFolder folder;
    Bin bin;
    json doc = Document();
    points(&doc, &bin, 3);
    const int p = Positions(&doc, bin.View(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}), 3, {0, 0, 0}, {1, 1, 0});
    doc["meshes"][0]["primitives"].push_back({{"attributes", {{"POSITION", p}}}});
    doc["nodes"] = {{{"mesh", 0}}, {{"mesh", 0}}};
    doc["scenes"][0]["nodes"] = {0, 1};
    instanced(&doc, 1, 5);
    ConsoleCapture console;
    Model model(Load(WriteModel(folder, doc, bin)));
    ASSERT_NE(model.handle, nullptr) << console.Urgent();
    EXPECT_NE(console.Normal().find(": 3 primitives drawing points or lines left out"), std::string::npos)
        << console.Normal();
    DWORD vertices = 0, triangles = 0;
    kivQModel_GetModelInfo(model.handle, &vertices, &triangles);
    EXPECT_EQ(triangles, 6u);
  }
}

// Skinned vertices take up to four joints per JOINTS_n/WEIGHTS_n pair, and a primitive may
// have any number of pairs: 40 pairs over a million vertices (accessors of zeros, a file
// of a few kilobytes) would read 160 million values, and are refused before one is read.
TEST(LoadWork, SkinPairsTimesVerticesAreBounded) {
  ModelFolder folder;
  Bin bin;
  json doc = Document();
  const int positions = Positions(&doc, -1, 1000000, {0, 0, 0}, {0, 0, 0});
  const int indices = TriangleIndices(&doc, &bin);
  json attributes = {{"POSITION", positions}};
  for (size_t set = 0; set < 40; ++set) {
    attributes["JOINTS_" + std::to_string(set)] = AddAccessor(&doc, -1, 5121, 1000000, "VEC4");
    attributes["WEIGHTS_" + std::to_string(set)] = AddAccessor(&doc, -1, 5126, 1000000, "VEC4");
  }
  doc["meshes"].push_back({{"primitives", {{{"attributes", attributes}, {"indices", indices}}}}});
  doc["nodes"] = {{{"mesh", 0}, {"skin", 0}}, json::object()};
  doc["skins"] = {{{"joints", {1}}}};
  doc["scenes"][0]["nodes"] = {0, 1};
  ExpectRefused(WriteModel(folder, doc, bin),
                "the model needs more than 67108864 steps of work to load: mesh 0 primitive 0 reads the joints and "
                "weights of its 1000000 vertices");
}

// Loose objects as an artist's tool exports them: each a node with a name and a place, and a
// mesh of its own whose one primitive has positions (with bounds), normals and texture
// coordinates in accessors and views of their own, a material, and the index accessor that
// every cube shares. 20,000 of them are about 1.1 million JSON elements, more than a count
// of a million let through.
TEST(LoadWork, TwentyThousandLooseObjectsAsAnArtistsToolWritesThemLoad) {
  constexpr int kObjects = 20000;
  constexpr size_t kPer = 24 * 12 + 24 * 12 + 24 * 8;  // positions, normals, texture coordinates
  std::string bin(72 + kObjects * kPer, '\0');
  for (int k = 0; k < 36; ++k) {
    const uint16_t index = static_cast<uint16_t>(k % 24);
    std::memcpy(&bin[2 * size_t(k)], &index, 2);
  }
  for (int i = 0; i < kObjects; ++i)
    for (int v = 0; v < 24; ++v) {
      const size_t at = 72 + size_t(i) * kPer + 12 * size_t(v);
      for (int c = 0; c < 3; ++c) {
        const float value = (v >> c & 1) != 0 ? 0.5f : -0.5f;
        std::memcpy(&bin[at + 4 * size_t(c)], &value, 4);
      }
      const float up = 1.0f;
      std::memcpy(&bin[at + 288 + 8], &up, 4);
    }
  std::string nodes, meshes, accessors = R"({"bufferView":0,"componentType":5123,"count":36,"type":"SCALAR"})",
                              views = R"({"buffer":0,"byteLength":72,"byteOffset":0,"target":34963})", roots;
  for (int i = 0; i < kObjects; ++i) {
    const std::string name = "Cube." + std::to_string(i), a = std::to_string(1 + 3 * i);
    const size_t at = 72 + size_t(i) * kPer;
    const std::string sep = i == 0 ? "" : ",";
    nodes += sep + R"({"mesh":)" + std::to_string(i) + R"(,"name":")" + name + R"(","translation":[)" +
             std::to_string(3 * (i % 100)) + ",0," + std::to_string(3 * (i / 100)) + "]}";
    meshes += sep + R"({"name":")" + name + R"(","primitives":[{"attributes":{"POSITION":)" + a +
              R"(,"NORMAL":)" + std::to_string(2 + 3 * i) + R"(,"TEXCOORD_0":)" + std::to_string(3 + 3 * i) +
              R"(},"indices":0,"material":0}]})";
    accessors += R"(,{"bufferView":)" + a +
                 R"(,"componentType":5126,"count":24,"max":[0.5,0.5,0.5],"min":[-0.5,-0.5,-0.5],"type":"VEC3"})" +
                 R"(,{"bufferView":)" + std::to_string(2 + 3 * i) + R"(,"componentType":5126,"count":24,"type":"VEC3"})" +
                 R"(,{"bufferView":)" + std::to_string(3 + 3 * i) + R"(,"componentType":5126,"count":24,"type":"VEC2"})";
    views += R"(,{"buffer":0,"byteLength":288,"byteOffset":)" + std::to_string(at) + R"(,"target":34962})" +
             R"(,{"buffer":0,"byteLength":288,"byteOffset":)" + std::to_string(at + 288) + R"(,"target":34962})" +
             R"(,{"buffer":0,"byteLength":192,"byteOffset":)" + std::to_string(at + 576) + R"(,"target":34962})";
    roots += sep + std::to_string(i);
  }
  ModelFolder folder;
  WriteFile(folder.File("objects.bin"), bin);
  WriteFile(folder.File("objects.gltf"),
            R"({"asset":{"generator":"an artist's tool","version":"2.0"},"scene":0,"scenes":[{"name":"Scene","nodes":[)" +
                roots + R"(]}],"nodes":[)" + nodes +
                R"(],"materials":[{"name":"Material","pbrMetallicRoughness":{"baseColorFactor":[0.8,0.8,0.8,1]}}],"meshes":[)" +
                meshes + "],\"accessors\":[" + accessors + "],\"bufferViews\":[" + views +
                R"(],"buffers":[{"byteLength":)" + std::to_string(bin.size()) + R"(,"uri":"objects.bin"}]})");
  Model model(Load(folder.File("objects.gltf")));
  ASSERT_NE(model.handle, nullptr);
  kivQModelMesh mesh{};
  ASSERT_EQ(kivQModel_GetMesh(model.handle, &mesh), S_OK);
  EXPECT_EQ(mesh.triangleCount, 12u * kObjects);
}

}  // namespace
