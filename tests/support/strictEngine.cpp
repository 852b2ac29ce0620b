#include "strictEngine.h"

#include <cstring>
#include <random>
#include <string>

#include "actActor.h"
#include "kivQModel.h"
#include "kivQShader.h"
#include "rxMemLeak.h"
#include "towerEngine.h"

namespace {

// The statuses this engine answers with: any non-negative value is success, any negative
// one failure, and the plug-in must not expect 0 or E_FAIL.
constexpr HRESULT kDone = 7;
constexpr HRESULT kRefused = -2;

struct StrictModel {
  std::string name;
};

void Fault(const std::string& what) { StrictEngine::Get().faults += what + "\n"; }

// What the tracker answers this time.
int TrackerAnswer() {
  static std::mt19937 random;  // every 32-bit value, negative ones included
  switch (StrictEngine::Get().trackerAnswers) {
    case StrictEngine::Answers::Failure:
      return E_FAIL;
    case StrictEngine::Answers::Random:
      return static_cast<int32_t>(random());
    default:
      return 0;
  }
}

// A handle the plug-in may pass: NULL (its meaning is open) or one that is live.
bool Usable(const char* function, const void* model) {
  if (model == nullptr) return false;
  if (StrictEngine::Get().liveModels.count(model) == 0) {
    Fault(std::string(function) + ": a destroyed or unknown handle");
    return false;
  }
  return true;
}

MXVECTOR3 g_sharedJoints[kivActor_NumJoints] = {};

// The loads and saves of this engine's actor library.
HRESULT LoadModel(const char* path, void** model) {
  StrictEngine& engine = StrictEngine::Get();
  if (engine.failingLoads.count(path) != 0) return kRefused;  // the slot is left alone
  auto* loaded = new StrictModel{path};
  engine.liveModels.insert(loaded);
  *model = loaded;
  return kDone;
}

HRESULT SaveModel(void* model) { return Usable("SaveModel", model) ? kDone : kRefused; }

}  // namespace

StrictEngine& StrictEngine::Get() {
  static StrictEngine engine;
  return engine;
}

namespace towerEngine {

const char* Name() { return "strict"; }

void Offer(int towers, int rotors) {
  StrictEngine& engine = StrictEngine::Get();
  engine.towerLevels = towers;
  engine.rotorLevels = rotors;
  engine.otherLevels.clear();
  engine.failingLoads.clear();
}

void OfferLevels(const std::string& name, int levels) { StrictEngine::Get().otherLevels[name] = levels; }

void FailLoad(const std::string& name) { StrictEngine::Get().failingLoads.insert(name); }

int LiveModels() { return static_cast<int>(StrictEngine::Get().liveModels.size()); }

std::string Faults() { return StrictEngine::Get().faults; }

}  // namespace towerEngine

extern "C" {

// --- Model library -------------------------------------------------------------------------

HRESULT kivQModel_DestroyModel(void** slot) {
  StrictEngine& engine = StrictEngine::Get();
  if (slot == nullptr) {
    Fault("DestroyModel: no slot");
    return kRefused;
  }
  if (*slot == nullptr) {
    ++engine.nullDestroys;
    return kDone;
  }
  if (!Usable("DestroyModel", *slot)) return kRefused;
  engine.liveModels.erase(*slot);
  delete static_cast<StrictModel*>(*slot);
  return kDone;  // the slot keeps the handle
}

HRESULT kivQModel_AttachModel(void* parent, const char* /*tagName*/, void* child) {
  const bool parentOk = Usable("AttachModel", parent);
  const bool childOk = Usable("AttachModel", child);
  return parentOk && childOk ? kDone : kRefused;
}

HRESULT kivQModel_GetModelInfo(void* model, DWORD* first, DWORD* second) {
  // Both outputs are written at every call, as the plug-in relies on.
  const bool ok = Usable("GetModelInfo", model);
  *first = ok ? 100 : 0;
  *second = ok ? 10 : 0;
  return ok ? kDone : kRefused;
}

HRESULT kivQModel_FindTag(void* model, const char* /*tagName*/, int* tagIndex) {
  *tagIndex = 3;
  return Usable("FindTag", model) ? kDone : kRefused;
}

HRESULT kivQModel_SetTagMatrix(void* model, int /*tagIndex*/, void* /*matrix*/) {
  return Usable("SetTagMatrix", model) ? kDone : kRefused;
}

HRESULT kivQModel_Render(void* model, void* /*context*/, float /*alpha*/, unsigned char /*flags*/, int /*skin*/) {
  if (StrictEngine::Get().pushDepth <= 0) Fault("Render: no world matrix pushed");
  return Usable("Render", model) ? kDone : kRefused;
}

HRESULT kivQModel_GetInstBoxI(void* model, void* minimum, void* maximum) {
  if (!Usable("GetInstBoxI", model)) return kRefused;
  // Any two opposite corners serve: the larger one first.
  const MXVECTOR3 high{4, 5, 6}, low{1, 2, 3};
  std::memcpy(minimum, &high, sizeof high);
  std::memcpy(maximum, &low, sizeof low);
  return kDone;
}

// --- Shader library ------------------------------------------------------------------------

HRESULT kivQShader_PushMatrix(void* /*matrix*/) {
  ++StrictEngine::Get().pushDepth;
  return kDone;
}

HRESULT kivQShader_PopMatrix() {
  StrictEngine& engine = StrictEngine::Get();
  if (engine.pushDepth <= 0) {
    Fault("PopMatrix: nothing pushed");
    return kRefused;
  }
  --engine.pushDepth;
  return kDone;
}

// --- Allocation tracker --------------------------------------------------------------------

int kivMemLeak_Alloc(void* block, const char* /*file*/, int line) {
  StrictEngine& engine = StrictEngine::Get();
  ++engine.allocs;
  engine.liveBlocks[block] = line;
  return TrackerAnswer();
}

int kivMemLeak_AllocFailed(size_t /*bytes*/, const char* /*file*/, int /*line*/) {
  ++StrictEngine::Get().failures;
  return TrackerAnswer();
}

int kivMemLeak_Free(void* block) {
  StrictEngine& engine = StrictEngine::Get();
  if (engine.liveBlocks.erase(block) == 1)
    ++engine.frees;
  else
    ++engine.unknownFrees;
  return TrackerAnswer();
}

void kivMemLeak_GetStats(kivMemLeakStats* out) {
  const StrictEngine& engine = StrictEngine::Get();
  *out = {engine.allocs, engine.failures, engine.frees, engine.unknownFrees, engine.liveBlocks.size()};
}

}  // extern "C"

