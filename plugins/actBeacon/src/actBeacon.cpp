#include "actBeacon.h"

#include <algorithm>
#include <cstring>

#include "kivConsole.h"
#include "kivMem.h"
#include "kivQModel.h"
#include "kivQShader.h"

namespace {

const char kBeaconModel[] = "beacon";

// What GetSdkInfo hands out: the SDK as this module was compiled against it.
const kivSdkInfo g_sdkInfo = kivSdkInfo_Current();

}  // namespace

// --- Exports ----------------------------------------------------------------------------

// The beacon has nothing to register when the module is loaded or unloaded.
extern "C" BOOL KIV_WINAPI DllMain(HINSTANCE /*instance*/, DWORD /*reason*/, void* /*reserved*/) { return TRUE; }

extern "C" kivActorClass* CreateObjClass(void) { return KIV_NEW kivActBeaconClass(); }

extern "C" const kivSdkInfo* GetSdkInfo(void) { return &g_sdkInfo; }

// --- Class object -----------------------------------------------------------------------

kivActBeaconClass::kivActBeaconClass() : switchDistance(120.0f), blinkFrames(30), lodCount(0) {
  // The module owns the parameters; they point at the values above.
  AddParam(KIV_NEW kivParam("switch_distance", PARAM_FLOAT, &switchDistance));
  AddParam(KIV_NEW kivParam("blink_frames", PARAM_INT, &blinkFrames));
}

kivActBeaconClass::~kivActBeaconClass() {}

HRESULT kivActBeaconClass::Create() {
  if (kivActorClass::Create() < 0) return E_FAIL;
  lodCount = CountLods(kBeaconModel, KIV_BEACON_LODS);
  if (lodCount != 0) return S_OK;
  // Said here, since no host can know a plug-in's model names.
  kivConsole_UrgentPrint("\nkivActBeaconClass::Create(): the model folder has no \"%s\" model (%s.gltf or %s.glb)",
                         kBeaconModel, kBeaconModel, kBeaconModel);
  return E_FAIL;
}

kivObj* kivActBeaconClass::CreateObj() {
  kivActBeacon* beacon = KIV_NEW kivActBeacon(this);
  if (beacon == nullptr) return nullptr;
  // LoadLods reports the file that failed; the levels loaded before it are the beacon's
  // and go with it.
  if (LoadLods(kBeaconModel, beacon->lods, lodCount) < 0) {
    kivDelete(beacon);
    return nullptr;
  }
  return beacon;
}

int kivActBeaconClass::Identify(const char* name) {
  if (name == nullptr) return 0;
  return kivName_Compare(name, "actor") == 0 || kivName_Compare(name, "actbeacon") == 0 ? 1 : 0;
}

void kivActBeaconClass::EnumParts(void (*callback)(int, const char*, int, int, void*), void* user) {
  if (callback == nullptr) return;  // as EnumSounds: nothing to report to
  callback(0, "Beacon", 0, -1, user);
}

// --- Beacon instance --------------------------------------------------------------------

kivActBeacon::kivActBeacon(kivObjClass* beaconClass)
    : kivActor(beaconClass), lods{nullptr, nullptr}, currentLOD(0), frames(0) {}

kivActBeacon::~kivActBeacon() {
  // The model library need not clear a slot it destroys.
  for (void*& model : lods) {
    if (model != nullptr) kivQModel_DestroyModel(&model);
    model = nullptr;
  }
}

kivActBeaconClass* kivActBeacon::BeaconClass() const { return static_cast<kivActBeaconClass*>(objClass); }

// The farthest loaded level not beyond the current one, so a beacon with one level stays
// visible; null when none is loaded.
void* kivActBeacon::DrawnModel() const {
  for (int level = currentLOD; level >= 0; --level)
    if (lods[level] != nullptr) return lods[level];
  return nullptr;
}

