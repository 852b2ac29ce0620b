// Levels of detail through the actor library: counting, loading, saving, folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ConsoleCapture.h"
#include "TempDir.h"
#include "Unprivileged.h"
#include "actActor.h"
#include "actActorLib.h"
#include "rxModel.h"

namespace {

// The using-declarations make the protected level-of-detail members callable from the tests
// without changing them.
struct LodClass : kivActorClass {
  KIV_DELETING_DESTRUCTOR(LodClass)
  using kivActorClass::CountLods;
  using kivActorClass::LoadLods;
  using kivActorClass::SaveLods;
};

const std::string kData = ACTTOWER_DATA_DIR;

class Lods : public ::testing::Test {
 protected:
  // Each test gets its own model folder and a save folder inside a separate directory, so saved
  // files never land among the sources unless a test points them there.
  void SetUp() override {
    kivActorLib_SetModelDir(models.Path().c_str());
    kivActorLib_SetSaveDir(saves.File("saved").c_str());
  }
  // The folders are set through free functions whose values outlast the test. Resetting with null
  // keeps a later test, such as LodFolders, from seeing this one's folders.
  void TearDown() override {
    kivActorLib_SetModelDir(nullptr);
    kivActorLib_SetSaveDir(nullptr);
  }
  // copy_file with default options fails if the target exists, so each name can be put only once
  // per test.
  void Put(const std::string& file, const std::string& from = "tower.gltf") {
    std::filesystem::copy_file(kData + "/" + from, models.File(file));
  }
  // Every slot is passed by address, null ones included: the tests destroy whole arrays, even
  // where only some slots were loaded.
  static void Destroy(void** handles, int count) {
    for (int i = 0; i < count; ++i) kivQModel_DestroyModel(&handles[i]);
  }

