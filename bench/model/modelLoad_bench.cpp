// Load times of GLB files from memory, each against a baseline of the same stored size
// measured alternately in the same run; a ratio that stays flat as N grows shows the load
// linear in N.
//
//   Objects/N, OneMesh/N, Ratio/N: N loose objects (a node and a mesh of its own each, a
//     tetrahedron of 4 vertices and 4 triangles, as a scene of scattered props exports)
//     against one node and one mesh of the same 4N vertices and triangles.
//   FanRatio/N: a cone of N faces as one triangle fan without normals, its apex split into
//     a vertex per face for flat normals, against the same N triangles unshared (nothing to
//     split).
//   SkinRatio/N: N nodes drawing one skinned triangle with a skin of N joints, against the
//     same N nodes with a skin of one joint.
//   FlatRatio/N: a curved grid of N triangles without normals, drawn flat (every corner a
//     vertex of its own), against the same triangles with normals of their own: what the
//     flat normals add to reading the triangles.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "rxKernel.h"
#include "rxModel.h"

namespace {

void Append(std::string* out, const void* p, size_t n) { out->append(static_cast<const char*>(p), n); }

// A GLB of this JSON (which names its buffer's byte length) and buffer.
std::string Pack(std::string json, std::string bin) {
  json.resize((json.size() + 3) / 4 * 4, ' ');
  bin.resize((bin.size() + 3) / 4 * 4, '\0');
  std::string glb = "glTF";
  const auto u32 = [&glb](size_t v) { Append(&glb, &v, 4); };
  u32(2);
  u32(12 + 8 + json.size() + 8 + bin.size());
  u32(json.size());
  glb += "JSON" + json;
  u32(bin.size());
  glb += std::string("BIN\0", 4) + bin;
  return glb;
}

std::string Head(size_t binSize) {
  return "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"byteLength\":" + std::to_string(binSize) +
         "}],\"bufferViews\":[{\"buffer\":0,\"byteLength\":" + std::to_string(binSize) + "}],";
}

// A cone of n faces without normals: one fan around its apex (`fan`), or its triangles
// each with vertices of their own.
std::string Cone(int n, bool fan) {
  std::vector<float> rim;
  for (int i = 0; i <= n; ++i) {
    const double angle = 6.283185307179586 * i / n;
    rim.insert(rim.end(), {float(std::cos(angle)), 0, float(std::sin(angle))});
  }
  std::vector<float> positions;
  if (fan) {
    positions = {0, 1, 0};
    positions.insert(positions.end(), rim.begin(), rim.end());
  } else {
    for (int i = 0; i < n; ++i) {
      positions.insert(positions.end(), &rim[3 * size_t(i)], &rim[3 * size_t(i)] + 6);
      positions.insert(positions.end(), {0, 1, 0});
    }
  }
  std::string bin;
  Append(&bin, positions.data(), positions.size() * sizeof(float));
  const std::string json = Head(bin.size()) +
                           "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":" +
                           std::to_string(positions.size() / 3) +
                           ",\"type\":\"VEC3\",\"min\":[-1,0,-1],\"max\":[1,1,1]}],\"meshes\":[{\"primitives\":[{"
                           "\"attributes\":{\"POSITION\":0},\"mode\":" +
                           std::string(fan ? "6" : "4") +
                           "}]}],\"nodes\":[{\"mesh\":0}],\"scenes\":[{\"nodes\":[0]}],\"scene\":0}";
  return Pack(json, bin);
}

// n nodes drawing one skinned triangle, with a skin of `joints` joints (inverse bind
// matrices given); the skin's joints come first among the nodes.
std::string SharedSkin(int n, int joints) {
  std::string bin;
  const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const float normals[9] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
  const float weights[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  const uint8_t jointIndices[12] = {};
  Append(&bin, positions, sizeof positions);
  Append(&bin, normals, sizeof normals);
  Append(&bin, weights, sizeof weights);
  Append(&bin, jointIndices, sizeof jointIndices);
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (int j = 0; j < joints; ++j) Append(&bin, identity, sizeof identity);
  std::string json = Head(bin.size()) + "\"accessors\":[" +
                     "{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\",\"min\":[0,0,0],"
                     "\"max\":[1,1,0]}," +
                     "{\"bufferView\":0,\"byteOffset\":36,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\"}," +
                     "{\"bufferView\":0,\"byteOffset\":72,\"componentType\":5126,\"count\":3,\"type\":\"VEC4\"}," +
                     "{\"bufferView\":0,\"byteOffset\":120,\"componentType\":5121,\"count\":3,\"type\":\"VEC4\"}," +
                     "{\"bufferView\":0,\"byteOffset\":132,\"componentType\":5126,\"count\":" + std::to_string(joints) +
                     ",\"type\":\"MAT4\"}],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0,"
                     "\"NORMAL\":1,\"WEIGHTS_0\":2,\"JOINTS_0\":3}}]}],\"skins\":[{\"inverseBindMatrices\":4,"
                     "\"joints\":[";
  for (int j = 0; j < joints; ++j) json += std::string(j ? "," : "") + std::to_string(j);
  json += "]}],\"nodes\":[";
  for (int j = 0; j < joints; ++j) json += std::string(j ? "," : "") + "{\"translation\":[" + std::to_string(j) + ",0,0]}";
  for (int i = 0; i < n; ++i) json += ",{\"mesh\":0,\"skin\":0}";
  json += "],\"scenes\":[{\"nodes\":[";
  for (int i = 0; i < joints + n; ++i) json += std::string(i ? "," : "") + std::to_string(i);
  json += "]}],\"scene\":0}";
  return Pack(json, bin);
}

// A gently curved grid of about n triangles, as one indexed primitive, with normals or
// without (then drawn flat: no two faces at a vertex turn the same way).
std::string Grid(int n, bool normals) {
  const int side = std::max(2, int(std::sqrt(double(n) / 2)) + 1);
  std::vector<float> positions, up;
  for (int j = 0; j < side; ++j)
    for (int i = 0; i < side; ++i) {
      const float x = 0.01f * float(i), z = 0.01f * float(j);
      positions.insert(positions.end(), {x, 0.05f * std::sin(3 * x) * std::cos(2 * z), z});
      up.insert(up.end(), {0, 1, 0});
    }
  std::vector<uint32_t> indices;
  for (int j = 0; j + 1 < side; ++j)
    for (int i = 0; i + 1 < side; ++i) {
      const uint32_t a = uint32_t(j * side + i), b = a + 1, c = a + uint32_t(side), d = c + 1;
      indices.insert(indices.end(), {a, c, b, b, c, d});
    }
  std::string bin;
  Append(&bin, positions.data(), positions.size() * sizeof(float));
  if (normals) Append(&bin, up.data(), up.size() * sizeof(float));
  const size_t indexOffset = bin.size();
  Append(&bin, indices.data(), indices.size() * sizeof(uint32_t));
  const std::string count = std::to_string(positions.size() / 3);
  std::string json = "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"byteLength\":" + std::to_string(bin.size()) +
                     "}],\"bufferViews\":[{\"buffer\":0,\"byteLength\":" + std::to_string(indexOffset) +
                     "},{\"buffer\":0,\"byteOffset\":" + std::to_string(indexOffset) + ",\"byteLength\":" +
                     std::to_string(bin.size() - indexOffset) + "}],\"accessors\":[{\"bufferView\":0,"
                     "\"componentType\":5126,\"count\":" + count + ",\"type\":\"VEC3\"},{\"bufferView\":0,"
                     "\"byteOffset\":" + std::to_string(positions.size() * sizeof(float)) +
                     ",\"componentType\":5126,\"count\":" + count + ",\"type\":\"VEC3\"},{\"bufferView\":1,"
                     "\"componentType\":5125,\"count\":" + std::to_string(indices.size()) +
                     ",\"type\":\"SCALAR\"}],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0" +
                     std::string(normals ? ",\"NORMAL\":1" : "") +
                     "},\"indices\":2}]}],\"nodes\":[{\"mesh\":0}],\"scenes\":[{\"nodes\":[0]}],\"scene\":0}";
  return Pack(json, bin);
}

// N objects each of one tetrahedron, or one mesh holding all of them (`loose` false).
std::string Glb(int n, bool loose) {
  std::string bin;
  for (int i = 0; i < n; ++i) {
    const float x = float(i % 200), z = float(i / 200);
    const float positions[12] = {x, 0, z, x + 0.5f, 0, z, x, 0.5f, z, x, 0, z + 0.5f};
    const float local[12] = {0, 0, 0, 0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f};
    Append(&bin, loose ? local : positions, sizeof positions);
  }
  const size_t indexOffset = bin.size();
  for (int i = 0; i < (loose ? 1 : n); ++i) {
    const uint32_t base = uint32_t(4 * i);
    const uint32_t indices[12] = {base, base + 2, base + 1, base, base + 1, base + 3,
                                  base, base + 3, base + 2, base + 1, base + 2, base + 3};
    Append(&bin, indices, sizeof indices);
  }
  std::string json = "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"byteLength\":" + std::to_string(bin.size()) +
                     "}],\"bufferViews\":[{\"buffer\":0,\"byteLength\":" + std::to_string(indexOffset) +
                     "},{\"buffer\":0,\"byteOffset\":" + std::to_string(indexOffset) +
                     ",\"byteLength\":" + std::to_string(bin.size() - indexOffset) + "}],\"accessors\":[";
  const int meshes = loose ? n : 1, vertices = loose ? 4 : 4 * n;
  for (int i = 0; i < meshes; ++i)
    json += std::string(i ? "," : "") + "{\"bufferView\":0,\"byteOffset\":" + std::to_string(48 * i) +
            ",\"componentType\":5126,\"count\":" + std::to_string(vertices) + ",\"type\":\"VEC3\"}";
  json += ",{\"bufferView\":1,\"componentType\":5125,\"count\":" + std::to_string(3 * vertices) +
          ",\"type\":\"SCALAR\"}],\"meshes\":[";
  for (int i = 0; i < meshes; ++i)
    json += std::string(i ? "," : "") + "{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(i) +
            "},\"indices\":" + std::to_string(meshes) + "}]}";
  json += "],\"nodes\":[";
  for (int i = 0; i < meshes; ++i)
    json += std::string(i ? "," : "") + "{\"mesh\":" + std::to_string(i) + ",\"translation\":[" +
            std::to_string(loose ? i % 200 : 0) + ",0," + std::to_string(loose ? i / 200 : 0) + "]}";
  json += "],\"scenes\":[{\"nodes\":[";
  for (int i = 0; i < meshes; ++i) json += std::string(i ? "," : "") + std::to_string(i);
  json += "]}],\"scene\":0}";
  return Pack(json, bin);
}

double LoadSeconds(const std::string& glb) {
  const auto start = std::chrono::steady_clock::now();
  void* model = nullptr;
  if (kivQModel_LoadModelFromMemory(glb.data(), glb.size(), nullptr, &model) != S_OK) std::abort();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  kivQModel_DestroyModel(&model);
  return seconds;
}

void Quiet() { kivConsole_SetSink([](void*, int, const char*) {}, nullptr); }

void BM_Objects(benchmark::State& state) {
  Quiet();
  const std::string glb = Glb(int(state.range(0)), true);
  for (auto _ : state) state.SetIterationTime(LoadSeconds(glb));
}

void BM_OneMesh(benchmark::State& state) {
  Quiet();
  const std::string glb = Glb(int(state.range(0)), false);
  for (auto _ : state) state.SetIterationTime(LoadSeconds(glb));
}

// Loads `subject` and `baseline` alternately; the seconds each took in all.
std::pair<double, double> Alternate(benchmark::State& state, const std::string& subject, const std::string& baseline) {
  double a = 0, b = 0;
  for (auto _ : state) {
    const double s = LoadSeconds(subject), t = LoadSeconds(baseline);
    a += s;
    b += t;
    state.SetIterationTime(s + t);
  }
  return {a, b};
}

void BM_Ratio(benchmark::State& state) {
  Quiet();
  const auto [objects, mesh] = Alternate(state, Glb(int(state.range(0)), true), Glb(int(state.range(0)), false));
  state.counters["objects_over_one_mesh"] = objects / mesh;
  state.counters["ms_per_1000_objects"] = 1e3 * objects / double(state.iterations()) / (double(state.range(0)) / 1000);
}

// The subject's time over the baseline's, and its milliseconds a load.
void Report(benchmark::State& state, std::pair<double, double> seconds) {
  state.counters["over_baseline"] = seconds.first / seconds.second;
  state.counters["ms"] = 1e3 * seconds.first / double(state.iterations());
}

void BM_FanRatio(benchmark::State& state) {
  Quiet();
  Report(state, Alternate(state, Cone(int(state.range(0)), true), Cone(int(state.range(0)), false)));
}

void BM_SkinRatio(benchmark::State& state) {
  Quiet();
  Report(state, Alternate(state, SharedSkin(int(state.range(0)), int(state.range(0))), SharedSkin(int(state.range(0)), 1)));
}

void BM_FlatRatio(benchmark::State& state) {
  Quiet();
  Report(state, Alternate(state, Grid(int(state.range(0)), false), Grid(int(state.range(0)), true)));
}

BENCHMARK(BM_Objects)->Arg(1000)->Arg(4000)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneMesh)->Arg(1000)->Arg(4000)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ratio)->Arg(1000)->Arg(4000)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FanRatio)->Arg(10000)->Arg(100000)->Arg(400000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SkinRatio)->Arg(2000)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlatRatio)->Arg(100000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
