// Files that other tools write, made at test time from models we own: gltfpack in its
// plain, -kn, quantized and -c (compressed) forms, the Draco encoder's stream inside a
// glTF, GLB files that carry their own PNG texture, and the asset importer's glTF export
// of glTF, PLY and STL files (the last with the zero normals STL files often carry). Each loads in a child process
// (modelprobe), so that a crash shows as a failed case; counts are checked against what
// the tools report, boxes against the source within the tool's quantization, and every
// model the library saves from them goes to the glTF validator with the other saved ones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"
#include "rxModel.h"

namespace {

using nlohmann::json;

const std::string kData = ACTTOWER_DATA_DIR;

struct Probe {
  int status = -1;
  std::string output;
  unsigned vertices = 0, triangles = 0;
  float lo[3] = {}, hi[3] = {};
  int tags = 0;
};

// Loads `path` in a child and saves what it loaded into the validator's folder, when the
// run names one.
// The probe's own peak resident size in kB, as it reports it; -1 when it did not.
long PeakKb(const std::string& output) {
  const size_t at = output.rfind("\npeak ");
  return at == std::string::npos ? -1 : std::atol(output.c_str() + at + 6);
}

Probe RunProbe(const std::string& path, const std::string& savedName) {
  std::vector<std::string> args = {MODEL_PROBE_PROGRAM, path};
  const char* keep = std::getenv("RXMODEL_SAVED_MODELS");
  if (keep != nullptr && !savedName.empty()) {
    std::filesystem::create_directories(keep);
    args.push_back((std::filesystem::path(keep) / savedName).string());
  }
  testsupport::ChildOptions options;
  options.mergeOutput = true;
  const testsupport::ChildResult child = testsupport::RunChild(args, options);
  Probe p;
  p.status = child.Status();
  p.output = child.Describe();
  const size_t line = child.out.rfind("\nloaded ");
  if (line != std::string::npos) {
    std::istringstream in(child.out.substr(line + 8));
    in >> p.vertices >> p.triangles >> p.lo[0] >> p.lo[1] >> p.lo[2] >> p.hi[0] >> p.hi[1] >> p.hi[2] >> p.tags;
  }
  return p;
}

// A file written here for the library to load goes to the validator too, so that what the
// tests call valid is.
void KeepForValidator(const std::string& path, const std::string& name) {
  const char* keep = std::getenv("RXMODEL_SAVED_MODELS");
  if (keep == nullptr) return;
  std::filesystem::create_directories(keep);
  std::filesystem::copy_file(path, std::filesystem::path(keep) / name,
                             std::filesystem::copy_options::overwrite_existing);
}

// Runs a tool through the shell, its output captured into a file; returns the exit status
// and the output.
int RunTool(const std::string& command, const TempDir& dir, std::string* output) {
  const std::string log = dir.File("tool.log");
  const int status = std::system((command + " >'" + log + "' 2>&1").c_str());
  *output = ReadFile(log);
  return status;
}

void ExpectBoxNear(const Probe& got, const Probe& source, float tolerance) {
  for (size_t c = 0; c < 3; ++c) {
    EXPECT_NEAR(got.lo[c], source.lo[c], tolerance) << "box minimum " << c;
    EXPECT_NEAR(got.hi[c], source.hi[c], tolerance) << "box maximum " << c;
  }
}

float Extent(const Probe& p) {
  return std::max({p.hi[0] - p.lo[0], p.hi[1] - p.lo[1], p.hi[2] - p.lo[2]});
}

// A GLB of the document and one binary chunk, both padded as the format asks.
std::string Glb(const json& doc, std::string bin) {
  std::string text = doc.dump();
  text.resize((text.size() + 3) / 4 * 4, ' ');
  bin.resize((bin.size() + 3) / 4 * 4, '\0');
  std::string out = "glTF";
  const auto u32 = [&out](size_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  u32(2);
  u32(12 + 8 + text.size() + 8 + bin.size());
  u32(text.size());
  out += "JSON";
  out += text;
  u32(bin.size());
  out += std::string("BIN\0", 4);
  out += bin;
  return out;
}

TEST(ForeignFiles, GltfpackOutputLoadsAndSavesAsTheToolReports) {
  struct Variant {
    const char* name;
    const char* flags;
    bool quantized;  // positions on gltfpack's default 14-bit grid
    bool keepsTags;  // -kn keeps named nodes, so the tag survives
  };
  const Variant variants[] = {{"plain", "-noq", false, false},
                              {"kn", "-kn", true, true},
                              {"quantized", "", true, false},
                              {"compressed", "-c", true, false},
                              {"compressed-kn", "-c -kn", true, true},
                              {"compressed-filtered", "-cc", true, false}};  // -cc filters normals
  TempDir dir;
  for (const char* model : {"tower", "tower_rotor"}) {
    const std::string source = kData + "/" + model + ".gltf";
    const Probe original = RunProbe(source, std::string("source-") + model + ".gltf");
    ASSERT_EQ(original.status, 0) << original.output;
    for (const Variant& v : variants) {
      for (const char* extension : {".glb", ".gltf"}) {
        const std::string name = std::string(model) + "-" + v.name + extension;
        SCOPED_TRACE(name);
        std::string report;
        ASSERT_EQ(RunTool(std::string("gltfpack -v ") + v.flags + " -i '" + source + "' -o '" + dir.File(name) + "'",
                          dir, &report),
                  0)
            << report;
        std::smatch counts;
        ASSERT_TRUE(std::regex_search(report, counts,
                                      std::regex("output: 1 mesh primitives \\(([0-9]+) triangles, ([0-9]+) vertices\\)")))
            << report;
        const Probe got = RunProbe(dir.File(name), name + ".gltf");
        ASSERT_EQ(got.status, 0) << got.output;
        EXPECT_EQ(got.triangles, std::stoul(counts[1])) << report;
        EXPECT_EQ(got.vertices, std::stoul(counts[2])) << report;
        EXPECT_EQ(got.triangles, original.triangles);
        ExpectBoxNear(got, original, v.quantized ? Extent(original) / 8192 : 1e-6f);
        if (v.keepsTags) {
          EXPECT_EQ(got.tags, original.tags);
        }
      }
    }
  }
  // A compressed stream whose header byte is wrong is refused, naming the file and the
  // extension.
  const std::string bin = dir.File("tower-compressed.bin");
  std::string stream = ReadFile(bin);
  ASSERT_FALSE(stream.empty());
  stream[0] = '\x55';
  WriteFile(bin, stream);
  const Probe corrupt = RunProbe(dir.File("tower-compressed.gltf"), "");
  EXPECT_EQ(corrupt.status, 1) << corrupt.output;
  EXPECT_NE(corrupt.output.find("tower-compressed.gltf': EXT_meshopt_compression: buffer view"), std::string::npos)
      << corrupt.output;
  EXPECT_NE(corrupt.output.find("does not decode (corrupt compressed data)"), std::string::npos) << corrupt.output;
}

// The source model's triangles as an ASCII PLY file, the Draco encoder's input.
std::string Ply(const kivQModelMesh& mesh) {
  std::string out = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(mesh.vertexCount) +
                    "\nproperty float x\nproperty float y\nproperty float z\nproperty float nx\nproperty float ny\n"
                    "property float nz\nelement face " +
                    std::to_string(mesh.triangleCount) + "\nproperty list uchar int vertex_indices\nend_header\n";
  char line[256];
  for (uint32_t v = 0; v < mesh.vertexCount; ++v) {
    const float* p = &mesh.positions[3 * v];
    const float* n = &mesh.normals[3 * v];
    std::snprintf(line, sizeof line, "%.9g %.9g %.9g %.9g %.9g %.9g\n", p[0], p[1], p[2], n[0], n[1], n[2]);
    out += line;
  }
  for (uint32_t t = 0; t < mesh.triangleCount; ++t) {
    std::snprintf(line, sizeof line, "3 %u %u %u\n", mesh.indices[3 * t], mesh.indices[3 * t + 1],
                  mesh.indices[3 * t + 2]);
    out += line;
  }
  return out;
}

// Hands the source model's triangles, loaded here (our own file), to `write`.
void WriteFromSource(const std::string& source, const std::function<void(const kivQModelMesh&)>& write) {
  void* handle = nullptr;
  ASSERT_EQ(kivQModel_LoadModel(source.c_str(), &handle), S_OK) << source;
  kivQModelMesh mesh{};
  kivQModel_GetMesh(handle, &mesh);
  write(mesh);
  kivQModel_DestroyModel(&handle);
}

size_t PlyCount(const std::string& ply, const std::string& element) {
  std::smatch m;
  const std::string head = ply.substr(0, ply.find("end_header"));
  return std::regex_search(head, m, std::regex("element " + element + " ([0-9]+)")) ? std::stoul(m[1]) : 0;
}

// No Debian tool writes a glTF with KHR_draco_mesh_compression, so the encoder's stream
// goes into a glTF written here: the counts come from the decoder's own output, the
// attribute ids from the encoder's order for PLY input (position 0, normal 1).
json DracoDoc(size_t points, size_t faces, size_t streamBytes, const Probe& box) {
  json doc = {
      {"asset", {{"version", "2.0"}}},
      {"extensionsUsed", {"KHR_draco_mesh_compression"}},
      {"extensionsRequired", {"KHR_draco_mesh_compression"}},
      {"buffers", {{{"byteLength", streamBytes}}}},
      {"bufferViews", {{{"buffer", 0}, {"byteLength", streamBytes}}}},
      {"accessors",
       {{{"componentType", 5126},
         {"count", points},
         {"type", "VEC3"},
         {"min", {box.lo[0], box.lo[1], box.lo[2]}},
         {"max", {box.hi[0], box.hi[1], box.hi[2]}}},
        {{"componentType", 5126}, {"count", points}, {"type", "VEC3"}},
        {{"componentType", 5125}, {"count", 3 * faces}, {"type", "SCALAR"}}}},
      {"meshes",
       {{{"primitives",
          {{{"attributes", {{"POSITION", 0}, {"NORMAL", 1}}},
            {"indices", 2},
            {"extensions",
             {{"KHR_draco_mesh_compression", {{"bufferView", 0}, {"attributes", {{"POSITION", 0}, {"NORMAL", 1}}}}}}}}}}}}},
      {"nodes", {{{"mesh", 0}}}},
      {"scenes", {{{"nodes", {0}}}}},
      {"scene", 0}};
  return doc;
}

TEST(ForeignFiles, DracoStreamLoadsAndSavesAsTheDecoderReports) {
  TempDir dir;
  for (const char* model : {"tower", "tower_rotor"}) {
    SCOPED_TRACE(model);
    const std::string source = kData + "/" + model + ".gltf";
    const Probe original = RunProbe(source, std::string("source-") + model + ".gltf");
    ASSERT_EQ(original.status, 0) << original.output;
    WriteFromSource(source, [&](const kivQModelMesh& mesh) { WriteFile(dir.File("mesh.ply"), Ply(mesh)); });

    std::string report;
    ASSERT_EQ(RunTool("draco_encoder -i '" + dir.File("mesh.ply") + "' -o '" + dir.File("mesh.drc") + "'", dir, &report),
              0)
        << report;
    ASSERT_EQ(RunTool("draco_decoder -i '" + dir.File("mesh.drc") + "' -o '" + dir.File("decoded.ply") + "'", dir,
                      &report),
              0)
        << report;
    const std::string decoded = ReadFile(dir.File("decoded.ply"));
    const size_t points = PlyCount(decoded, "vertex"), faces = PlyCount(decoded, "face");
    ASSERT_GT(faces, 0u) << decoded.substr(0, 300);
    const std::string stream = ReadFile(dir.File("mesh.drc"));

    json doc = DracoDoc(points, faces, stream.size(), original);
    const std::string glb = std::string(model) + "-draco.glb", gltf = std::string(model) + "-draco.gltf";
    WriteFile(dir.File(glb), Glb(doc, stream));
    KeepForValidator(dir.File(glb), "input-" + glb);
    doc["buffers"][0]["uri"] = "mesh.drc";
    WriteFile(dir.File(gltf), doc.dump());
    for (const std::string& name : {glb, gltf}) {
      SCOPED_TRACE(name);
      const Probe got = RunProbe(dir.File(name), name + ".gltf");
      ASSERT_EQ(got.status, 0) << got.output;
      EXPECT_EQ(got.vertices, points);
      EXPECT_EQ(got.triangles, faces);
      EXPECT_EQ(got.triangles, original.triangles);
      // The encoder's default grid for positions has 11 bits.
      ExpectBoxNear(got, original, Extent(original) / 1024);
    }

    // A stream cut short is refused, naming the file and the extension.
    WriteFile(dir.File("cut.drc"), stream.substr(0, stream.size() / 2));
    doc["buffers"][0]["uri"] = "cut.drc";
    doc["buffers"][0]["byteLength"] = stream.size() / 2;
    doc["bufferViews"][0]["byteLength"] = stream.size() / 2;
    WriteFile(dir.File("cut.gltf"), doc.dump());
    const Probe cut = RunProbe(dir.File("cut.gltf"), "");
    EXPECT_EQ(cut.status, 1) << cut.output;
    EXPECT_NE(cut.output.find("cut.gltf"), std::string::npos) << cut.output;
    EXPECT_NE(cut.output.find("KHR_draco_mesh_compression"), std::string::npos) << cut.output;

    // The compressed primitive's accessors are held to the rules of uncompressed ones, and
    // sparse values, which the decoded data would lose, are refused.
    struct Refused {
      const char* what;
      void (*edit)(json&);
      const char* reason;
    };
    const Refused kRefused[] = {
        {"float indices", [](json& d) { d["accessors"][2]["componentType"] = 5126; },
         "indices accessor 2 has the wrong element type"},
        {"16-bit positions without KHR_mesh_quantization", [](json& d) { d["accessors"][0]["componentType"] = 5123; },
         "POSITION accessor 0 has the wrong element type"},
        {"2-component positions", [](json& d) { d["accessors"][0]["type"] = "VEC2"; },
         "POSITION accessor 0 has the wrong element type"},
        {"sparse positions",
         [](json& d) {
           d["bufferViews"].push_back({{"buffer", 0}, {"byteLength", 12}});
           d["accessors"][0]["sparse"] = {
               {"count", 1}, {"indices", {{"bufferView", 1}, {"componentType", 5121}}}, {"values", {{"bufferView", 1}}}};
         },
         "POSITION accessor 0 is sparse; sparse values over compressed data are not supported"},
    };
    for (const Refused& r : kRefused) {
      SCOPED_TRACE(r.what);
      json bad = DracoDoc(points, faces, stream.size(), original);
      bad["buffers"][0]["uri"] = "mesh.drc";
      r.edit(bad);
      WriteFile(dir.File("bad.gltf"), bad.dump());
      const Probe refused = RunProbe(dir.File("bad.gltf"), "");
      EXPECT_EQ(refused.status, 1) << refused.output;
      EXPECT_NE(refused.output.find("KHR_draco_mesh_compression: mesh 0 primitive 0: " + std::string(r.reason)),
                std::string::npos)
          << refused.output;
    }
  }
}

// Draco streams written byte by byte whose counts say more than their accessors: a stream
// of a few bytes can announce a hundred million triangles, which a decoder would allocate
// (1.2 GB) before it reads any. Each is refused from its counts, in a child whose peak
// resident size stays far below what the stream announces.
TEST(ForeignFiles, DracoStreamsAnnouncingMoreThanTheirAccessorsAreRefusedUnread) {
  const auto varint = [](uint64_t v) {
    std::string out;
    do {
      out += static_cast<char>((v & 0x7F) | (v > 0x7F ? 0x80 : 0));
      v >>= 7;
    } while (v != 0);
    return out;
  };
  // "DRACO", bitstream 2.2, a triangle mesh, the method, no flags.
  const auto header = [](char method) { return std::string("DRACO\x02\x02\x01", 8) + method + std::string(2, '\0'); };
  const std::string garbage(64, '\x17');
  const struct {
    const char* what;
    std::string stream;
    const char* reason;
  } cases[] = {
      {"sequential, a hundred million triangles",
       header('\0') + varint(100000000) + varint(3) + std::string(1, '\0') + garbage,
       "its stream holds 100000000 triangles, its indices accessor 1"},
      {"sequential, a hundred million vertices",
       header('\0') + varint(1) + varint(100000000) + std::string(1, '\0') + garbage,
       "its stream holds 100000000 vertices, its POSITION accessor 3"},
      {"edgebreaker, a hundred million triangles",
       header('\1') + std::string(1, '\0') + varint(3) + varint(100000000) + std::string(1, '\0') +
           varint(100000000) + varint(0) + garbage,
       "its stream holds 100000000 triangles, its indices accessor 1"},
      {"edgebreaker, a hundred million vertices",
       header('\1') + std::string(1, '\0') + varint(100000000) + varint(1) + std::string(1, '\0') + varint(1) +
           varint(0) + garbage,
       "its stream's counts do not agree (100000000 vertices, 1 triangles"},
      // One triangle of three vertices, its indices stored plainly, then one attribute of
      // 255 components (float, unique id 0).
      {"an attribute of 255 components",
       header('\0') + varint(1) + varint(3) + std::string("\x01\x00\x01\x02", 4) + std::string("\x01", 1) +
           varint(1) + std::string("\x00\x09\xFF\x00", 4) + varint(0) + std::string(1, '\0') + garbage,
       "its stream's attribute 0 has 255 components, its accessor 3"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Probe box;
    json doc = DracoDoc(3, 1, c.stream.size(), box);
    doc["meshes"][0]["primitives"][0]["attributes"].erase("NORMAL");
    doc["meshes"][0]["primitives"][0]["extensions"]["KHR_draco_mesh_compression"]["attributes"].erase("NORMAL");
    WriteFile(dir.File("bomb.glb"), Glb(doc, c.stream));
    std::vector<std::string> args = {MODEL_PROBE_PROGRAM, dir.File("bomb.glb")};
    testsupport::ChildOptions options;
    options.mergeOutput = true;
    const testsupport::ChildResult child = testsupport::RunChild(args, options);
    EXPECT_EQ(child.Status(), 1) << child.Describe();
    EXPECT_NE(child.out.find("KHR_draco_mesh_compression: mesh 0 primitive 0 does not decode (" + std::string(c.reason)),
              std::string::npos)
        << child.Describe();
    EXPECT_GT(PeakKb(child.out), 0) << child.Describe();
    EXPECT_LT(PeakKb(child.out), 100 * 1024) << "peak resident size";
  }
}

// A meshopt stream of 64 bytes whose view announces 240 MB, of which its one accessor reads
// three vertices: refused before anything is decoded, in bounded memory.
TEST(ForeignFiles, MeshoptViewDecodingPastItsAccessorsIsRefusedUndecoded) {
  const std::string stream(64, '\xA0');
  const json doc = {
      {"asset", {{"version", "2.0"}}},
      {"extensionsUsed", {"EXT_meshopt_compression"}},
      {"extensionsRequired", {"EXT_meshopt_compression"}},
      {"buffers",
       {{{"byteLength", stream.size()}},
        {{"byteLength", 240000000}, {"extensions", {{"EXT_meshopt_compression", {{"fallback", true}}}}}}}},
      {"bufferViews",
       {{{"buffer", 1},
         {"byteLength", 240000000},
         {"byteStride", 12},
         {"extensions",
          {{"EXT_meshopt_compression",
            {{"buffer", 0}, {"byteLength", stream.size()}, {"byteStride", 12}, {"count", 20000000},
             {"mode", "ATTRIBUTES"}}}}}}}},
      {"accessors",
       {{{"bufferView", 0}, {"componentType", 5126}, {"count", 3}, {"type", "VEC3"}, {"min", {0, 0, 0}},
         {"max", {1, 1, 1}}}}},
      {"meshes", {{{"primitives", {{{"attributes", {{"POSITION", 0}}}}}}}}},
      {"nodes", {{{"mesh", 0}}}},
      {"scenes", {{{"nodes", {0}}}}},
      {"scene", 0}};
  TempDir dir;
  WriteFile(dir.File("bomb.glb"), Glb(doc, stream));
  testsupport::ChildOptions options;
  options.mergeOutput = true;
  const testsupport::ChildResult child = testsupport::RunChild({MODEL_PROBE_PROGRAM, dir.File("bomb.glb")}, options);
  EXPECT_EQ(child.Status(), 1) << child.Describe();
  EXPECT_NE(child.out.find("EXT_meshopt_compression: buffer view 0 decodes to 240000000 bytes, its accessors read 36"),
            std::string::npos)
      << child.Describe();
  EXPECT_GT(PeakKb(child.out), 0) << child.Describe();
  EXPECT_LT(PeakKb(child.out), 100 * 1024) << "peak resident size";
}

// The source model's triangles as an ASCII STL file whose facet normals are all zero, as
// many exporters leave them.
std::string Stl(const kivQModelMesh& mesh) {
  std::string out = "solid model\n";
  char line[128];
  for (uint32_t t = 0; t < mesh.triangleCount; ++t) {
    out += "facet normal 0 0 0\nouter loop\n";
    for (int k = 0; k < 3; ++k) {
      const float* p = &mesh.positions[3 * mesh.indices[3 * t + k]];
      std::snprintf(line, sizeof line, "vertex %.9g %.9g %.9g\n", p[0], p[1], p[2]);
      out += line;
    }
    out += "endloop\nendfacet\n";
  }
  return out + "endsolid model\n";
}

TEST(ForeignFiles, AssetImporterExportsLoadAndSaveAsTheToolReports) {
  TempDir dir;
  const std::string source = kData + "/tower.gltf";
  const Probe original = RunProbe(source, "");
  ASSERT_EQ(original.status, 0) << original.output;
  WriteFromSource(source, [&](const kivQModelMesh& mesh) {
    WriteFile(dir.File("tower.ply"), Ply(mesh));
    WriteFile(dir.File("tower.stl"), Stl(mesh));
  });

  for (const std::string& input : {source, dir.File("tower.ply"), dir.File("tower.stl")}) {
    for (const char* format : {"glb2", "gltf2"}) {
      const std::string name = std::filesystem::path(input).stem().string() + "-" +
                               std::filesystem::path(input).extension().string().substr(1) + "-assimp." +
                               (std::string(format) == "glb2" ? "glb" : "gltf");
      SCOPED_TRACE(name);
      std::string report;
      ASSERT_EQ(RunTool("assimp export '" + input + "' '" + dir.File(name) + "' -f" + format, dir, &report), 0)
          << report;
      ASSERT_EQ(RunTool("assimp info '" + dir.File(name) + "'", dir, &report), 0) << report;
      std::smatch faces;
      ASSERT_TRUE(std::regex_search(report, faces, std::regex("Faces: *([0-9]+)"))) << report;
      const Probe got = RunProbe(dir.File(name), name + ".gltf");
      ASSERT_EQ(got.status, 0) << got.output;
      EXPECT_EQ(got.triangles, std::stoul(faces[1])) << report;
      EXPECT_EQ(got.triangles, original.triangles);
      ExpectBoxNear(got, original, 1e-5f);
      const bool recomputed = got.output.find("normals of zero length or not finite recomputed") != std::string::npos;
      EXPECT_EQ(recomputed, input.ends_with(".stl")) << got.output;
    }
  }
}

// A 1x1 PNG: the texture's bytes are only carried, never decoded.
std::string Png() {
  static const unsigned char bytes[] = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
      0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00,
      0x0C, 0x49, 0x44, 0x41, 0x54, 0x08, 0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18,
      0xDD, 0x8D, 0xB0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// A textured square: positions, texture coordinates and indices, then the PNG.
json TexturedDoc(size_t pngBytes) {
  return json::parse(R"({
    "asset": {"version": "2.0"},
    "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 48},
                    {"buffer": 0, "byteOffset": 48, "byteLength": 32},
                    {"buffer": 0, "byteOffset": 80, "byteLength": 12},
                    {"buffer": 0, "byteOffset": 92, "byteLength": )" + std::to_string(pngBytes) + R"(}],
    "accessors": [{"bufferView": 0, "componentType": 5126, "count": 4, "type": "VEC3",
                   "min": [0, 0, 0], "max": [1, 1, 0]},
                  {"bufferView": 1, "componentType": 5126, "count": 4, "type": "VEC2"},
                  {"bufferView": 2, "componentType": 5123, "count": 6, "type": "SCALAR"}],
    "images": [{"bufferView": 3, "mimeType": "image/png"}],
    "samplers": [{}],
    "textures": [{"source": 0, "sampler": 0}],
    "materials": [{"pbrMetallicRoughness": {"baseColorFactor": [1, 0.5, 0.25, 1],
                                            "baseColorTexture": {"index": 0}}}],
    "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "TEXCOORD_0": 1}, "indices": 2, "material": 0}]}],
    "nodes": [{"name": "square", "mesh": 0}],
    "scenes": [{"nodes": [0]}],
    "scene": 0
  })");
}

std::string TexturedBin() {
  const float positions[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  const float uv[8] = {0, 1, 1, 1, 1, 0, 0, 0};
  const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
  std::string bin(reinterpret_cast<const char*>(positions), sizeof positions);
  bin.append(reinterpret_cast<const char*>(uv), sizeof uv);
  bin.append(reinterpret_cast<const char*>(indices), sizeof indices);
  return bin + Png();
}

TEST(ForeignFiles, GlbWithItsOwnTextureLoadsAndSaves) {
  TempDir dir;
  const std::string bin = TexturedBin();
  json doc = TexturedDoc(Png().size());
  doc["buffers"] = {{{"byteLength", bin.size()}}};
  WriteFile(dir.File("textured.glb"), Glb(doc, bin));
  KeepForValidator(dir.File("textured.glb"), "input-textured.glb");
  // The same square as a .gltf with the texture beside it, for gltfpack to embed.
  json gltf = doc;
  gltf["buffers"] = {{{"uri", "square.bin"}, {"byteLength", bin.size() - Png().size()}}};
  gltf["bufferViews"].erase(3);
  gltf["images"] = {{{"uri", "square.png"}}};
  WriteFile(dir.File("square.bin"), bin.substr(0, bin.size() - Png().size()));
  WriteFile(dir.File("square.png"), Png());
  WriteFile(dir.File("square.gltf"), gltf.dump());
  std::vector<std::string> files = {"textured.glb"};
  for (const char* flags : {"", "-kn"}) {
    const std::string name = std::string("square") + (*flags != 0 ? "-kn" : "") + ".glb";
    std::string report;
    ASSERT_EQ(RunTool(std::string("gltfpack ") + flags + " -i '" + dir.File("square.gltf") + "' -o '" +
                          dir.File(name) + "'",
                      dir, &report),
              0)
        << report;
    const std::string packed = ReadFile(dir.File(name));
    ASSERT_NE(packed.find("\"bufferView\""), std::string::npos);
    ASSERT_NE(packed.find(Png().substr(0, 8)), std::string::npos) << "gltfpack did not embed the texture";
    files.push_back(name);
  }
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    const Probe got = RunProbe(dir.File(name), name + ".gltf");
    ASSERT_EQ(got.status, 0) << got.output;
    EXPECT_EQ(got.triangles, 2u);
    EXPECT_EQ(got.vertices, 4u);
    ExpectBoxNear(got, Probe{0, "", 0, 0, {0, 0, 0}, {1, 1, 0}, 0}, 1e-3f);
  }
  // The base colour is kept; the texture is not used.
  void* handle = nullptr;
  ASSERT_EQ(kivQModel_LoadModel(dir.File("textured.glb").c_str(), &handle), S_OK);
  kivQModelMesh mesh{};
  kivQModel_GetMesh(handle, &mesh);
  EXPECT_EQ(mesh.color[1], 0.5f);
  kivQModel_DestroyModel(&handle);
}

}  // namespace
