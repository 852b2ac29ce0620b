// Instances of one model file share what the file holds and nothing of their own: tag
// matrices, attachments and saved state stay per instance, the shared part lives as long
// as any instance, and a file changed on disk is read anew.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "GltfFixture.h"
#include "TempDir.h"
#include "rxModel.h"

namespace {

using Matrix = std::array<float, 16>;

constexpr Matrix kMoved = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 8, 9, 1};

// A self-contained triangle of the given size with one tag, saved by the library itself.
void WriteTriangle(float size, const std::string& path) {
  const float positions[9] = {0, 0, 0, size, 0, 0, 0, size, 0};
  const uint32_t indices[3] = {0, 1, 2};
  kivQModelMesh mesh{};
  mesh.positions = positions;
  mesh.vertexCount = 3;
  mesh.indices = indices;
  mesh.triangleCount = 1;
  kivQModelTagInfo tag{"tag_top", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, size, 0, 1}};
  Model made;
  ASSERT_EQ(kivQModel_CreateModel(&mesh, &tag, 1, &made.handle), S_OK);
  ASSERT_EQ(kivQModel_SaveModel(made.handle, path.c_str()), S_OK);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

float Reach(void* model) {
  kivQModelMesh mesh;
  EXPECT_EQ(kivQModel_GetMesh(model, &mesh), S_OK);
  return mesh.vertexCount == 3 ? mesh.positions[3] : -1.0f;
}

TEST(SharedModel, InstancesShareGeometryButNotTagMatricesOrAttachments) {
  TempDir dir;
  WriteTriangle(2, dir.File("m.gltf"));
  const size_t before = kivQModel_GetSharedFileCount();
  Model a(Load(dir.File("m.gltf"))), b(Load(dir.File("m.gltf")));
  ASSERT_NE(a.handle, b.handle);
  EXPECT_EQ(kivQModel_GetSharedFileCount(), before + 1);
  kivQModelMesh ma, mb;
  ASSERT_EQ(kivQModel_GetMesh(a.handle, &ma), S_OK);
  ASSERT_EQ(kivQModel_GetMesh(b.handle, &mb), S_OK);
  EXPECT_EQ(ma.positions, mb.positions) << "one copy of the geometry";
  EXPECT_EQ(ma.indices, mb.indices);

  ASSERT_EQ(kivQModel_SetTagMatrix(a.handle, 0, const_cast<float*>(kMoved.data())), S_OK);
  Model child(Load(dir.File("m.gltf")));
  ASSERT_EQ(kivQModel_AttachModel(a.handle, "tag_top", child.handle), S_OK);
  kivQModel_ClearDraws();
  ASSERT_EQ(kivQModel_Render(b.handle, nullptr, 0.0f, 0, 0), S_OK);
  EXPECT_EQ(kivQModel_GetDrawCount(), 1u) << "a child attached to one instance hangs on no other";
  ASSERT_EQ(kivQModel_Render(a.handle, nullptr, 0.0f, 0, 0), S_OK);
  ASSERT_EQ(kivQModel_GetDrawCount(), 3u);
  EXPECT_EQ(kivQModel_GetDraws()[2].world[12], 7.0f) << "the child placed by a's own tag matrix";
  EXPECT_EQ(kivQModel_GetDraws()[2].world[13], 10.0f);
  kivQModel_ClearDraws();

  // Each saves its own tag matrix.
  ASSERT_EQ(kivQModel_SaveModel(a.handle, dir.File("a.gltf").c_str()), S_OK);
  ASSERT_EQ(kivQModel_SaveModel(b.handle, dir.File("b.gltf").c_str()), S_OK);
  EXPECT_NE(ReadText(dir.File("a.gltf")).find("kivTagMatrix"), std::string::npos);
  EXPECT_EQ(ReadText(dir.File("b.gltf")).find("kivTagMatrix"), std::string::npos);
  // A saved tag matrix is where a new instance of that file starts; the file's other
  // instances keep theirs.
  Model fromA(Load(dir.File("a.gltf")));
  Model attached(Load(dir.File("m.gltf")));
  ASSERT_EQ(kivQModel_AttachModel(fromA.handle, "tag_top", attached.handle), S_OK);
  ASSERT_EQ(kivQModel_Render(fromA.handle, nullptr, 0.0f, 0, 0), S_OK);
  ASSERT_EQ(kivQModel_GetDrawCount(), 2u);
  EXPECT_EQ(kivQModel_GetDraws()[1].world[12], 7.0f);
  kivQModel_ClearDraws();
}

