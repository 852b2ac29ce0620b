// A one-triangle glTF model with a tag, in a folder of its own, to be bent into shape
// by each test: the document is JSON that a test edits before writing it out.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ConsoleCapture.h"
#include "TempDir.h"
#include "rxModel.h"

// Vertices (0,0,0), (1,0,0), (0,1,0) as floats, then the indices 0, 1, 2 as uint16.
inline std::string TriangleBin() {
  const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const uint16_t indices[3] = {0, 1, 2};
  std::string bytes(reinterpret_cast<const char*>(positions), sizeof positions);
  bytes.append(reinterpret_cast<const char*>(indices), sizeof indices);
  return bytes;
}

inline nlohmann::json TriangleDoc() {
  return nlohmann::json::parse(R"({
    "asset": {"version": "2.0"},
    "buffers": [{"uri": "tri.bin", "byteLength": 42}],
    "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 36},
                    {"buffer": 0, "byteOffset": 36, "byteLength": 6}],
    "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3"},
                  {"bufferView": 1, "componentType": 5123, "count": 3, "type": "SCALAR"}],
    "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]}],
    "nodes": [{"name": "body", "mesh": 0, "children": [1]},
              {"name": "tag_top", "translation": [0, 2, 0]}],
    "scenes": [{"nodes": [0]}],
    "scene": 0
  })");
}

// <temp>/models holds the model and its buffer; <temp> itself lies outside the model's
// folder.
class ModelFolder {
 public:
  ModelFolder() {
    std::filesystem::create_directory(Dir());
    WriteFile(File("tri.bin"), TriangleBin());
  }
  std::string Dir() const { return root.File("models"); }
  std::string File(const std::string& name) const { return Dir() + "/" + name; }
  std::string Outside(const std::string& name) const { return root.File(name); }
  std::string Write(const nlohmann::json& doc, const std::string& name = "model.gltf") const {
    WriteFile(File(name), doc.dump());
    return File(name);
  }

  TempDir root;
};

// A model handle destroyed on scope exit.
struct Model {
  explicit Model(void* h = nullptr) : handle(h) {}
  ~Model() { kivQModel_DestroyModel(&handle); }
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;
  void* handle;
};

inline void* Load(const std::string& path) {
  void* model = nullptr;
  EXPECT_EQ(kivQModel_LoadModel(path.c_str(), &model), S_OK) << path;
  return model;
}

// Saves through the library; when the run names a folder in RXMODEL_SAVED_MODELS, a copy
// of every file saved is kept there for the glTF validator.
inline HRESULT SaveModel(void* model, const std::string& path) {
  const HRESULT saved = kivQModel_SaveModel(model, path.c_str());
  const char* keep = std::getenv("RXMODEL_SAVED_MODELS");
  if (saved >= 0 && keep != nullptr) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path copy =
        std::filesystem::path(keep) / (std::string(test->name()) + "-" + std::filesystem::path(path).filename().string());
    std::filesystem::create_directories(keep);
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
  }
  return saved;
}

// Bytes of a buffer, appended value by value; each view starts 4-byte aligned.
struct Bin {
  std::string bytes;
  nlohmann::json views = nlohmann::json::array();
  template <class T>
  int View(const std::vector<T>& values) {
    bytes.resize((bytes.size() + 3) / 4 * 4, '\0');
    views.push_back({{"buffer", 0}, {"byteOffset", bytes.size()}, {"byteLength", values.size() * sizeof(T)}});
    bytes.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
    return static_cast<int>(views.size() - 1);
  }
};

// Writes the document with the bin as its one buffer, "pose.bin", into the folder.
inline std::string WriteModel(const ModelFolder& folder, nlohmann::json doc, const Bin& bin) {
  WriteFile(folder.File("pose.bin"), bin.bytes);
  doc["buffers"] = {{{"uri", "pose.bin"}, {"byteLength", bin.bytes.size()}}};
  doc["bufferViews"] = bin.views;
  return folder.Write(doc);
}

// Appends an accessor (view -1: none, so zeros) and returns its index.
inline int AddAccessor(nlohmann::json* doc, int view, int componentType, size_t count, const char* type,
                       bool normalized = false) {
  nlohmann::json a = {{"componentType", componentType}, {"count", count}, {"type", type}};
  if (view >= 0) a["bufferView"] = view;
  if (normalized) a["normalized"] = true;
  (*doc)["accessors"].push_back(a);
  return static_cast<int>((*doc)["accessors"].size() - 1);
}

// Loads the file, expecting a refusal whose message says `reason`.
inline void ExpectRefused(const std::string& path, const std::string& reason) {
  ConsoleCapture console;
  void* model = &model;
  EXPECT_EQ(kivQModel_LoadModel(path.c_str(), &model), E_FAIL);
  EXPECT_EQ(model, nullptr);
  EXPECT_NE(console.Urgent().find(reason), std::string::npos) << console.Urgent();
}
