// Class objects and objects.
//
// A class object (kivObjClass) is a module that creates the objects of one kind and
// counts the objects that refer to it; an object (kivObj) holds one reference on its
// class object for its whole life. The engine calls both through their virtual tables;
// the slot order below is part of the interface.
#pragma once

#include "kivQModule.h"

class kivObj;

// Virtual table: the 20 operations of kivModuleClass (AddRef replaced), then
//   CreateObj, Identify, ParamChanged, PrintInfo, LoadData, SaveData, GetDataSize,
//   GetClassID, SetClassID.
class kivObjClass : public kivModuleClass {
 public:
  // The data size and the second class word are not given by the engine; they start at
  // 0 here so they never read as garbage.
  kivObjClass() : classWord1(0), dataSize(0), classWord2(0) {}
  // Copies as the module does: the parameter array is shared.
  // @{
  kivObjClass(const kivObjClass&) = default;
  kivObjClass& operator=(const kivObjClass&) = default;
  // @}
  ~kivObjClass() KIV_DESTRUCTOR_OVERRIDE {}
  KIV_DELETING_DESTRUCTOR(kivObjClass)

  // The first reference (from a count of exactly 0) announces the first object, its name
  // escaped (the host names a class for its module file, whose name may hold any byte).
  void AddRef() override {
    if (refCount == 0) {
      char shown[4 * sizeof name];
      kivSettings_EscapeInto(shown, sizeof shown, name, false);
      kivConsole_Print("\n  Creating object: '%s'", shown);
    }
    ++refCount;
  }

  // One object of this class, or null when its block cannot be taken.
  virtual kivObj* CreateObj();
  // Nonzero when the class answers to the text; the base class answers to nothing.
  virtual int Identify([[maybe_unused]] const char* text) { return 0; }
  // Hooks for derived classes, called by the engine: a parameter was changed, print a
  // description, read or write the class's own data. The base class does nothing.
  // @{
  virtual void ParamChanged([[maybe_unused]] kivParam* param) {}
  virtual void PrintInfo() {}
  virtual void LoadData([[maybe_unused]] unsigned char* data) {}
  virtual void SaveData([[maybe_unused]] unsigned char* data) {}
  // @}
  // The size of the class's own data (dataSize).
  virtual DWORD GetDataSize() { return dataSize; }
  // The module's ID.
  virtual DWORD GetClassID() { return ID; }
  // 0 leaves the ID as it was.
  virtual void SetClassID(DWORD id) {
    if (id != 0) ID = id;
  }

  DWORD classWord1;  // the engine's; 0 here
  DWORD dataSize;    // what GetDataSize reports; 0 here
  DWORD classWord2;  // the engine's; 0 here
  KIV_TAIL_PADDING_WIN64(tailPadding)  // kivMem.h
};
KIV_ASSERT_NO_TAIL_PADDING(kivObjClass);

// Virtual table (the destructor: kivMem.h; slot 0 on Windows, slots 0 and 1 on Linux):
//   ~kivObj, GetName, GetClass, LoadData, SaveData, GetDataSize, LoadData_2,
//   SaveData_2, GetDataSize_2.
// The data operations take a byte cursor: the address of a pointer that an override
// reads or writes at and moves past its own bytes before calling its base's version.
class kivObj {
 public:
  KIV_TRACKED_OPERATORS

  // Takes a reference on the class object (through its virtual table, so a derived
  // class object's AddRef runs). `cls` must not be null and must outlive the object.
  explicit kivObj(kivObjClass* cls) : objClass(cls) { objClass->AddRef(); }
  // A copy takes no reference of its own, so only one of an object and its copies may
  // be destroyed.
  // @{
  kivObj(const kivObj&) = default;
  kivObj& operator=(const kivObj&) = default;
  // @}
  // Releasing the class object is the last step of destroying any derived object.
  KIV_VIRTUAL_DESTRUCTOR ~kivObj() { objClass->Release(); }
  KIV_DELETING_DESTRUCTOR(kivObj)

  // The class object's name.
  virtual const char* GetName() { return objClass->GetName(); }
  // The class object.
  virtual kivObjClass* GetClass() { return objClass; }
  // The object's saved state at the byte cursor: read it, write it, and its size in
  // bytes. The base object has none.
  // @{
  virtual void LoadData([[maybe_unused]] unsigned char** cursor) {}
  virtual void SaveData([[maybe_unused]] unsigned char** cursor) {}
  virtual DWORD GetDataSize() { return 0; }
  // @}
  // A second block of state, as above, for the engine's own use. The base object has none.
  // @{
  virtual void LoadData_2([[maybe_unused]] unsigned char** cursor) {}
  virtual void SaveData_2([[maybe_unused]] unsigned char** cursor) {}
  virtual DWORD GetDataSize_2() { return 0; }
  // @}

  kivObjClass* objClass;  // the class object, referenced for the object's whole life
};
KIV_ASSERT_NO_TAIL_PADDING(kivObj);

inline kivObj* kivObjClass::CreateObj() { return KIV_NEW kivObj(this); }
