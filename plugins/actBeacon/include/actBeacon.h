// The beacon: the example actor plug-in. One model, "beacon", in two levels of detail;
// two module parameters; a data block of its own; a level rule of its own. It is built
// only against the installed SDK (docs/guide-actor.md walks through it).
#pragma once

#include <cstdint>

#include "actActor.h"
#include "kivSdkInfo.h"
#include "kivTypes.h"
#include "mxmath.h"

// Levels of detail of the model "beacon": "beacon" (near) and "beacon_1" (far).
constexpr int KIV_BEACON_LODS = 2;

// The beacon's class object: its module parameters, the levels found, and the beacons.
class kivActBeaconClass : public kivActorClass {
 public:
  // Adds the module parameters "switch_distance" (float, 120) and "blink_frames" (int, 30).
  kivActBeaconClass();
  // The parameters point into the class object: a copy would point into its source.
  // @{
  kivActBeaconClass(const kivActBeaconClass&) = delete;
  kivActBeaconClass& operator=(const kivActBeaconClass&) = delete;
  // @}
  ~kivActBeaconClass() KIV_DESTRUCTOR_OVERRIDE;
  KIV_DELETING_DESTRUCTOR(kivActBeaconClass)

  // Counts the "beacon" levels; fails without level 0.
  HRESULT Create() override;
  // A new beacon with its levels loaded, or null (the load failure reported).
  kivObj* CreateObj() override;
  // 1 for "actor" and "actbeacon" in any letter case, else 0.
  int Identify(const char* name) override;
  // One part, "Beacon".
  void EnumParts(void (*callback)(int, const char*, int, int, void*), void* user) override;

  float switchDistance;  // module parameter "switch_distance": the far level from here on
  int32_t blinkFrames;   // module parameter "blink_frames": frames the lamp is on, then off
  int32_t lodCount;      // levels found under "beacon" by Create, 0..2
  KIV_TAIL_PADDING_WIN64(tailPadding)  // kivMem.h

 private:
  friend class kivActBeacon;  // its Save hands its models to SaveLods
};
KIV_ASSERT_NO_TAIL_PADDING(kivActBeaconClass);

// One beacon standing in the world: its own models, its level and its lamp's frame count.
class kivActBeacon : public kivActor {
 public:
  // A beacon of beaconClass with no models, at level 0, its lamp count at 0.
  explicit kivActBeacon(kivObjClass* beaconClass);
  // A copy would destroy the same models twice.
  // @{
  kivActBeacon(const kivActBeacon&) = delete;
  kivActBeacon& operator=(const kivActBeacon&) = delete;
  // @}
  // Destroys its models, then releases the class.
  ~kivActBeacon() KIV_DESTRUCTOR_OVERRIDE;
  KIV_DELETING_DESTRUCTOR(kivActBeacon)

  // Data block: the lamp's frame count (uint32), then the actor base's block.
  // @{
  void LoadData(unsigned char** cursor) override;
  void SaveData(unsigned char** cursor) override;
  DWORD GetDataSize() override;
  // @}
  // Level 1 from "switch_distance" on, else 0 (NaN and negative distances: 0).
  void SelectLOD(float distance) override;
  // Sets the level itself, clamped to 0..1.
  void SelectLODIndirect(int level) override;
  // Vertex and triangle counts of the model of one level (-1: the current one).
  void GetModelInfo(DWORD* first, DWORD* second, int level) override;
  // Counts the frame for the lamp and, when the matrix-dirty flag is set, rebuilds the
  // matrix from the position alone: a beacon stands upright, its joint angles are kept
  // and saved but turn nothing.
  void Update() override;
  // Draws the model of the current level (or the nearest loaded one below it).
  void RenderActor() override;
  // The drawn model's box, scaled by the actor's scale about its origin and moved to
  // where the beacon stands: it covers what RenderActor draws.
  void GetBox(MXVECTOR3& minimum, MXVECTOR3& maximum) override;
  // Saves its models into the actor library's save folder (SaveLods).
  void Save() override;

  // The level that SelectLOD or SelectLODIndirect set, 0..1.
  int CurrentLOD() const { return currentLOD; }
  // Whether the lamp is on: "blink_frames" frames on, as many off; always on when
  // "blink_frames" is not positive. State only: the beacon's models have no lamp part
  // to switch, so what is drawn does not change with it.
  bool Lit() const;

  void* lods[KIV_BEACON_LODS];  // own models, level 0 first
  int32_t currentLOD;           // 0..1, see CurrentLOD
  uint32_t frames;              // frames counted by Update, saved in the data block

 private:
  kivActBeaconClass* BeaconClass() const;
  void* DrawnModel() const;
};
KIV_ASSERT_NO_TAIL_PADDING(kivActBeacon);

extern "C" {
// The plug-in's factory: a new beacon class object, or null.
kivActorClass* CreateObjClass(void);
// The SDK description the module was built with (kivSdkInfo_Current()).
const kivSdkInfo* GetSdkInfo(void);
// Library entry: the beacon registers nothing; every reason gives TRUE.
BOOL KIV_WINAPI DllMain(HINSTANCE instance, DWORD reason, void* reserved);
}
