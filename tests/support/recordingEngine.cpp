/*
 * Implements the recording engine. Each exported model and shader function appends an EngineCall
 * to the one RecordingEngine through Record, and tests read the calls back with Calls or Sequence.
 * Loaded models are heap RecordedModels counted in liveModels. Offer writes level files into a
 * fresh TempDir and points the actor library at it. FailLoad marks names whose load then fails.
 */
#include "recordingEngine.h"

#include <cstring>
#include <filesystem>
#include <memory>

#include "TempDir.h"
#include "actActorLib.h"
#include "kivQShader.h"
#include "towerEngine.h"

namespace {

// FindTag answers this index for "tag_rotor", so later SetTagMatrix calls carry it in number.
constexpr int kRotorTagIndex = 7;

// When given, `matrix` is copied as a whole MXMATRIX, so it must point at one.
void Record(const char* function, void* model, std::string detail = {}, int number = 0,
            const void* matrix = nullptr) {
  EngineCall call;
  call.function = function;
  call.model = ModelName(model);
  call.detail = std::move(detail);
  call.number = number;
  if (matrix != nullptr) std::memcpy(&call.matrix, matrix, sizeof(MXMATRIX));
  RecordingEngine::Get().calls.push_back(call);
}

}  // namespace

RecordingEngine& RecordingEngine::Get() {
  static RecordingEngine engine;
  return engine;
}

// liveModels and pushDepth are left as they are, so they carry over from one test to the next.
void RecordingEngine::Reset() {
  calls.clear();
  failingLoads.clear();
  boxMin = {1, 2, 3};
  boxMax = {4, 5, 6};
}

std::vector<EngineCall> RecordingEngine::Calls(const std::string& function) const {
  std::vector<EngineCall> out;
  for (const auto& c : calls)
    if (c.function == function) out.push_back(c);
  return out;
}

std::vector<std::string> RecordingEngine::Sequence(const std::set<std::string>& ignore) const {
  std::vector<std::string> out;
  for (const auto& c : calls)
    if (!ignore.count(c.function)) out.push_back(c.function);
  return out;
}

namespace towerEngine {

const char* Name() { return "recording"; }

// The folder Offer made, holding exactly the levels offered.
std::unique_ptr<TempDir>& OfferedFolder() {
  // The folder lives until the next Offer replaces it, which removes the previous folder with its
  // files.
  static std::unique_ptr<TempDir> folder;
  return folder;
}

void Offer(int towers, int rotors) {
  OfferedFolder() = std::make_unique<TempDir>();
  OfferLevels("tower", towers);
  OfferLevels("tower_rotor", rotors);
  kivActorLib_SetModelDir(OfferedFolder()->Path().string().c_str());
  RecordingEngine::Get().failingLoads.clear();
}

void OfferLevels(const std::string& name, int levels) {
  // Level 0 is NAME.gltf, and later levels are NAME_1.gltf, NAME_2.gltf and so on. Each file holds
  // just "{}", since the recording LoadModel reads only the name.
  for (int i = 0; i < levels; ++i)
    WriteFile(OfferedFolder()->File(i ? name + "_" + std::to_string(i) + ".gltf" : name + ".gltf"), "{}");
}

void FailLoad(const std::string& name) { RecordingEngine::Get().failingLoads.insert(name); }

int LiveModels() { return RecordingEngine::Get().liveModels; }

// The recording engine clears every slot it destroys and checks nothing.
std::string Faults() { return std::string(); }

}  // namespace towerEngine

std::string ModelName(void* handle) {
  return handle ? static_cast<RecordedModel*>(handle)->name : std::string("(null)");
}

