/*
 * Tests kivObjClass and kivObj. Each object made by CreateObj holds a reference on its class, and
 * deleting the object releases it. A rise of the count from 0 to 1 prints the creation message.
 * The tests also cover the class ID rules, copying, the default data operations, and construction
 * and destruction through derived overrides, with allocation failures swept in turn.
 */
#include <gtest/gtest.h>

#include <string>

#include "AllocFailureSweep.h"
#include "ConsoleCapture.h"
#include "kivQObjClass.h"

namespace {

TEST(ObjClass, FirstReferencePrintsTheCreationMessage) {
  ConsoleCapture console;
  kivObjClass cls;
  cls.Setup("tower", "", "", nullptr);
  kivObj* a = cls.CreateObj();
  kivObj* b = cls.CreateObj();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // b's creation found the count already at 1, so only one message appears; c prints again because
  // the count had fallen back to 0.
  EXPECT_EQ(console.Normal(), "\n  Creating object: 'tower'");
  EXPECT_EQ(cls.GetRefCount(), 2);
  kivDelete(a);
  kivDelete(b);
  EXPECT_EQ(cls.GetRefCount(), 0);
  kivObj* c = cls.CreateObj();
  EXPECT_EQ(console.Normal(), "\n  Creating object: 'tower'\n  Creating object: 'tower'");
  kivDelete(c);
}

TEST(ObjClass, CreatedObjectIsTrackedAtItsCreatingStatement) {
  ConsoleCapture console;
  kivObjClass cls;
  kivObj* object = cls.CreateObj();
  const char* file = nullptr;
  // The object's recorded allocation site lies in kivQObjClass.h, inside the header's CreateObj.
  ASSERT_TRUE(kivMemLeak_FindBlock(object, &file, nullptr));
  EXPECT_TRUE(std::string(file).ends_with("kivQObjClass.h")) << file;
  kivDelete(object);
}

TEST(ObjClass, FailedCreateObjLeavesTheCountAndPrintsNothing) {
  ConsoleCapture console;
  kivObjClass cls;
  SweepAllocFailures([&](const SweepRun&) {
    kivObj* object = cls.CreateObj();
    EXPECT_EQ(cls.GetRefCount(), object != nullptr ? 1 : 0);
    kivDelete(object);
  });
  cls.Release();  // below zero
  cls.AddRef();   // back to zero: no message
  console.Clear();
  // When the object's allocation fails, no reference is taken and no message is printed.
  kivGlobalMem_FailNth(1, 0);
  EXPECT_EQ(cls.CreateObj(), nullptr);
  kivGlobalMem_NoFaults();
  EXPECT_EQ(cls.GetRefCount(), 0);
  EXPECT_EQ(console.Normal(), "");
}

TEST(ObjClass, AddRefFromBelowZeroPrintsNothing) {
  ConsoleCapture console;
  kivObjClass cls;
  cls.Release();
  cls.Release();
  cls.AddRef();
  cls.AddRef();
  // From -2, two AddRefs only climb back to 0 and print nothing; the third, from 0 to 1, prints,
  // with an empty name because Setup was never called.
  EXPECT_EQ(cls.GetRefCount(), 0);
  EXPECT_EQ(console.Normal(), "");
  cls.AddRef();
  EXPECT_EQ(console.Normal(), "\n  Creating object: ''");
}

TEST(ObjClass, ClassIdAndDefaults) {
  kivObjClass cls;
  EXPECT_EQ(cls.GetClassID(), 1u);
  cls.SetClassID(0);
  // An ID of 0 is ignored and the class keeps 1.
  EXPECT_EQ(cls.GetClassID(), 1u);
  cls.SetClassID(7);
  EXPECT_EQ(cls.GetClassID(), 7u);
  EXPECT_EQ(cls.classWord1, 0u);
  EXPECT_EQ(cls.GetDataSize(), 0u);
  for (const char* text : {"", "actor", "kivObjClass"}) EXPECT_EQ(cls.Identify(text), 0) << text;
  EXPECT_EQ(cls.Create(), S_OK);
}

TEST(ObjClass, CopyCopiesEveryField) {
  kivObjClass cls;
  cls.Setup("name", "file", "mod", nullptr);
  cls.classWord1 = 11;
  cls.dataSize = 22;
  cls.classWord2 = 33;
  cls.AddRef();
  kivObjClass copy(cls);
  EXPECT_STREQ(copy.GetName(), "name");
  EXPECT_EQ(copy.classWord1, 11u);
  EXPECT_EQ(copy.GetDataSize(), 22u);
  EXPECT_EQ(copy.classWord2, 33u);
  // The reference count is copied along with the rest.
  EXPECT_EQ(copy.GetRefCount(), 1);
}

TEST(Obj, NameAndClassComeFromTheClassObject) {
  ConsoleCapture console;
  kivObjClass cls;
  cls.Setup("rotor", "", "", nullptr);
  kivObj* object = cls.CreateObj();
  EXPECT_EQ(object->GetName(), cls.GetName()) << "the class object's own text";
  EXPECT_EQ(object->GetClass(), &cls);
  kivDelete(object);
}

TEST(Obj, DefaultDataOperationsLeaveTheCursor) {
  ConsoleCapture console;
  kivObjClass cls;
  kivObj object(&cls);
  unsigned char data[4] = {};
  unsigned char* cursor = data;
  object.SaveData(&cursor);
  object.LoadData(&cursor);
  object.SaveData_2(&cursor);
  object.LoadData_2(&cursor);
  // The default operations neither move the cursor nor write through it.
  EXPECT_EQ(cursor, data);
  EXPECT_EQ(object.GetDataSize(), 0u);
  EXPECT_EQ(object.GetDataSize_2(), 0u);
}

TEST(Obj, ConstructionGoesThroughTheDerivedAddRefAndDestructionReleasesLast) {
  struct Counting : kivObjClass {
    KIV_DELETING_DESTRUCTOR(Counting)
    void AddRef() override {
      ++adds;
      kivObjClass::AddRef();
    }
    void Release() override {
      ++releases;
      kivObjClass::Release();
    }
    int adds = 0, releases = 0;
  } cls;
  struct Derived : kivObj {
    KIV_DELETING_DESTRUCTOR(Derived)
    explicit Derived(kivObjClass* c, int* releasesSeen) : kivObj(c), seen(releasesSeen) {}
    // Derived's destructor runs before kivObj's, so the release has not happened yet and 0 is
    // recorded.
    ~Derived() KIV_DESTRUCTOR_OVERRIDE { *seen = static_cast<Counting*>(GetClass())->releases; }
    int* seen;
  };
  ConsoleCapture console;
  int releasesWhenDerivedDied = -1;
  kivObj* object = KIV_NEW Derived(&cls, &releasesWhenDerivedDied);
  // kivObj's constructor calls AddRef virtually, so the Counting override sees it.
  EXPECT_EQ(cls.adds, 1);
  kivDelete(object);
  EXPECT_EQ(releasesWhenDerivedDied, 0);
  EXPECT_EQ(cls.releases, 1);
}

TEST(Obj, CopyTakesNoReference) {
  ConsoleCapture console;
  kivObjClass cls;
  kivObj* object = cls.CreateObj();
  kivObj copy(*object);
  EXPECT_EQ(copy.GetClass(), &cls);
  // Copying an object takes no reference: the count stays 1.
  EXPECT_EQ(cls.GetRefCount(), 1);
  kivDelete(object);
  copy.objClass->AddRef();  // the copy's destruction releases one reference of its own
}

}  // namespace

namespace {

int32_t sweepValue = 5;

// A whole class object's life: set up, parameters, creation, an object, the listing and
// the settings file, with every allocation failing in turn.
TEST(ObjClass, WholeLifeSurvivesEveryAllocationFailure) {
  ConsoleCapture console;
  SweepAllocFailures([](const SweepRun&) {
    kivObjClass* cls = KIV_NEW kivObjClass;
    // KIV_NEW gives null when the sweep fails this allocation.
    if (cls == nullptr) return;
    cls->Setup("swept", "", "mod", nullptr);
    for (const char* name : {"a", "b", "c"}) cls->AddParam(KIV_NEW kivParam(name, PARAM_INT, &sweepValue));
    EXPECT_EQ(cls->Create(), S_OK);
    kivObj* object = cls->CreateObj();
    EXPECT_EQ(cls->GetRefCount(), object != nullptr ? 1 : 0);
    cls->PrintParams();
    kivDelete(object);
    // Back to 0 whether or not CreateObj succeeded.
    EXPECT_EQ(cls->GetRefCount(), 0);
    kivDelete(cls);
  });
}

}  // namespace
