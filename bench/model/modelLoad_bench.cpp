// Load time of a GLB of N loose objects (a node and a mesh of its own each, a tetrahedron
// of 4 vertices and 4 triangles, as a scene of scattered props exports), from memory.
//
//   Objects/N   N objects;
//   OneMesh/N   the baseline: one node and one mesh of the same 4N vertices and triangles.
// Ratio/N loads both alternately in one run and reports the objects' time over the one
// mesh's: it stays flat as N grows when loading is linear in the number of objects.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "rxKernel.h"
#include "rxModel.h"

namespace {

void Append(std::string* out, const void* p, size_t n) { out->append(static_cast<const char*>(p), n); }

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

void BM_Ratio(benchmark::State& state) {
  Quiet();
  const std::string loose = Glb(int(state.range(0)), true), one = Glb(int(state.range(0)), false);
  double objects = 0, mesh = 0;
  for (auto _ : state) {
    const double a = LoadSeconds(loose), b = LoadSeconds(one);
    objects += a;
    mesh += b;
    state.SetIterationTime(a + b);
  }
  state.counters["objects_over_one_mesh"] = objects / mesh;
  state.counters["ms_per_1000_objects"] = 1e3 * objects / double(state.iterations()) / (double(state.range(0)) / 1000);
}

BENCHMARK(BM_Objects)->Arg(1000)->Arg(4000)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneMesh)->Arg(1000)->Arg(4000)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ratio)->Arg(1000)->Arg(4000)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
