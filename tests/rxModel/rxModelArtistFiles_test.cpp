// Files as artists' tools write them (skins under a scaled armature, quantized and
// compressed data, instances, shared vertex arrays, shape keys, cubes without normals or
// under a mirror, many loose objects), made at test time by tools/gltfReference/corpus.js
// with glTF-Transform. Each loads as the reference reader beside it (reference.js, which
// applies skins, morph weights and instances itself, as glTF 2.0 defines them)
// gives it: the same triangles in the same order, wound the same way, at the same places
// with the same normals.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "ConsoleCapture.h"
#include "GltfFixture.h"
#include "TempDir.h"
#include "rxModel.h"

namespace {

using nlohmann::json;

const std::string kCorpus = ARTIST_CORPUS_DIR;

std::vector<float> ReadCorners(const std::string& path) {
  const std::string bytes = ReadFile(path);
  std::vector<float> corners(bytes.size() / sizeof(float));
  std::memcpy(corners.data(), bytes.data(), corners.size() * sizeof(float));
  return corners;
}

json Cases() {
  const std::string text = ReadFile(kCorpus + "/cases.json");
  EXPECT_FALSE(text.empty()) << kCorpus << " holds no corpus: ctest makes it (the test ArtistCorpus.Make)";
  return text.empty() ? json::array() : json::parse(text);
}

// Our triangles' corners as the reference writes them: position, then normal.
std::vector<float> Corners(const kivQModelMesh& mesh) {
  std::vector<float> out;
  out.reserve(18 * size_t(mesh.triangleCount));
  for (size_t i = 0; i < 3 * size_t(mesh.triangleCount); ++i) {
    const uint32_t v = mesh.indices[i];
    out.insert(out.end(), &mesh.positions[3 * size_t(v)], &mesh.positions[3 * size_t(v)] + 3);
    out.insert(out.end(), &mesh.normals[3 * size_t(v)], &mesh.normals[3 * size_t(v)] + 3);
  }
  return out;
}

float Extent(const std::vector<float>& corners) {
  float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  for (size_t i = 0; i < corners.size(); i += 6)
    for (size_t c = 0; c < 3; ++c) lo[c] = std::min(lo[c], corners[i + c]), hi[c] = std::max(hi[c], corners[i + c]);
  return std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2], 1e-6f});
}

bool Near(const float* a, const float* b, float tolerance) {
  return std::fabs(a[0] - b[0]) <= tolerance && std::fabs(a[1] - b[1]) <= tolerance &&
         std::fabs(a[2] - b[2]) <= tolerance;
}

// Triangle by triangle, each as any turn of the reference's corners (readers may start a
// strip's or a fan's triangle at another corner; the winding must agree).
void ExpectSameTriangles(const std::vector<float>& ours, const std::vector<float>& reference) {
  ASSERT_EQ(ours.size(), reference.size()) << "triangles: " << ours.size() / 18 << " against " << reference.size() / 18;
  const float tolerance = 2e-4f * Extent(reference);
  size_t mismatches = 0;
  for (size_t t = 0; t < ours.size(); t += 18) {
    bool matched = false;
    for (size_t turn = 0; turn < 3 && !matched; ++turn) {
      matched = true;
      for (size_t k = 0; k < 3 && matched; ++k) {
        const float* o = &ours[t + 6 * ((k + turn) % 3)];
        const float* r = &reference[t + 6 * k];
        matched = Near(o, r, tolerance) && Near(o + 3, r + 3, 2e-3f);
      }
    }
    if (!matched && ++mismatches <= 3) {
      const float* o = &ours[t];
      const float* r = &reference[t];
      ADD_FAILURE() << "triangle " << t / 18 << ": ours (" << o[0] << ", " << o[1] << ", " << o[2] << " n " << o[3]
                    << ", " << o[4] << ", " << o[5] << ") (" << o[6] << ", " << o[7] << ", " << o[8] << ") ("
                    << o[12] << ", " << o[13] << ", " << o[14] << "), reference (" << r[0] << ", " << r[1] << ", "
                    << r[2] << " n " << r[3] << ", " << r[4] << ", " << r[5] << ") (" << r[6] << ", " << r[7]
                    << ", " << r[8] << ") (" << r[12] << ", " << r[13] << ", " << r[14] << ")";
    }
  }
  EXPECT_EQ(mismatches, 0u) << "of " << ours.size() / 18 << " triangles";
}

