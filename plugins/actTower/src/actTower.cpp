#include "actTower.h"

#include <cstring>

#include "kivConsole.h"
#include "kivMem.h"
#include "kivQModel.h"
#include "kivQShader.h"

namespace {

// The console variable LOD_range: the distance each level of detail covers. Registered
// at load, read at every level choice, never released.
kivVariable* g_lodRange = nullptr;

// Used when the kernel refused to register LOD_range.
constexpr float kDefaultLodRange = 40.0f;

const char* const g_towerSounds[] = {"laser_fire.wav"};

const char kTowerModel[] = "tower";
const char kRotorModel[] = "tower_rotor";
const char kRotorTag[] = "tag_rotor";

// Yaw from x, pitch from z, roll from y, each converted from degrees.
void RotationFromDegrees(MXMATRIX* out, float x, float y, float z) {
  const float toRadians = 0.017453292f;
  const float yaw = x * toRadians;
  const float roll = y * toRadians;
  const float pitch = z * toRadians;
  MXMatrixRotationYawPitchRoll(out, yaw, pitch, roll);
}

// The axis-aligned box of the eight corners carried through the matrix.
void TransformBox(MXVECTOR3& minimum, MXVECTOR3& maximum, const MXMATRIX* matrix) {
  const MXVECTOR3 lo = minimum, hi = maximum;
  for (int i = 0; i < 8; ++i) {
    const MXVECTOR3 corner{(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z};
    MXVECTOR3 p;
    MXVec3TransformCoord(&p, &corner, matrix);
    // From the first corner, not from a bound: a tower standing beyond 1e38 has its box there.
    if (i == 0) {
      minimum = maximum = p;
      continue;
    }
    if (p.x < minimum.x) minimum.x = p.x;
    if (p.y < minimum.y) minimum.y = p.y;
    if (p.z < minimum.z) minimum.z = p.z;
    if (p.x > maximum.x) maximum.x = p.x;
    if (p.y > maximum.y) maximum.y = p.y;
    if (p.z > maximum.z) maximum.z = p.z;
  }
}

int ClampLevel(int level) { return level < 0 ? 0 : (level > 2 ? 2 : level); }

bool EqualsNoCase(const char* a, const char* b) { return kivName_Compare(a, b) == 0; }

// Every counted level of a set holds a model.
bool SetLoaded(void* const* set, int count) {
  for (int i = 0; i < count; ++i)
    if (set[i] == nullptr) return false;
  return true;
}

const kivSdkInfo g_sdkInfo = kivSdkInfo_Current();

// The library entry. The load and unload hooks call it here, not by its exported name,
// which another module of the process (or the host itself) may define as well.
BOOL LibraryEntry(DWORD reason) {
  if (reason == 1) g_lodRange = kivConsole_GetVar("LOD_range", PARAM_FLOAT, "40.0f", nullptr);
  return TRUE;
}

KIV_PLUGIN_LOAD_HOOKS(LibraryEntry)

}  // namespace

// --- Library entry ----------------------------------------------------------------------

extern "C" BOOL KIV_WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, void* /*reserved*/) {
  return LibraryEntry(reason);
}

extern "C" kivActorClass* CreateObjClass(void) { return KIV_NEW kivActTowerClass(); }

extern "C" const kivSdkInfo* GetSdkInfo(void) { return &g_sdkInfo; }

// --- Class object -----------------------------------------------------------------------

kivActTowerClass::kivActTowerClass()
    : towerLods{nullptr, nullptr, nullptr}, rotorLods{nullptr, nullptr, nullptr}, towerLodCount(0), rotorLodCount(0) {
  m_nSounds = 1;
  m_ppszSounds = g_towerSounds;
  m_nActorInt = 2;
  m_fActorFloat = 10.0f;
}

kivActTowerClass::~kivActTowerClass() {}

void kivActTowerClass::AddRef() {
  kivActorClass::AddRef();
  // Only the reference that brings the count to 1 loads: the release back to 0 emptied
  // the sets, while a count that an unbalanced Release took below 0 comes back through
  // 0 with nothing to load for.
  if (GetRefCount() == 1) LoadLODs(towerLods, rotorLods);
}

