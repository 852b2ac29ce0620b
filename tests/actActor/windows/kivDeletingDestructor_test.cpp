// The first slot of every engine class on Windows, called as an engine of the platform
// compiler's ABI calls it: through the object's table, the object in ECX on 32-bit x86,
// with the flags (bit 0: give the block back; bit 1: an array, its count before the first).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "actActor.h"
#include "kivMem.h"
#include "kivGlobalMem.h"
#include "kivQObjClass.h"

namespace {

#if defined(__i386__)
typedef void*(__attribute__((thiscall)) * DeletingSlot)(void* object, unsigned flags);
#else
typedef void* (*DeletingSlot)(void* object, unsigned flags);
#endif

// Slot 0 of the object's virtual table, called as the engine calls it.
void* CallSlot0(void* object, unsigned flags) { return (*static_cast<DeletingSlot**>(object))[0](object, flags); }

unsigned long Live() { return kivGlobalMem_LiveBlocks(); }

std::vector<std::string> g_destroyed;

// A derived object reached through its base: the most derived destructor runs first.
struct Logged : kivObj {
  KIV_DELETING_DESTRUCTOR(Logged)
  Logged(kivObjClass* cls, const char* name) : kivObj(cls), name_(name) {}
  ~Logged() KIV_DESTRUCTOR_OVERRIDE { g_destroyed.push_back(name_); }
  std::string name_;
};

TEST(DeletingDestructor, FlagsSayWhetherTheBlockGoesBack) {
  kivObjClass cls;
  const struct {
    unsigned flags;
    bool freed;
  } cases[] = {{1, true}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    g_destroyed.clear();
    const unsigned long before = Live();
    kivObj* object = KIV_NEW Logged(&cls, "derived");
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(cls.GetRefCount(), 1);
    EXPECT_EQ(CallSlot0(object, c.flags), object) << "the object is returned";
    EXPECT_EQ(g_destroyed, std::vector<std::string>{"derived"}) << "through the base, the derived destructor ran";
    EXPECT_EQ(cls.GetRefCount(), 0) << "then the base's, which released the class";
    EXPECT_EQ(Live(), c.freed ? before : before + 1);
    if (!c.freed) kivMem_Free(object);
  }
}

// An array of event containers, each with a block of its own: every element is destroyed, the
// last first, and the whole block with its count goes back (flags 3), or stays (flags 2).
TEST(DeletingDestructor, AnArrayDestroysEachElementThenGivesTheWholeBlockBack) {
  for (const unsigned flags : {3u, 2u}) {
    SCOPED_TRACE(flags);
    const unsigned long before = Live();
    kivEventCnt* events = KIV_NEW kivEventCnt[3];
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(reinterpret_cast<size_t*>(events)[-1], 3u) << "the count stands before the first element";
    for (int i = 0; i < 3; ++i) {
      events[i].m_pEvents = static_cast<kivEvent*>(kivMem_Alloc(sizeof(kivEvent), __FILE__, __LINE__));
      events[i].m_nEvents = 1;
    }
    EXPECT_EQ(Live(), before + 4);
    CallSlot0(events, flags);
    EXPECT_EQ(Live(), flags == 3 ? before : before + 1) << "each element gave its events back";
    if (flags == 2) kivMem_Free(reinterpret_cast<size_t*>(events) - 1);
  }
}

// A module gives its parameters back through their first slot, as an engine's would be.
TEST(DeletingDestructor, AModuleDeletesItsParametersThroughTheirFirstSlot) {
  struct Param : kivParam {
    KIV_DELETING_DESTRUCTOR(Param)
    using kivParam::kivParam;
    ~Param() { g_destroyed.push_back(name); }
  };
  g_destroyed.clear();
  const unsigned long before = Live();
  kivModuleClass* module = KIV_NEW kivModuleClass();
  ASSERT_NE(module, nullptr);
  module->AddParam(KIV_NEW Param("b", PARAM_OPAQUE, nullptr));
  module->AddParam(KIV_NEW Param("a", PARAM_OPAQUE, nullptr));
  kivDelete(module);
  EXPECT_EQ(g_destroyed, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(Live(), before);
}

// A class that forgot KIV_DELETING_DESTRUCTOR would be destroyed as its base alone: the
// process ends instead, naming it.
TEST(DeletingDestructor, AClassWithoutItsOwnEndsTheProcessNamingIt) {
  testsupport::ChildOptions options;
  options.mergeOutput = true;
  const testsupport::ChildResult run = testsupport::RunChild({FORGOTTEN_DELETING_DESTRUCTOR}, options);
  EXPECT_NE(run.Status(), 0) << run.Describe();
  EXPECT_NE(run.out.find("kivDelete FAILED: the class '9Forgetful' declares no deleting destructor of its own"),
            std::string::npos)
      << run.Describe();
}

}  // namespace