// Loads a corpus's case quietly and hands its triangles and the reference's to `compare`.
void LoadCase(const std::string& corpus, const json& c,
              void (*compare)(const std::vector<float>& ours, const std::vector<float>& reference)) {
  const std::string name = c["name"];
  ConsoleCapture console;
  Model model(Load(corpus + "/" + name));
  ASSERT_NE(model.handle, nullptr) << console.Urgent();
  EXPECT_EQ(console.Urgent(), "");
  kivQModelMesh mesh{};
  ASSERT_EQ(kivQModel_GetMesh(model.handle, &mesh), S_OK);
  EXPECT_EQ(mesh.triangleCount, c["triangles"].get<uint32_t>());
  compare(Corners(mesh), ReadCorners(corpus + "/" + name + ".corners"));
}

TEST(ArtistFiles, LoadAsTheReferenceReaderPlacesThem) {
  const json cases = Cases();
  ASSERT_GE(cases.size(), 15u);
  for (const json& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>() + ": " + c["what"].get<std::string>());
    LoadCase(kCorpus, c, &ExpectSameTriangles);
  }
}

// Drawn and saved alike: a saved copy of each loads with every face wound about its
// normals, as it was drawn, and at the same places.
TEST(ArtistFiles, SavedCopiesKeepWindingAndNormals) {
  TempDir dir;
  for (const char* name : {"mirrored_cube.gltf", "mirrored_cube_without_normals.gltf", "cube_without_normals.gltf",
                           "skinned_cylinder_quantized.glb", "posts_instanced.glb"}) {
    SCOPED_TRACE(name);
    Model model(Load(kCorpus + "/" + name));
    const std::string copy = dir.File(std::filesystem::path(name).stem().string() + "-saved.gltf");
    ASSERT_EQ(SaveModel(model.handle, copy), S_OK);
    Model saved(Load(copy));
    kivQModelMesh mesh{};
    ASSERT_EQ(kivQModel_GetMesh(saved.handle, &mesh), S_OK);
    ExpectSameTriangles(Corners(mesh), ReadCorners(kCorpus + "/" + std::string(name) + ".corners"));
  }
}

TEST(ArtistFiles, SharedVertexArrayIsStoredOnce) {
  Model model(Load(kCorpus + "/shared_vertex_array.gltf"));
  kivQModelMesh mesh{};
  ASSERT_EQ(kivQModel_GetMesh(model.handle, &mesh), S_OK);
  EXPECT_EQ(mesh.vertexCount, 24u) << "three primitives index one array of 24 vertices";
  EXPECT_EQ(mesh.triangleCount, 12u);
}

TEST(ArtistFiles, FlatNormalsSplitOnlyWhereFacesMeet) {
  Model model(Load(kCorpus + "/cube_without_normals.gltf"));
  kivQModelMesh mesh{};
  ASSERT_EQ(kivQModel_GetMesh(model.handle, &mesh), S_OK);
  EXPECT_EQ(mesh.vertexCount, 24u) << "8 corners, each on 3 faces";
}