void kivActTowerClass::Release() {
  kivActorClass::Release();
  if (GetRefCount() == 0) UnloadLODs(towerLods, rotorLods);
}

HRESULT kivActTowerClass::Create() {
  if (kivActorClass::Create() < 0) return E_FAIL;
  towerLodCount = CountLods(kTowerModel, KIV_TOWER_LODS);
  rotorLodCount = CountLods(kRotorModel, KIV_TOWER_LODS);
  if (towerLodCount != 0) return S_OK;
  // Said here, since no host can know a plug-in's model names.
  kivConsole_UrgentPrint("\nkivActTowerClass::Create(): the model folder has no \"%s\" model (%s.gltf or %s.glb)",
                         kTowerModel, kTowerModel, kTowerModel);
  return E_FAIL;
}

kivObj* kivActTowerClass::CreateObj() {
  // The first tower's reference loads the class-wide sets from the same files the tower
  // loads next. When that load failed, it has been reported; loading the files again would
  // only fail and report the same failure a second time.
  const bool loadsClassSets = GetRefCount() == 0;
  kivActTower* tower = KIV_NEW kivActTower(this);
  if (tower == nullptr) return nullptr;
  if (loadsClassSets && (!SetLoaded(towerLods, towerLodCount) || !SetLoaded(rotorLods, rotorLodCount))) {
    kivDelete(tower);
    return nullptr;
  }
  if (LoadLODs(tower->towerLods, tower->rotorLods) < 0) {
    kivDelete(tower);
    return nullptr;
  }
  return tower;
}

int kivActTowerClass::Identify(const char* name) {
  if (name == nullptr) return 0;
  return EqualsNoCase(name, "actor") || EqualsNoCase(name, "acttower") ? 1 : 0;
}

void kivActTowerClass::EnumParts(void (*callback)(int, const char*, int, int, void*), void* user) {
  if (callback == nullptr) return;  // as EnumSounds: nothing to report to
  callback(0, "Tower", 0, -1, user);
  callback(1, "Rotor", 1, -1, user);
}

HRESULT kivActTowerClass::LoadLODs(void** towerSet, void** rotorSet) {
  if (LoadLods(kTowerModel, towerSet, towerLodCount) < 0 || LoadLods(kRotorModel, rotorSet, rotorLodCount) < 0) {
    kivConsole_UrgentPrint("kivActTowerClass::LoadLODs() FAILED");
    return E_FAIL;
  }
  for (int i = 0; i < towerLodCount && i < rotorLodCount; ++i) kivQModel_AttachModel(towerSet[i], kRotorTag, rotorSet[i]);
  return S_OK;
}

HRESULT kivActTowerClass::UnloadLODs(void** towerSet, void** rotorSet) {
  // The model library need not clear a slot it destroys; a handle left in it would be
  // destroyed again by the next unload.
  for (int i = 0; i < towerLodCount; ++i) {
    kivQModel_DestroyModel(&towerSet[i]);
    towerSet[i] = nullptr;
  }
  for (int i = 0; i < rotorLodCount; ++i) {
    kivQModel_DestroyModel(&rotorSet[i]);
    rotorSet[i] = nullptr;
  }
  return S_OK;
}

// --- Tower instance ---------------------------------------------------------------------

kivActTower::kivActTower(kivObjClass* towerClass)
    : kivActor(towerClass), towerLods{nullptr, nullptr, nullptr}, rotorLods{nullptr, nullptr, nullptr}, currentLOD(0) {}

kivActTower::~kivActTower() { ActTower()->UnloadLODs(towerLods, rotorLods); }

kivActTowerClass* kivActTower::ActTower() const { return static_cast<kivActTowerClass*>(objClass); }

// Inlined into the frame's RenderActor: a call of its own cost the frame as much as its loop.
[[gnu::always_inline]] inline void* kivActTower::DrawnModel() const {
  for (int level = currentLOD; level >= 0; --level)
    if (towerLods[level] != nullptr) return towerLods[level];
  return nullptr;
}