TEST(SharedModel, LivesWhileAnyInstanceDoes) {
  TempDir dir;
  WriteTriangle(2, dir.File("m.gltf"));
  const size_t before = kivQModel_GetSharedFileCount();
  void* a = Load(dir.File("m.gltf"));
  void* b = Load(dir.File("m.gltf"));
  void* destroyed = a;
  ASSERT_EQ(kivQModel_DestroyModel(&a), S_OK);
  EXPECT_EQ(kivQModel_GetSharedFileCount(), before + 1);
  EXPECT_EQ(Reach(b), 2.0f) << "the other instance still reads its geometry";
  int tag = -1;
  EXPECT_EQ(kivQModel_FindTag(b, "tag_top", &tag), S_OK);
  kivQModelMesh mesh;
  EXPECT_EQ(kivQModel_GetMesh(destroyed, &mesh), E_FAIL) << "a destroyed handle stays refused";
  EXPECT_EQ(mesh.positions, nullptr);
  EXPECT_EQ(kivQModel_FindTag(destroyed, "tag_top", &tag), E_FAIL);
  ASSERT_EQ(kivQModel_DestroyModel(&b), S_OK);
  EXPECT_EQ(kivQModel_GetSharedFileCount(), before) << "the last instance frees the shared part";
  Model again(Load(dir.File("m.gltf")));
  EXPECT_EQ(Reach(again.handle), 2.0f);
  EXPECT_EQ(kivQModel_GetSharedFileCount(), before + 1);
}