// Triangle by triangle in any order (three.js walks a scene its own way): each of the
// reference's triangles matches one of ours, as some turn of its corners, wound the same
// way, at the same places with the same normals. Ours are found by their centres on a grid
// of cells wider than the tolerance, looked up in the cells around.
void ExpectSameTrianglesAnyOrder(const std::vector<float>& ours, const std::vector<float>& reference) {
  ASSERT_EQ(ours.size(), reference.size()) << "triangles: " << ours.size() / 18 << " against " << reference.size() / 18;
  const float tolerance = 2e-4f * Extent(reference), cellSize = 4 * tolerance;
  using Cell = std::tuple<long, long, long>;
  const auto cellOf = [&](const float* t, long dx, long dy, long dz) {
    const auto at = [&](size_t c) { return long(std::floor((t[c] + t[6 + c] + t[12 + c]) / 3 / cellSize)); };
    return Cell{at(0) + dx, at(1) + dy, at(2) + dz};
  };
  std::map<Cell, std::vector<size_t>> cells;
  for (size_t t = 0; t < ours.size(); t += 18) cells[cellOf(&ours[t], 0, 0, 0)].push_back(t);
  std::vector<bool> used(ours.size() / 18, false);
  size_t mismatches = 0;
  for (size_t r = 0; r < reference.size(); r += 18) {
    bool matched = false;
    for (long d = 0; d < 27 && !matched; ++d) {
      const auto found = cells.find(cellOf(&reference[r], d % 3 - 1, d / 3 % 3 - 1, d / 9 - 1));
      if (found == cells.end()) continue;
      for (size_t t : found->second) {
        if (used[t / 18]) continue;
        for (size_t turn = 0; turn < 3 && !matched; ++turn) {
          matched = true;
          for (size_t k = 0; k < 3 && matched; ++k) {
            const float* o = &ours[t + 6 * ((k + turn) % 3)];
            matched = Near(o, &reference[r + 6 * k], tolerance) && Near(o + 3, &reference[r + 6 * k + 3], 2e-3f);
          }
        }
        if (matched) {
          used[t / 18] = true;
          break;
        }
      }
    }
    if (!matched && ++mismatches <= 3) {
      const float* q = &reference[r];
      ADD_FAILURE() << "reference triangle " << r / 18 << " (" << q[0] << ", " << q[1] << ", " << q[2] << " n " << q[3]
                    << ", " << q[4] << ", " << q[5] << ") (" << q[6] << ", " << q[7] << ", " << q[8] << ") (" << q[12]
                    << ", " << q[13] << ", " << q[14] << ") has no match among ours";
    }
  }
  EXPECT_EQ(mismatches, 0u) << "of " << reference.size() / 18 << " triangles";
}

// Files Blender's own exporter wrote (tests/rxModel/blender, by tools/blenderFixtures/make.py)
// and a Blender-style export of 20,000 loose objects grown from them, each loaded as
// three.js's reader gives it (tools/gltfReference/blenderCorpus.js).
TEST(BlenderFiles, LoadAsThreeJsPlacesThem) {
  const std::string corpus = BLENDER_CORPUS_DIR;
  const std::string text = ReadFile(corpus + "/cases.json");
  ASSERT_FALSE(text.empty()) << corpus << " holds no corpus: ctest makes it (the test BlenderCorpus.Make)";
  const json cases = json::parse(text);
  ASSERT_GE(cases.size(), 7u);
  for (const json& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    LoadCase(corpus, c, &ExpectSameTrianglesAnyOrder);
  }
}

size_t HeapInUse() { return mallinfo2().uordblks; }

// 300 towers of a model whose buffer lies in a .bin of its own cost what 300 towers of the
// same model with its buffer embedded cost: both are read once and shared.
TEST(ArtistFiles, SeparateBufferModelIsSharedByThreeHundredTowers) {
  const std::string separate = kCorpus + "/tower_separate.gltf", embedded = ACTTOWER_DATA_DIR "/tower.gltf";
  size_t cost[2] = {0, 0};
  for (size_t form = 0; form < 2; ++form) {
    const std::string path = form == 0 ? separate : embedded;
    const size_t files = kivQModel_GetSharedFileCount(), before = HeapInUse();
    std::vector<void*> towers(300, nullptr);
    for (void*& tower : towers) tower = Load(path);
    cost[form] = HeapInUse() - before;
    EXPECT_EQ(kivQModel_GetSharedFileCount(), files + 1) << path;
    kivQModelMesh first{}, last{};
    kivQModel_GetMesh(towers.front(), &first);
    kivQModel_GetMesh(towers.back(), &last);
    EXPECT_EQ(first.positions, last.positions) << path << ": one copy of the geometry";
    for (void*& tower : towers) kivQModel_DestroyModel(&tower);
  }
  RecordProperty("separate_bytes", std::to_string(cost[0]));
  RecordProperty("embedded_bytes", std::to_string(cost[1]));
  std::printf("300 towers: %zu bytes with a separate .bin, %zu with the buffer embedded\n", cost[0], cost[1]);
  EXPECT_LT(cost[0], 2 * cost[1] + 65536);
}

}  // namespace