// --- Actor library -------------------------------------------------------------------------

// The texts and class values keep what the block held: their values are the library's
// own choice, and nothing of the plug-in may read them.
kivActorClass::kivActorClass() : m_pHeadLOD(nullptr), m_nSounds(0), m_ppszSounds(nullptr) {}

kivActorClass::~kivActorClass() {}
KIV_DELETING_DESTRUCTOR_DEFINE(kivActorClass)
void kivActorClass::AddRef() { kivObjClass::AddRef(); }
void kivActorClass::Release() { kivObjClass::Release(); }
HRESULT kivActorClass::Create() { return kivObjClass::Create() < 0 ? kRefused : kDone; }
void kivActorClass::PlaySound(int, MXVECTOR3*) {}
void kivActorClass::LoadEffects() {}
float kivActorClass::GetPivotHeight() { return 0.0f; }

int kivActorClass::CountLods(const char* name, int max) {
  const StrictEngine& engine = StrictEngine::Get();
  const auto other = engine.otherLevels.find(name);
  const int offered = std::strcmp(name, "tower") == 0 ? engine.towerLevels
                      : std::strcmp(name, "tower_rotor") == 0 ? engine.rotorLevels
                      : other != engine.otherLevels.end()     ? other->second
                                                               : 0;
  return offered < max ? offered : max;
}

HRESULT kivActorClass::LoadLods(const char* name, void** handles, int count) {
  for (int level = 0; level < count; ++level) {
    const std::string model = level == 0 ? name : std::string(name) + "_" + std::to_string(level);
    const HRESULT loaded = LoadModel(model.c_str(), &handles[level]);
    if (loaded < 0) return loaded;
  }
  return kDone;
}

HRESULT kivActorClass::SaveLods(const char* /*name*/, void** handles, int count) {
  for (int level = 0; level < count; ++level)
    if (handles[level] != nullptr) SaveModel(handles[level]);
  return kRefused;
}

// Only the fields the tower reads before it sets them are given values; the timer and
// the colour keep what the block held. The dirty flag starts down: the tower must not
// need a rebuild to have a usable local matrix.
kivActor::kivActor(kivObjClass* cls) : kivObj(cls) {
  m_vPosition = {0.0f, 0.0f, 0.0f};
  m_mLocal = {};
  for (int i = 0; i < 4; ++i) m_mLocal.m[i][i] = 1.0f;
  m_nSkin = 0;
  m_fScale = 1.0f;
  m_bMatrixDirty = 0;
  m_pJoints = static_cast<MXVECTOR3*>(kivMem_Alloc(kivActor_NumJoints * sizeof(MXVECTOR3), __FILE__, __LINE__));
  if (m_pJoints == nullptr) m_pJoints = g_sharedJoints;
}

kivActor::~kivActor() {
  if (m_pJoints != g_sharedJoints) kivMem_Free(m_pJoints);
}
KIV_DELETING_DESTRUCTOR_DEFINE(kivActor)

DWORD kivActor::GetDataSize() { return 0; }
void kivActor::SaveData(unsigned char**) {}
void kivActor::LoadData(unsigned char**) {}
void kivActor::SetSize(float size) { m_fScale = size; }
float kivActor::GetSize() { return m_fScale; }
int kivActor::PlayFootstepSound(int, int) { return 0; }
int kivActor::GetNumJoints() { return 0; }

void kivActor::SetPosition(const MXVECTOR3* position) {
  m_vPosition = *position;
  m_bMatrixDirty = 1;
}

void kivActor::GetPosition(MXVECTOR3* position) { *position = m_vPosition; }

void kivActor::GetJoint(int index, MXVECTOR3* angles) { *angles = m_pJoints[index]; }

void kivActor::SetJoint(int index, const MXVECTOR3* angles) {
  if (m_pJoints == g_sharedJoints) return;
  m_pJoints[index] = *angles;
  m_bMatrixDirty = 1;
}

int kivActor::CreateGibs() { return 0; }
void kivActor::PlaySound(int, int) {}
