// The engine reaches these classes by virtual-table slot and by field offset, so both
// orders are checked against the compiled classes: on Windows the destructor is one slot,
// the deleting destructor, on Linux two (kivDestructorSlots).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "LayoutProbe.h"
#include "kivQObjClass.h"

namespace {

using M = kivModuleClass;

// Every slot index below is counted past the destructor's own entries. The same expected lists
// then hold on a platform with one destructor entry and on one with two; only the starting index
// moves.
constexpr long d = kivDestructorSlots;

// The module's 20 operations after the destructor.
std::vector<Slot> ModuleSlots() {
  // Listed in table order: ExpectSlotsInOrder receives these with the first index after the
  // destructor. The two GetParam overloads need their static_cast so each entry names exactly one
  // member pointer. Moving, adding or removing a virtual in kivModuleClass shifts every later slot
  // and fails this list.
  return {
      {"AddParam", kivSlotOf(&M::AddParam)},
      {"SortParams", kivSlotOf(&M::SortParams)},
      {"SetModule", kivSlotOf(&M::SetModule)},
      {"GetModule", kivSlotOf(&M::GetModule)},
      {"AddRef", kivSlotOf(&M::AddRef)},
      {"Release", kivSlotOf(&M::Release)},
      {"GetRefCount", kivSlotOf(&M::GetRefCount)},
      {"GetParam(name)", kivSlotOf(static_cast<kivParam* (M::*)(const char*)>(&M::GetParam))},
      {"GetParam(index)", kivSlotOf(static_cast<kivParam* (M::*)(int)>(&M::GetParam))},
      {"PrintParams", kivSlotOf(&M::PrintParams)},
      {"Create", kivSlotOf(&M::Create)},
      {"Setup", kivSlotOf(&M::Setup)},
      {"GetName", kivSlotOf(&M::GetName)},
      {"GetNext", kivSlotOf(&M::GetNext)},
      {"SetNext", kivSlotOf(&M::SetNext)},
      {"PrintComments", kivSlotOf(&M::PrintComments)},
      {"Save", kivSlotOf(&M::Save)},
      {"Backup", kivSlotOf(&M::Backup)},
      {"backup_file", kivSlotOf(&M::backup_file)},
  };
}

// The module's operations begin right at d, so nothing may be declared virtual ahead of AddParam.
TEST(Layout, ModuleSlots) { ExpectSlotsInOrder(ModuleSlots(), d); }

// Each class is checked on its own, because each class has its own table and a derived class could
// place its destructor elsewhere.
TEST(Layout, EveryClassDestroysItselfFromTheFirstSlot) {
  ExpectOwnDestructorSlot<kivParam>("kivParam");
  ExpectOwnDestructorSlot<kivModuleClass>("kivModuleClass");
  ExpectOwnDestructorSlot<kivObjClass>("kivObjClass");
  ExpectOwnDestructorSlot<kivObj>("kivObj");
}

TEST(Layout, ObjectClassKeepsModuleSlotsAndAppendsItsOwn) {
  using C = kivObjClass;
  // An override occupies the slot of the function it replaces, so the engine's call through the
  // AddRef slot reaches kivObjClass's version without any new entry.
  EXPECT_EQ(kivSlotOf(&C::AddRef), kivSlotOf(&M::AddRef)) << "the replaced AddRef keeps its slot";
  // d + 19 is the destructor's entries plus the 19 operations listed in ModuleSlots. kivObjClass's
  // new virtuals must come after all of them, never interleaved with the inherited ones.
  ExpectSlotsInOrder(
      {
          {"CreateObj", kivSlotOf(&C::CreateObj)},
          {"Identify", kivSlotOf(&C::Identify)},
          {"ParamChanged", kivSlotOf(&C::ParamChanged)},
          {"PrintInfo", kivSlotOf(&C::PrintInfo)},
          {"LoadData", kivSlotOf(&C::LoadData)},
          {"SaveData", kivSlotOf(&C::SaveData)},
          {"GetDataSize", kivSlotOf(&C::GetDataSize)},
          {"GetClassID", kivSlotOf(&C::GetClassID)},
          {"SetClassID", kivSlotOf(&C::SetClassID)},
      },
      d + 19);
}

TEST(Layout, ObjectSlots) {
  using O = kivObj;
  // kivObj's first own operation, GetName, follows its destructor's entries directly.
  ExpectSlotsInOrder(
      {
          {"GetName", kivSlotOf(&O::GetName)},
          {"GetClass", kivSlotOf(&O::GetClass)},
          {"LoadData", kivSlotOf(&O::LoadData)},
          {"SaveData", kivSlotOf(&O::SaveData)},
          {"GetDataSize", kivSlotOf(&O::GetDataSize)},
          {"LoadData_2", kivSlotOf(&O::LoadData_2)},
          {"SaveData_2", kivSlotOf(&O::SaveData_2)},
          {"GetDataSize_2", kivSlotOf(&O::GetDataSize_2)},
      },
      d);
}

TEST(Layout, ParameterDestructorIsItsFirstOperation) {
  // No other virtual operation: the destructor's entries are the whole table.
  struct Probe : kivParam {
    using kivParam::kivParam;
    // Probe declares one virtual after everything kivParam has. It lands at the first free slot,
    // so its index measures how long kivParam's table is.
    virtual int Next() { return 0; }
  };
  // Next at d means kivParam's table holds the destructor's entries and nothing else.
  EXPECT_EQ(kivSlotOf(&Probe::Next), d);
}

TEST(Layout, ModuleFields) {
  // Offsets are checked in declaration order starting from sizeof(void*), the room taken by the
  // table pointer at the head of each object.
  ExpectFieldsInOrder(
      {
          FieldOf("ID", &M::ID),
          FieldOf("name", &M::name),
          FieldOf("module", &M::moduleText),
          FieldOf("file", &M::file),
          FieldOf("next", &M::next),
          FieldOf("params", &M::params),
          FieldOf("param count", &M::paramCount),
          FieldOf("flags", &M::flags),
          FieldOf("reference count", &M::refCount),
      },
      sizeof(void*));
  // These four sizes are fixed on every platform. A wider type for any of them would move the
  // offset of every field declared after it.
  EXPECT_EQ(sizeof(M::ID), 4u);
  EXPECT_EQ(sizeof(M::paramCount), 4u);
  EXPECT_EQ(sizeof(M::flags), 1u);
  EXPECT_EQ(sizeof(M::refCount), 4u);
}

TEST(Layout, ObjectClassFieldsFollowTheModuleFields) {
  // The last module field is the reference point from which DerivedFieldsStart places
  // kivObjClass's own fields.
  const Field lastModuleField = FieldOf("reference count", &M::refCount);
  ExpectFieldsInOrder(
      {
          FieldOf("first class word", &kivObjClass::classWord1),
          FieldOf("data size", &kivObjClass::dataSize),
          FieldOf("second class word", &kivObjClass::classWord2),
      },
      DerivedFieldsStart<M>(lastModuleField));
  // Together the three derived fields take 12 bytes, so none of them may widen without changing
  // the layout the engine reads.
  EXPECT_EQ(sizeof(kivObjClass::classWord1) + sizeof(kivObjClass::dataSize) + sizeof(kivObjClass::classWord2), 12u);
}

TEST(Layout, ParameterAndObjectFields) {
  ExpectFieldsInOrder(
      {
          FieldOf("name", &kivParam::name),
          FieldOf("type", &kivParam::type),
          FieldOf("value", &kivParam::value),
          FieldOf("formatter", &kivParam::formatter),
      },
      sizeof(void*));
  EXPECT_EQ(sizeof(kivParam::type), 4u);
  // kivObj's single field, its class pointer, sits right after the table pointer.
  ExpectFieldsInOrder({FieldOf("class", &kivObj::objClass)}, sizeof(void*));
}

TEST(Layout, ConsoleVariableValueIsTheSecondWord) {
  // The value must sit at byte 4. Whatever precedes it therefore takes exactly 4 bytes, in 32-bit
  // and 64-bit builds alike.
  EXPECT_EQ(OffsetOf(&kivVariable::value), 4);
}

}  // namespace