  TempDir models, saves;
  LodClass cls;
};

// Run without the fixture, this test sees the starting state: model folder "." and no save folder.
// It also shows that an empty model folder restores ".".
TEST(LodFolders, StartAtTheCurrentFolderWithNoSaveFolder) {
  EXPECT_STREQ(kivActorLib_GetModelDir(), ".");
  EXPECT_STREQ(kivActorLib_GetSaveDir(), "");
  kivActorLib_SetModelDir("/somewhere");
  EXPECT_STREQ(kivActorLib_GetModelDir(), "/somewhere");
  kivActorLib_SetModelDir("");
  EXPECT_STREQ(kivActorLib_GetModelDir(), ".");
}

// Each case is traced as follows. Levels 0 and 2 without 1 count 1, since the count stops at the
// first gap. Levels 1 and 2 without 0 count 0. Four files with a maximum of 3 count 3. A maximum
// of 0 counts nothing. A "tower.glb" level 0 followed by "tower_1.gltf" counts 2, so level 0 is
// also found under .glb.
TEST_F(Lods, CountStopsAtTheFirstMissingLevelAndAtTheLimit) {
  const struct {
    std::vector<std::string> files;
    int max;
    int expected;
  } cases[] = {
      {{}, 3, 0},
      {{"tower.gltf"}, 3, 1},
      {{"tower.gltf", "tower_1.gltf", "tower_2.gltf"}, 3, 3},
      {{"tower.gltf", "tower_1.gltf", "tower_2.gltf", "tower_3.gltf"}, 3, 3},
      {{"tower.gltf", "tower_1.gltf", "tower_2.gltf"}, 2, 2},
      {{"tower.gltf", "tower_1.gltf"}, 0, 0},
      {{"tower.gltf", "tower_2.gltf"}, 3, 1},
      {{"tower_1.gltf", "tower_2.gltf"}, 3, 0},
      {{"tower.glb", "tower_1.gltf"}, 3, 2},
  };
  for (const auto& c : cases) {
    // Each case uses a fresh folder, so one case's files never add to the next case's count.
    TempDir folder;
    for (const std::string& f : c.files) std::filesystem::copy_file(kData + "/tower.gltf", folder.File(f));
    kivActorLib_SetModelDir(folder.Path().c_str());
    EXPECT_EQ(cls.CountLods("tower", c.max), c.expected) << c.files.size() << " files, max " << c.max;
  }
}

TEST_F(Lods, CountRefusesNamesThatLeaveTheFolder) {
  Put("tower.gltf");
  std::filesystem::create_directory(models.File("sub"));
  Put("sub/tower.gltf");
  // The names refused are a parent step, a subfolder, an empty name, a name with its extension,
  // one with a blank, one with a dot, and null. Each must count 0 and produce the same one-line
  // message.
  const char* const names[] = {"../tower", "sub/tower", "", "tower.gltf", "tow er", "tower.v2", nullptr};
  for (const char* name : names) {
    const std::string shown = name != nullptr ? name : "(null)";
    // Said, so that a class that finds none of its models has the reason above it.
    ConsoleCapture console;
    EXPECT_EQ(cls.CountLods(name, 3), 0) << shown;
    EXPECT_EQ(console.Urgent(), "\nkivActorClass::CountLods(): '" + shown + "' is not a model name");
  }
}

// A folder the system will not let the actor library search counts no level and says the
// system's reason; LoadLods says the same rather than that the file is missing.
TEST_F(Lods, AnUnsearchableFolderIsSaidWithTheSystemsReason) {
  Put("tower.gltf");
  Put("tower_1.gltf");
  ASSERT_TRUE(unprivileged::HandOver(models.Path()));
  // Mode 0 takes away the right to search the folder, so the first lookup, that of level 0, fails
  // with the system's "Permission denied".
  ASSERT_EQ(::chmod(models.Path().c_str(), 0), 0);
  const std::string result = unprivileged::Run([&]() -> std::string {
    const std::string said =
        "level 0 of 'tower': cannot look for '" + models.File("tower.gltf") + "': Permission denied";
    ConsoleCapture console;
    // The checks report through the returned text rather than through EXPECT. An empty string
    // means every one passed.
    if (cls.CountLods("tower", 3) != 0) return "counted levels in a folder it may not search";
    if (console.Urgent() != "\nkivActorClass::CountLods(): " + said) return "CountLods said: " + console.Urgent();
    console.Clear();
    void* set[3] = {nullptr, nullptr, nullptr};
    if (cls.LoadLods("tower", set, 1) >= 0) return "loaded from a folder it may not search";
    if (console.Urgent() != "\nkivActorClass::LoadLods(): " + said) return "LoadLods said: " + console.Urgent();
    return "";
  });
  ::chmod(models.Path().c_str(), 0700);
  EXPECT_EQ(result, "");
}

// A level's name taken by something that is no model file is counted, so that loading it
// fails with the model library's reason, naming the file and what it is, rather than the
// level being silently absent (a tower without its rotor).
TEST_F(Lods, SpecialFilesAreCountedAndRefusedWithTheirKind) {
  Put("tower.gltf");
  // A directory takes level 1's name, a FIFO takes level 0 of "fifo", and a link to a missing file
  // takes level 0 of "dangling". Each is counted, so it is the load that fails and reports what
  // the entry is.
  std::filesystem::create_directory(models.File("tower_1.gltf"));
  ASSERT_EQ(mkfifo(models.File("fifo.gltf").c_str(), 0600), 0);
  std::filesystem::create_symlink(models.File("nowhere.gltf"), models.File("dangling.gltf"));
  const struct {
    const char* name;
    int level;
    const char* said;
  } cases[] = {
      {"tower", 1, "is a directory"},
      {"fifo", 0, "is a FIFO"},
      {"dangling", 0, "dangling.gltf"},
  };
  for (const auto& c : cases) {
    // A counted special entry makes the count level + 1: 2 for the directory standing in as
    // tower_1, and 1 for the FIFO and the dangling link.
    EXPECT_EQ(cls.CountLods(c.name, 3), c.level + 1) << c.name;
    void* set[3] = {nullptr, nullptr, nullptr};
    ConsoleCapture console;
    EXPECT_LT(cls.LoadLods(c.name, set, c.level + 1), 0) << c.name;
    EXPECT_NE(console.Urgent().find(c.said), std::string::npos) << c.name << ": " << console.Urgent();
    Destroy(set, 3);
  }
}

TEST_F(Lods, LoadFillsTheCountedSlots) {
  kivActorLib_SetModelDir(kData.c_str());
  void* set[3] = {nullptr, nullptr, nullptr};
  ASSERT_EQ(cls.CountLods("tower", 3), 3);
  // With a count of 2, only slots 0 and 1 are filled, and slot 2 keeps its null. A count of 0
  // loads nothing and still succeeds.
  ASSERT_EQ(cls.LoadLods("tower", set, 2), S_OK);
  EXPECT_NE(set[0], nullptr);
  EXPECT_NE(set[1], nullptr);
  EXPECT_EQ(set[2], nullptr) << "beyond the count";
  int tag = -1;
  EXPECT_EQ(kivQModel_FindTag(set[1], "tag_rotor", &tag), S_OK);
  EXPECT_EQ(cls.LoadLods("tower", set, 0), S_OK);
  Destroy(set, 3);
}

TEST_F(Lods, LoadFailureNamesTheFileAndStopsThere) {
  Put("tower.gltf");
  WriteFile(models.File("tower_1.gltf"), "{ not glTF");
  Put("tower_2.gltf");
  int sentinel;
  // The sentinels show which slots the load touched: the failing level 1 is set to null, and level
  // 2, after the failure, is left as it was.
  void* set[3] = {nullptr, &sentinel, &sentinel};
  ConsoleCapture console;
  EXPECT_LT(cls.LoadLods("tower", set, 3), 0);
  EXPECT_NE(set[0], nullptr) << "loaded before the failure: the caller destroys it";
  EXPECT_EQ(set[1], nullptr);
  EXPECT_EQ(set[2], &sentinel) << "not reached";
  EXPECT_NE(console.Urgent().find("tower_1.gltf"), std::string::npos) << console.Urgent();
  EXPECT_NE(console.Urgent().find("level 1"), std::string::npos) << console.Urgent();
  Destroy(set, 1);

  console.Clear();
  void* missing[3] = {nullptr, nullptr, nullptr};
  std::filesystem::remove(models.File("tower_2.gltf"));
  // tower_1 is made valid again and tower_2 removed, so the only failure left is the missing third
  // level inside the requested count of 3.
  WriteFile(models.File("tower_1.gltf"), ReadFile(kData + "/tower_1.gltf"));
  EXPECT_LT(cls.LoadLods("tower", missing, 3), 0) << "a level inside the count is missing";
  EXPECT_NE(console.Urgent().find("tower_2"), std::string::npos) << console.Urgent();
  Destroy(missing, 3);
}

TEST_F(Lods, SaveWritesTheCurrentStateAndLoadsBackTheSame) {
  kivActorLib_SetModelDir(kData.c_str());
  void* set[3] = {nullptr, nullptr, nullptr};
  ASSERT_EQ(cls.LoadLods("tower", set, 2), S_OK);  // slot 2 stays NULL and is skipped
  // The rotor tag is turned before saving. The child's world matrix entry 2 reads -1 at the end of
  // this test only if this turn was saved and loaded back.
  const float turned[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
  int tag = -1;
  kivQModel_FindTag(set[0], "tag_rotor", &tag);
  kivQModel_SetTagMatrix(set[0], tag, const_cast<float*>(turned));

  // Asking for 3 levels with slot 2 null writes tower.gltf and tower_1.gltf only, so the saved
  // folder counts 2.
  ASSERT_EQ(cls.SaveLods("tower", set, 3), S_OK);
  const TempDir& out = saves;
  EXPECT_TRUE(std::filesystem::exists(out.File("saved/tower.gltf")));
  EXPECT_TRUE(std::filesystem::exists(out.File("saved/tower_1.gltf")));
  EXPECT_FALSE(std::filesystem::exists(out.File("saved/tower_2.gltf")));

  kivActorLib_SetModelDir(out.File("saved").c_str());
  EXPECT_EQ(cls.CountLods("tower", 3), 2);
  void* back[3] = {nullptr, nullptr, nullptr};
  ASSERT_EQ(cls.LoadLods("tower", back, 2), S_OK);
  // Each loaded-back level must match its source in the two GetModelInfo values and in its single
  // tag's name and placement.
  for (int level = 0; level < 2; ++level) {
    DWORD v0 = 0, t0 = 0, v1 = 0, t1 = 0;
    kivQModel_GetModelInfo(set[level], &v0, &t0);
    kivQModel_GetModelInfo(back[level], &v1, &t1);
    EXPECT_EQ(v1, v0) << level;
    EXPECT_EQ(t1, t0) << level;
    int count = 0;
    kivQModel_GetTagCount(back[level], &count);
    ASSERT_EQ(count, 1);
    kivQModelTagInfo before, after;
    kivQModel_GetTag(set[level], 0, &before);
    kivQModel_GetTag(back[level], 0, &after);
    EXPECT_STREQ(after.name, "tag_rotor");
    EXPECT_EQ(std::memcmp(after.placement, before.placement, sizeof before.placement), 0);
  }
  // The saved tag matrix comes back: a child hangs turned.
  void* child = nullptr;
  kivQModel_LoadModel((kData + "/tower_rotor.gltf").c_str(), &child);
  kivQModel_AttachModel(back[0], "tag_rotor", child);
  kivQModel_ClearDraws();
  // Rendering records one draw for the tower and one for the attached child. The child's draw,
  // index 1, carries the saved turn.
  kivQModel_Render(back[0], nullptr, -1.0f, 0, 0);
  ASSERT_EQ(kivQModel_GetDrawCount(), 2u);
  EXPECT_FLOAT_EQ(kivQModel_GetDraws()[1].world[2], -1.0f);
  kivQModel_ClearDraws();
  kivQModel_DestroyModel(&child);
  Destroy(back, 3);
  Destroy(set, 3);
}

TEST_F(Lods, SaveNeverWritesOverTheSourceModels) {
  Put("tower.gltf");
  const std::string source = ReadFile(models.File("tower.gltf"));
  void* set[3] = {nullptr, nullptr, nullptr};
  ASSERT_EQ(cls.LoadLods("tower", set, 1), S_OK);
  ConsoleCapture console;
  // The "/." spelling names the model folder itself. Saving there must be refused as an overwrite
  // of the sources, not matched as a different folder.
  kivActorLib_SetSaveDir((models.Path().string() + "/.").c_str());
  EXPECT_LT(cls.SaveLods("tower", set, 3), 0);
  EXPECT_NE(console.Urgent().find("not overwritten"), std::string::npos) << console.Urgent();
  kivActorLib_SetSaveDir(nullptr);
  EXPECT_LT(cls.SaveLods("tower", set, 3), 0) << "no save folder";
  // After both refused saves, the source file is unchanged and remains the folder's only entry.
  EXPECT_EQ(ReadFile(models.File("tower.gltf")), source);
  EXPECT_EQ(models.Entries(), std::vector<std::string>{"tower.gltf"});
  Destroy(set, 1);
}

}  // namespace