extern "C" {

HRESULT kivQModel_LoadModel(const char* path, void** model) {
  RecordingEngine& engine = RecordingEngine::Get();
  // The file stem names the model, so ".../tower_2.gltf" gives "tower_2".
  const std::string name = std::filesystem::path(path).stem().string();
  *model = nullptr;
  // A refused load is still recorded, with a null handle, and leaves the slot null.
  if (engine.failingLoads.count(name)) {
    Record("LoadModel", nullptr, name);
    return E_FAIL;
  }
  // Distinct counts per level and model, so sums show which models were asked.
  const size_t underscore = name.rfind('_');
  // Only a single digit 1 to 9 after the last underscore counts as a level. "tower_rotor_3" gives
  // level 3, and "tower_rotor" gives 0.
  const bool numbered = underscore != std::string::npos && underscore + 2 == name.size() &&
                        name.back() >= '1' && name.back() <= '9';
  const DWORD level = numbered ? static_cast<DWORD>(name.back() - '0') : 0;
  // As examples, tower_1 gets 2000 vertices and 200 triangles, and tower_rotor_2 gets 30 and 3.
  const bool rotor = name.find("rotor") != std::string::npos;
  *model = new RecordedModel{name, (rotor ? 10u : 1000u) * (level + 1), (rotor ? 1u : 100u) * (level + 1)};
  ++engine.liveModels;
  Record("LoadModel", *model, name);
  return S_OK;
}

HRESULT kivQModel_SaveModel(void* model, const char* path) {
  Record("SaveModel", model, path);
  return model ? S_OK : E_FAIL;
}

HRESULT kivQModel_DestroyModel(void** slot) {
  // The call is recorded before the checks, so a destroy of a null slot or handle still shows up,
  // as "(null)".
  Record("DestroyModel", slot ? *slot : nullptr);
  if (slot == nullptr || *slot == nullptr) return S_OK;
  // The slot is cleared after the delete, so a second destroy finds null and neither deletes nor
  // counts down again.
  delete static_cast<RecordedModel*>(*slot);
  *slot = nullptr;
  --RecordingEngine::Get().liveModels;
  return S_OK;
}

HRESULT kivQModel_AttachModel(void* parent, const char* tagName, void* child) {
  Record("AttachModel", parent, std::string(tagName) + " <- " + ModelName(child));
  return S_OK;
}

HRESULT kivQModel_GetModelInfo(void* model, DWORD* first, DWORD* second) {
  Record("GetModelInfo", model);
  auto* m = static_cast<RecordedModel*>(model);
  *first = m ? m->vertices : 0;
  *second = m ? m->triangles : 0;
  return m ? S_OK : E_FAIL;
}

HRESULT kivQModel_FindTag(void* model, const char* tagName, int* tagIndex) {
  Record("FindTag", model, tagName);
  *tagIndex = std::strcmp(tagName, "tag_rotor") == 0 ? kRotorTagIndex : -1;
  return S_OK;
}

HRESULT kivQModel_SetTagMatrix(void* model, int tagIndex, void* matrix) {
  Record("SetTagMatrix", model, {}, tagIndex, matrix);
  return S_OK;
}

HRESULT kivQModel_Render(void* model, void* context, float alpha, unsigned char flags, int skin) {
  char detail[96];
  // A null context spelled out: "%p" writes null differently on every C library.
  char where[32] = "null";
  if (context != nullptr) std::snprintf(where, sizeof where, "%p", context);
  // Detail reads as context, alpha to one decimal and flags, for example "null 0.5 3"; the skin
  // goes into number.
  std::snprintf(detail, sizeof detail, "%s %.1f %d", where, static_cast<double>(alpha), flags);
  Record("Render", model, detail, skin);
  return S_OK;
}

HRESULT kivQModel_GetInstBoxI(void* model, void* minimum, void* maximum) {
  Record("GetInstBoxI", model);
  // Every model gets the same box, from boxMin and boxMax, which a test may set beforehand.
  std::memcpy(minimum, &RecordingEngine::Get().boxMin, sizeof(MXVECTOR3));
  std::memcpy(maximum, &RecordingEngine::Get().boxMax, sizeof(MXVECTOR3));
  return S_OK;
}

HRESULT kivQShader_PushMatrix(void* matrix) {
  Record("PushMatrix", nullptr, {}, 0, matrix);
  // Neither this nor PopMatrix checks the depth, so an unmatched pop takes it below zero.
  ++RecordingEngine::Get().pushDepth;
  return S_OK;
}

HRESULT kivQShader_PopMatrix() {
  Record("PopMatrix", nullptr);
  --RecordingEngine::Get().pushDepth;
  return S_OK;
}

}  // extern "C"
