// The corpus of small glTF files, one feature each: what the corpus generator says each
// valid file holds, the library loads; each hostile file it refuses for the reason given.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "ChildProcess.h"
#include "ConsoleCapture.h"
#include "TempDir.h"
#include "rxModel.h"

namespace {

using nlohmann::json;

// GLTF_CORPUS_DIR is supplied by the build and is the folder holding the committed corpus.
const std::string kCorpus = GLTF_CORPUS_DIR;

// Whether this build decodes compressed meshes (the Windows build does not).
constexpr bool kDecoders = RXMODEL_DECODERS != 0;

// The file is read and parsed anew on each call.
json Expected() { return json::parse(ReadFile(kCorpus + "/expected.json")); }

struct Loaded {
  // `handle` is declared before `status`, so it is already null when the load receives its
  // address. A failed load also leaves nothing for the destructor to free.
  explicit Loaded(const std::string& path) : status(kivQModel_LoadModel(path.c_str(), &handle)) {}
  ~Loaded() { kivQModel_DestroyModel(&handle); }
  // Copying is deleted so that one handle is never destroyed twice.
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;
  void* handle = nullptr;
  HRESULT status;
};

TEST(GltfCorpus, CommittedFilesAreWhatTheGeneratorMakes) {
  TempDir out;
  // The generator runs into an empty temporary folder. Only files it writes are compared, so a
  // file committed beside them goes unchecked.
  const testsupport::ChildResult generator = testsupport::RunChild({GLTF_CORPUS_PROGRAM, out.Path().string()});
  ASSERT_EQ(generator.Status(), 0) << generator.Describe();
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out.Path())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string name = std::filesystem::relative(entry.path(), out.Path()).string();
    // The comparison is wrapped in EXPECT_TRUE so that a mismatch does not print two whole files.
    EXPECT_TRUE(ReadFile(entry.path().string()) == ReadFile(kCorpus + "/" + name))
        << name << " differs from the generator's output; rebuild the target gltf-corpus and commit it";
  }
  // This check catches a generator that writes little or nothing.
  EXPECT_GT(files, 20u);
}

TEST(GltfCorpus, ValidFilesLoadAsTheGeneratorSays) {
  const json expected = Expected();
  ASSERT_FALSE(expected["valid"].empty());
  for (const auto& [name, e] : expected["valid"].items()) {
    SCOPED_TRACE(name);
    ConsoleCapture console;
    Loaded model(kCorpus + "/valid/" + name);
    // An ASSERT here ends the whole test at the first file that fails to load.
    ASSERT_EQ(model.status, S_OK) << console.Urgent();
    kivQModelMesh mesh;
    ASSERT_EQ(kivQModel_GetMesh(model.handle, &mesh), S_OK);
    EXPECT_EQ(mesh.vertexCount, e["vertices"].get<uint32_t>());
    EXPECT_EQ(mesh.triangleCount, e["triangles"].get<uint32_t>());
    float lo[3], hi[3];
    kivQModel_GetInstBoxI(model.handle, lo, hi);
    for (size_t c = 0; c < 3; ++c) {
      EXPECT_NEAR(lo[c], e["min"][c].get<float>(), 1e-6f) << "box minimum " << c;
      EXPECT_NEAR(hi[c], e["max"][c].get<float>(), 1e-6f) << "box maximum " << c;
    }
    for (size_t c = 0; c < 4; ++c) EXPECT_EQ(mesh.color[c], e["color"][c].get<float>()) << "colour " << c;
    // The condition skips the loop for files with no "normal". Otherwise every vertex must carry
    // the one expected normal, so a flipped triangle shows up.
    for (uint32_t v = 0; e.contains("normal") && v < mesh.vertexCount; ++v) {
      for (size_t c = 0; c < 3; ++c) {
        ASSERT_NEAR(mesh.normals[3 * v + c], e["normal"][c].get<float>(), 1e-6f)
            << "vertex " << v << ": a triangle is wound the wrong way";
      }
    }
    // The note must appear exactly when the generator says points or lines were left out.
    const bool noted = console.Normal().find("points or lines left out") != std::string::npos;
    EXPECT_EQ(noted, e["leftOut"].get<bool>()) << console.Normal();
    if (noted) {
      EXPECT_EQ(console.Normal().find("left out"), console.Normal().rfind("left out")) << "one note per file";
      EXPECT_NE(console.Normal().find(name), std::string::npos) << "the note names the file";
    }
    // A valid file must produce no urgent output.
    EXPECT_EQ(console.Urgent(), "");
  }
}

TEST(GltfCorpus, HostileFilesAreRefusedForTheirReason) {
  const json expected = Expected();
  ASSERT_FALSE(expected["hostile"].empty());
  for (const auto& [name, reason] : expected["hostile"].items()) {
    SCOPED_TRACE(name);
    ConsoleCapture console;
    Loaded model(kCorpus + "/hostile/" + name);
    EXPECT_LT(model.status, 0);
    EXPECT_EQ(model.handle, nullptr);
    EXPECT_NE(console.Urgent().find(name), std::string::npos) << console.Urgent();
    // A build without the decoders of compressed meshes refuses a compressed file by the
    // extension's name, whatever else is wrong with it.
    const std::string want = reason.get<std::string>();
    // For example, "EXT_meshopt_compression: buffer view 0 …" has "compression" before its colon,
    // so a build without decoders expects only "EXT_meshopt_compression: ". Without a colon, or
    // with "compression" absent, the full reason is expected.
    const size_t colon = want.find(':');
    const bool compressed = colon != std::string::npos && want.find("compression") < colon;
    const std::string said = !kDecoders && compressed ? want.substr(0, colon) + ": " : want;
    EXPECT_NE(console.Urgent().find(said), std::string::npos) << console.Urgent();
    if (!kDecoders && compressed) {
      EXPECT_NE(console.Urgent().find("and this build has no decoder for it"), std::string::npos) << console.Urgent();
    }
  }
}

}  // namespace
