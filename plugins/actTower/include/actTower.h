// The tower actor: a tower model with a rotor model attached at "tag_rotor", each in up to
// three levels of detail.
//
// kivActTowerClass is the plug-in's class object (CreateObjClass makes it); kivActTower is
// one tower standing in the world. The engine drives both through the virtual operations
// of their actor bases only, so neither adds a virtual operation of its own.
#pragma once

#include "actActor.h"
#include "kivSdkInfo.h"
#include "kivTypes.h"
#include "mxmath.h"

// Levels of detail per model name; index 0 is the nearest.
constexpr int KIV_TOWER_LODS = 3;

class kivActTower;

// The tower's class object: counts the tower's levels, holds a class-wide copy of its
// models while any tower refers to it, and makes the towers.
class kivActTowerClass : public kivActorClass {
 public:
  // The actor class's fields first, then the sound list, the class values and empty sets.
  kivActTowerClass();
  // Member by member: the model handles are shared afterwards, not duplicated.
  // @{
  kivActTowerClass(const kivActTowerClass&) = default;
  kivActTowerClass& operator=(const kivActTowerClass&) = default;
  // @}
  // Leaves the class-wide sets to the last Release.
  ~kivActTowerClass() KIV_DESTRUCTOR_OVERRIDE;
  KIV_DELETING_DESTRUCTOR(kivActTowerClass)

  // The reference that brings the count to 1 loads the class-wide sets, the release back
  // to 0 destroys them.
  // @{
  void AddRef() override;
  void Release() override;
  // @}
  // Counts the "tower" and "tower_rotor" levels; fails without a "tower" model.
  HRESULT Create() override;
  // A new tower with its own loaded sets, or null.
  kivObj* CreateObj() override;
  // 1 for "actor" and "acttower" in any case.
  int Identify(const char* name) override;
  // "Tower" then "Rotor".
  void EnumParts(void (*callback)(int, const char*, int, int, void*), void* user) override;

  // Loads the counted levels into both sets and attaches rotor i to tower i at "tag_rotor".
  HRESULT LoadLODs(void** towerSet, void** rotorSet);
  // Destroys the counted levels of both sets, the tower models first, and leaves each of
  // those slots NULL.
  HRESULT UnloadLODs(void** towerSet, void** rotorSet);

  void* towerLods[KIV_TOWER_LODS];  // class-wide, held while the class is referenced
  void* rotorLods[KIV_TOWER_LODS];  // class-wide, held while the class is referenced
  int32_t towerLodCount;  // levels found under "tower" by Create, 0..3
  int32_t rotorLodCount;  // levels found under "tower_rotor" by Create, 0..3

 private:
  friend class kivActTower;  // its Save hands its sets to SaveLods
};
KIV_ASSERT_NO_TAIL_PADDING(kivActTowerClass);

// One tower standing in the world: its own two sets of models, its level and its rotor.
class kivActTower : public kivActor {
 public:
  // An actor of towerClass with empty sets at level 0; the class's CreateObj then loads
  // its sets, and the first Update builds its matrices.
  explicit kivActTower(kivObjClass* towerClass);
  // Member by member, no class reference taken: only one of a tower and its copies may
  // be destroyed.
  // @{
  kivActTower(const kivActTower&) = default;
  kivActTower& operator=(const kivActTower&) = default;
  // @}
  // Destroys its own models through the class object, then releases the class.
  ~kivActTower() KIV_DESTRUCTOR_OVERRIDE;
  KIV_DELETING_DESTRUCTOR(kivActTower)

  // Data block: the 64-byte rotor matrix, then the actor base's block.
  // @{
  void LoadData(unsigned char** cursor) override;
  void SaveData(unsigned char** cursor) override;
  DWORD GetDataSize() override;
  // @}
  // Level = distance / LOD_range, truncated and clamped to 0..2.
  void SelectLOD(float distance) override;
  // Sets the level itself, clamped to 0..2.
  void SelectLODIndirect(int level) override;
  // Vertex and triangle counts of the tower and rotor models of one level (-1: current).
  void GetModelInfo(DWORD* first, DWORD* second, int level) override;
  // Rebuilds the matrices when the matrix-dirty flag is set.
  void Update() override;
  // Draws the tower model of the current level with its rotor: push the local matrix,
  // set the rotor's matrix at "tag_rotor", render, pop.
  void RenderActor() override;
  // Does nothing: a tower has no gestures.
  void Gesture() override;
  // The tower model's box carried through the local matrix.
  void GetBox(MXVECTOR3& minimum, MXVECTOR3& maximum) override;
  // Saves its own models into the actor library's save folder (SaveLods).
  void Save() override;

  // The level that SelectLOD or SelectLODIndirect set, 0..2.
  int CurrentLOD() const { return currentLOD; }

  void* towerLods[KIV_TOWER_LODS];  // own models, rotor i attached to tower i
  void* rotorLods[KIV_TOWER_LODS];  // own models, rotor i attached to tower i
  int32_t currentLOD;               // 0..2, see CurrentLOD
  MXMATRIX rotorMatrix;  // the rotor's turn at its tag; no translation
  KIV_TAIL_PADDING_WIN64(tailPadding)  // kivMem.h

 private:
  void UpdateMatrices();
  kivActTowerClass* ActTower() const;
  // The model drawn and boxed for the current level: the farthest loaded level not beyond
  // it, so a tower with fewer levels stays visible; null when no level is loaded.
  void* DrawnModel() const;
};
KIV_ASSERT_NO_TAIL_PADDING(kivActTower);

extern "C" {
// The plug-in's factory: a new tower class object, or null.
kivActorClass* CreateObjClass(void);
// The SDK description the module was built with (kivSdkInfo_Current()).
const kivSdkInfo* GetSdkInfo(void);
// Library entry: reason 1 (process attach) registers LOD_range; every reason gives TRUE.
BOOL KIV_WINAPI DllMain(HINSTANCE instance, DWORD reason, void* reserved);
}
