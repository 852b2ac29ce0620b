// The model library's loading and saving under memory pressure: every operator new request
// they make failing in turn, with no model of the file held (so each load reads the file).
// No exception may leave them; each fails with E_FAIL or does its work whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "FailingNew.h"
#include "TempDir.h"
#include "rxKernel.h"
#include "rxModel.h"

namespace {

void Quiet(void*, int, const char*) {}

// Keeps the last urgent message, which a failed load must have written. No allocation: the
// sink runs while operator new fails.
char g_lastUrgent[1024];
void KeepUrgent(void*, int urgent, const char* text) {
  if (urgent) std::snprintf(g_lastUrgent, sizeof g_lastUrgent, "%s", text);
}

const std::string kTower = std::string(ACTTOWER_DATA_DIR) + "/tower.gltf";

// An engine may make its first call into the model library when memory has already run out:
// what the library needs to begin with (its set of live models, its draw list) takes none,
// and each call fails as its interface says, never with an exception. Each call is the first
// in a process of its own.
TEST(ModelWithoutMemory, AFirstCallNeedsNoMemoryToBegin) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* what;
    void (*call)();
  } cases[] = {
      {"GetDrawCount", [] { kivQModel_GetDrawCount(); }},
      {"GetDraws", [] { kivQModel_GetDraws(); }},
      {"ClearDraws", [] { kivQModel_ClearDraws(); }},
      {"GetLostDraws", [] { kivQModel_GetLostDraws(nullptr, nullptr); }},
      {"GetModelInfo", [] { kivQModel_GetModelInfo(nullptr, nullptr, nullptr); }},
      {"Render", [] { kivQModel_Render(nullptr, nullptr, 1.0f, 0, 0); }},
      {"DestroyModel", [] {
         void* none = nullptr;
         kivQModel_DestroyModel(&none);
       }},
      {"LoadModel", [] {
         void* model = nullptr;
         kivQModel_LoadModel(kTower.c_str(), &model);
       }},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          kivConsole_SetSink(&Quiet, nullptr);
          failingNew::FailNth(1, true);
          try {
            c.call();
          } catch (...) {
            std::_Exit(3);
          }
          std::_Exit(0);
        },
        testing::ExitedWithCode(0), "")
        << c.what << ": an exception left the call";
  }
}

// Each form a load takes: text and binary, a buffer file of its own, and the compressed
// files whose JSON is rewritten before the parser sees it and decoded after. A load that
// fails says it ran out of memory, naming the file.
TEST(ModelLibraryWithoutMemory, LoadModelFailsOrLoadsWhole) {
  kivConsole_SetSink(&KeepUrgent, nullptr);
  for (const std::string& file :
       {kTower, std::string(GLTF_CORPUS_DIR) + "/valid/binary.glb", std::string(GLTF_CORPUS_DIR) + "/valid/external_buffer.gltf",
        std::string(FUZZ_MODEL_CORPUS_DIR) + "/compressed_meshopt.glb",
        std::string(FUZZ_MODEL_CORPUS_DIR) + "/compressed_draco.glb"}) {
    SCOPED_TRACE(file);
    void* model = nullptr;
    HRESULT loaded = S_OK;
    const std::string said = "\nrxModel: cannot load '" + file + "': out of memory";
    const int runs = SweepNewFailures([&] {
                                        g_lastUrgent[0] = '\0';
                                        loaded = kivQModel_LoadModel(file.c_str(), &model);
                                      },
                                      [&] {
                                        EXPECT_EQ(loaded >= 0, model != nullptr);
                                        if (loaded < 0) {
                                          EXPECT_EQ(g_lastUrgent, said);
                                        }
                                        kivQModel_DestroyModel(&model);
                                        EXPECT_EQ(kivQModel_GetSharedFileCount(), 0u);
                                      });
    EXPECT_GT(runs, 1);
    EXPECT_GE(loaded, 0) << "the run without failures loads";
  }
  kivConsole_SetSink(nullptr, nullptr);
}

// A JSON tree as wide and as deep as a load accepts is torn down after its parse with no
// memory to be had: from a request on, every later one fails, at requests spread over the
// whole load (a sweep of every request would take too long here).
TEST(ModelLibraryWithoutMemory, WideAndDeepDocumentFailsOrLoadsWhole) {
  kivConsole_SetSink(&Quiet, nullptr);
  std::ifstream in(kTower);
  std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string extras = "\"extras\": {\"wide\": [0";
  for (int i = 1; i < 200000; ++i) extras += ",{}";
  extras += "], \"deep\": " + std::string(60, '[') + std::string(60, ']') + "},";
  json.insert(json.find('{') + 1, extras);
  TempDir dir;
  const std::string file = dir.File("wide.gltf");
  std::ofstream(file) << json;
  void* model = nullptr;
  HRESULT loaded = E_FAIL;
  unsigned long injected = 1;
  for (unsigned long nth = 1; injected != 0; nth += nth / 4 + 1) {
    SCOPED_TRACE(testing::Message() << "operator new request " << nth << " and every later one fail");
    failingNew::FailNth(nth, true);
    loaded = kivQModel_LoadModel(file.c_str(), &model);
    injected = failingNew::Injected();
    failingNew::NoFaults();
    EXPECT_EQ(loaded >= 0, model != nullptr);
    kivQModel_DestroyModel(&model);
  }
  EXPECT_GE(loaded, 0) << "the run without failures loads";
  kivConsole_SetSink(nullptr, nullptr);
}

TEST(ModelLibraryWithoutMemory, SaveModelFailsOrSavesWhole) {
  kivConsole_SetSink(&Quiet, nullptr);
  TempDir dir;
  void* model = nullptr;
  ASSERT_GE(kivQModel_LoadModel(kTower.c_str(), &model), 0);
  for (const char* name : {"saved.gltf", "saved.glb"}) {
    SCOPED_TRACE(name);
    const std::string target = dir.File(name);
    HRESULT saved = S_OK;
    const int runs = SweepNewFailures([&] { saved = kivQModel_SaveModel(model, target.c_str()); },
                                      [&] {
                                        if (saved >= 0) {
                                          void* again = nullptr;
                                          EXPECT_GE(kivQModel_LoadModel(target.c_str(), &again), 0);
                                          kivQModel_DestroyModel(&again);
                                        }
                                      });
    EXPECT_GT(runs, 1);
    EXPECT_GE(saved, 0) << "the run without failures saves";
  }
  kivQModel_DestroyModel(&model);
  kivConsole_SetSink(nullptr, nullptr);
}

}  // namespace