void kivActTower::SelectLOD(float distance) {
  const float range = g_lodRange != nullptr ? g_lodRange->value : kDefaultLodRange;
  const float quotient = distance / range;
  // Converting a NaN or out-of-range float to int is undefined: clamp to [0, 2] first (a NaN
  // gives 0).
  const float low = quotient > 0.0f ? quotient : 0.0f;
  currentLOD = static_cast<int>(low < 2.0f ? low : 2.0f);
}

void kivActTower::SelectLODIndirect(int level) { currentLOD = ClampLevel(level); }

void kivActTower::GetModelInfo(DWORD* first, DWORD* second, int level) {
  *first = 0;
  *second = 0;
  if (level == -1) level = currentLOD;
  if (level < 0 || level > 2) return;
  for (void* model : {towerLods[level], rotorLods[level]}) {
    if (model == nullptr) continue;
    DWORD a = 0, b = 0;
    kivQModel_GetModelInfo(model, &a, &b);
    *first += a;
    *second += b;
  }
}

// Inlined into Update, which runs it on every frame that moved a joint.
[[gnu::always_inline]] inline void kivActTower::UpdateMatrices() {
  const MXVECTOR3& towerAngles = m_pJoints[0];
  RotationFromDegrees(&m_mLocal, towerAngles.x, towerAngles.y, towerAngles.z);
  MXMATRIX translation;
  MXMatrixTranslation(&translation, m_vPosition.x, m_vPosition.y, m_vPosition.z);
  MXMatrixMultiply(&m_mLocal, &m_mLocal, &translation);
  const MXVECTOR3& rotorAngles = m_pJoints[1];
  RotationFromDegrees(&rotorMatrix, rotorAngles.x, rotorAngles.y, rotorAngles.z);
  m_bMatrixDirty = 0;
}

void kivActTower::Update() {
  if (m_bMatrixDirty != 0) UpdateMatrices();
}

void kivActTower::RenderActor() {
  void* model = DrawnModel();
  if (model == nullptr) return;
  MXMATRIX scaled;
  if (m_fScale == 1.0f) {
    kivQShader_PushMatrix(&m_mLocal);
  } else {
    MXMATRIX scaling;
    MXMatrixScaling(&scaling, m_fScale, m_fScale, m_fScale);
    MXMatrixMultiply(&scaled, &scaling, &m_mLocal);
    kivQShader_PushMatrix(&scaled);
  }
  int tag = 0;
  kivQModel_FindTag(model, kRotorTag, &tag);
  kivQModel_SetTagMatrix(model, tag, &rotorMatrix);
  kivQModel_Render(model, nullptr, -1.0f, 0, m_nSkin);
  kivQShader_PopMatrix();
}

void kivActTower::Gesture() {}

void kivActTower::GetBox(MXVECTOR3& minimum, MXVECTOR3& maximum) {
  void* model = DrawnModel();
  if (model == nullptr) {
    // No level loaded: an empty box where the tower stands.
    minimum = maximum = {m_mLocal.m[3][0], m_mLocal.m[3][1], m_mLocal.m[3][2]};
    return;
  }
  kivQModel_GetInstBoxI(model, &minimum, &maximum);
  TransformBox(minimum, maximum, &m_mLocal);
}

void kivActTower::Save() {
  kivActTowerClass* towerClass = ActTower();
  towerClass->SaveLods(kTowerModel, towerLods, KIV_TOWER_LODS);
  towerClass->SaveLods(kRotorModel, rotorLods, KIV_TOWER_LODS);
}

DWORD kivActTower::GetDataSize() { return sizeof(MXMATRIX) + kivActor::GetDataSize(); }

void kivActTower::SaveData(unsigned char** cursor) {
  if (cursor == nullptr || *cursor == nullptr) return;
  std::memcpy(*cursor, &rotorMatrix, sizeof(MXMATRIX));
  *cursor += sizeof(MXMATRIX);
  kivActor::SaveData(cursor);
}

void kivActTower::LoadData(unsigned char** cursor) {
  if (cursor == nullptr || *cursor == nullptr) return;
  std::memcpy(&rotorMatrix, *cursor, sizeof(MXMATRIX));
  *cursor += sizeof(MXMATRIX);
  kivActor::LoadData(cursor);
}