// Each way a file can change between two loads, while the first instance lives.
TEST(SharedModel, FileChangedOnDiskIsReadAnew) {
  struct Case {
    const char* what;
    void (*change)(const std::string& path, const std::string& bytes);
  };
  const Case cases[] = {
      {"rewritten in place, same size",
       [](const std::string& path, const std::string& bytes) {
         std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
       }},
      {"rewritten in place, its times put back",
       [](const std::string& path, const std::string& bytes) {
         const auto old = std::filesystem::last_write_time(path);
         std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
         std::filesystem::last_write_time(path, old);
       }},
      {"replaced by rename",
       [](const std::string& path, const std::string& bytes) {
         std::ofstream(path + ".new", std::ios::binary) << bytes;
         std::filesystem::rename(path + ".new", path);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteTriangle(2, dir.File("m.gltf"));
    WriteTriangle(3, dir.File("n.gltf"));
    const std::string other = ReadText(dir.File("n.gltf"));
    ASSERT_EQ(other.size(), ReadText(dir.File("m.gltf")).size()) << "the hardest case: only the bytes differ";
    Model first(Load(dir.File("m.gltf")));
    c.change(dir.File("m.gltf"), other);
    Model second(Load(dir.File("m.gltf")));
    EXPECT_EQ(Reach(second.handle), 3.0f) << "the new geometry";
    EXPECT_EQ(Reach(first.handle), 2.0f) << "the earlier instance keeps what it was made from";
    Model third(Load(dir.File("m.gltf")));
    EXPECT_EQ(Reach(third.handle), 3.0f);
  }
}

TEST(SharedModel, ChangedFileRefusedThoughAnInstanceOfItLives) {
  TempDir dir;
  WriteTriangle(2, dir.File("m.gltf"));
  Model first(Load(dir.File("m.gltf")));
  std::ofstream(dir.File("m.gltf"), std::ios::binary | std::ios::trunc) << "{ not glTF";
  void* second = &second;
  EXPECT_EQ(kivQModel_LoadModel(dir.File("m.gltf").c_str(), &second), E_FAIL);
  EXPECT_EQ(second, nullptr);
  std::filesystem::remove(dir.File("m.gltf"));
  second = &second;
  EXPECT_EQ(kivQModel_LoadModel(dir.File("m.gltf").c_str(), &second), E_FAIL) << "a removed file is not served";
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(Reach(first.handle), 2.0f);
}

// A model whose buffer lies in a file of its own is shared like any other while the model
// file and the buffer file are both as they were read; a changed buffer file, or the same
// model file linked into a folder with another buffer file, is read anew.
TEST(SharedModel, ModelWithBufferFileIsSharedUntilTheBufferChanges) {
  ModelFolder folder;
  const std::string path = folder.Write(TriangleDoc());
  const size_t before = kivQModel_GetSharedFileCount();
  Model first(Load(path)), again(Load(path));
  EXPECT_EQ(kivQModel_GetSharedFileCount(), before + 1);
  kivQModelMesh a, b;
  ASSERT_EQ(kivQModel_GetMesh(first.handle, &a), S_OK);
  ASSERT_EQ(kivQModel_GetMesh(again.handle, &b), S_OK);
  EXPECT_EQ(a.positions, b.positions) << "one copy of the geometry";

  std::string bin = TriangleBin();
  const float reach = 5.0f;
  std::memcpy(&bin[12], &reach, sizeof reach);
  WriteFile(folder.File("tri.bin"), bin);  // same size, written within the file clock's tick
  Model second(Load(path));
  EXPECT_EQ(Reach(second.handle), 5.0f) << "the changed buffer is read";
  EXPECT_EQ(Reach(first.handle), 1.0f);
  Model third(Load(path));
  EXPECT_EQ(Reach(third.handle), 5.0f);

  // The same model file, hard-linked beside a buffer file of other contents.
  std::filesystem::create_directory(folder.Outside("other"));
  std::filesystem::create_hard_link(path, folder.Outside("other/model.gltf"));
  WriteFile(folder.Outside("other/tri.bin"), TriangleBin());
  Model linked(Load(folder.Outside("other/model.gltf")));
  EXPECT_EQ(Reach(linked.handle), 1.0f) << "the buffer beside the link, not the one first read";
}

// A name loaded by before is followed only while it leads to the same file from the same
// folder: after the current folder changes, a relative name reaches another file, or the
// same file (hard-linked) beside another buffer file.
TEST(SharedModel, ARelativeNameLeadsWhereTheCurrentFolderSays) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("a"));
  std::filesystem::create_directories(dir.File("b"));
  WriteTriangle(2, dir.File("a/m.gltf"));
  WriteTriangle(3, dir.File("b/m.gltf"));
  ModelFolder folder;  // model.gltf beside tri.bin (reach 1); a link of it beside another tri.bin (reach 5)
  const std::string path = folder.Write(TriangleDoc());
  std::filesystem::create_directory(folder.Outside("other"));
  std::filesystem::create_hard_link(path, folder.Outside("other/model.gltf"));
  std::string bin = TriangleBin();
  const float reach = 5.0f;
  std::memcpy(&bin[12], &reach, sizeof reach);
  WriteFile(folder.Outside("other/tri.bin"), bin);

  const std::filesystem::path start = std::filesystem::current_path();
  const struct {
    std::string folder, name;
    float reach;
  } steps[] = {
      {dir.File("a"), "m.gltf", 2}, {dir.File("b"), "m.gltf", 3}, {dir.File("a"), "m.gltf", 2},
      {folder.Dir(), "model.gltf", 1}, {folder.Outside("other"), "model.gltf", 5}, {folder.Dir(), "model.gltf", 1},
  };
  std::vector<std::unique_ptr<Model>> held;  // every model stays loaded: each name has one to find
  for (const auto& step : steps) {
    SCOPED_TRACE(step.folder + " " + step.name);
    std::filesystem::current_path(step.folder);
    held.push_back(std::make_unique<Model>(Load(step.name)));
    EXPECT_EQ(Reach(held.back()->handle), step.reach);
  }
  std::filesystem::current_path(start);
}

}  // namespace