bool kivActBeacon::Lit() const {
  const int32_t period = BeaconClass()->blinkFrames;
  if (period <= 0) return true;
  return (frames / static_cast<uint32_t>(period)) % 2 == 0;
}

void kivActBeacon::SelectLOD(float distance) {
  // A NaN distance compares false: the near level; so does a negative one, whatever the
  // switch distance.
  currentLOD = distance >= 0.0f && distance >= BeaconClass()->switchDistance ? 1 : 0;
}

void kivActBeacon::SelectLODIndirect(int level) { currentLOD = level < 0 ? 0 : (level > 1 ? 1 : level); }

void kivActBeacon::GetModelInfo(DWORD* first, DWORD* second, int level) {
  *first = 0;
  *second = 0;
  if (level == -1) level = currentLOD;
  if (level < 0 || level >= KIV_BEACON_LODS || lods[level] == nullptr) return;
  kivQModel_GetModelInfo(lods[level], first, second);
}

void kivActBeacon::Update() {
  ++frames;
  if (m_bMatrixDirty == 0) return;
  // A beacon stands upright wherever it is placed: its joint angles are kept and saved
  // with the actor, but only its position moves it.
  MXMatrixTranslation(&m_mLocal, m_vPosition.x, m_vPosition.y, m_vPosition.z);
  m_bMatrixDirty = 0;
}

void kivActBeacon::RenderActor() {
  void* model = DrawnModel();
  if (model == nullptr) return;
  MXMATRIX world = m_mLocal;
  if (m_fScale != 1.0f) {
    MXMATRIX scaling;
    MXMatrixScaling(&scaling, m_fScale, m_fScale, m_fScale);
    MXMatrixMultiply(&world, &scaling, &m_mLocal);
  }
  kivQShader_PushMatrix(&world);
  kivQModel_Render(model, nullptr, -1.0f, 0, m_nSkin);
  kivQShader_PopMatrix();
}

void kivActBeacon::GetBox(MXVECTOR3& minimum, MXVECTOR3& maximum) {
  void* model = DrawnModel();
  if (model == nullptr) {
    // No level loaded: an empty box where the beacon stands.
    minimum = maximum = {m_mLocal.m[3][0], m_mLocal.m[3][1], m_mLocal.m[3][2]};
    return;
  }
  // The box covers what RenderActor draws: the model scaled about its origin (a negative
  // scale, which a save file may hold, swaps the corners), then moved by the local matrix,
  // which only moves the beacon (Update). The model library may give the corners in either
  // order too.
  MXVECTOR3 a, b;
  kivQModel_GetInstBoxI(model, &a, &b);
  const float s = m_fScale;
  const MXVECTOR3 at{m_mLocal.m[3][0], m_mLocal.m[3][1], m_mLocal.m[3][2]};
  minimum = {std::min(a.x * s, b.x * s) + at.x, std::min(a.y * s, b.y * s) + at.y, std::min(a.z * s, b.z * s) + at.z};
  maximum = {std::max(a.x * s, b.x * s) + at.x, std::max(a.y * s, b.y * s) + at.y, std::max(a.z * s, b.z * s) + at.z};
}

void kivActBeacon::Save() { BeaconClass()->SaveLods(kBeaconModel, lods, KIV_BEACON_LODS); }

DWORD kivActBeacon::GetDataSize() { return sizeof frames + kivActor::GetDataSize(); }

void kivActBeacon::SaveData(unsigned char** cursor) {
  if (cursor == nullptr || *cursor == nullptr) return;
  std::memcpy(*cursor, &frames, sizeof frames);
  *cursor += sizeof frames;
  kivActor::SaveData(cursor);
}

void kivActBeacon::LoadData(unsigned char** cursor) {
  if (cursor == nullptr || *cursor == nullptr) return;
  std::memcpy(&frames, *cursor, sizeof frames);
  *cursor += sizeof frames;
  kivActor::LoadData(cursor);
}
