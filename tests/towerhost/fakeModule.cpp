// Stand-ins for plug-ins a host must refuse. One source, built several times:
//   FAKE_SDK_VERSION_SHIFT  describes another SDK version
//   FAKE_ACTOR_SIZE_SHIFT   describes a kivActor of another size
//   FAKE_NO_FACTORY         matches the SDK but exports no CreateObjClass
//   FAKE_THROWS             a plug-in that throws where the host calls it: 1 from GetSdkInfo,
//                           2 a std::exception from CreateObjClass, 3 an int from it, 4 a
//                           std::exception from an actor's Update
//   FAKE_EXITS              an actor's Update ends the process with exit(0)
//   FAKE_ODD_NAMES          a part, a parameter and a console variable whose names hold a
//                           line break or ESC
//   FAKE_DATA_EXPORT        exports a constant under the name of a function: 1 the SDK
//                           description itself as GetSdkInfo, 2 a constant as CreateObjClass
// A refused module must never have its factory called, so the factory aborts.
#include <cstdlib>
#include <stdexcept>

#include "actActor.h"
#include "kivSdkInfo.h"

#ifndef FAKE_SDK_VERSION_SHIFT
#define FAKE_SDK_VERSION_SHIFT 0
#endif
#ifndef FAKE_ACTOR_SIZE_SHIFT
#define FAKE_ACTOR_SIZE_SHIFT 0
#endif

namespace {

kivSdkInfo Described() {
  kivSdkInfo info = kivSdkInfo_Current();
  info.version += FAKE_SDK_VERSION_SHIFT;
  info.sizeActor += FAKE_ACTOR_SIZE_SHIFT;
  return info;
}

const kivSdkInfo g_info = Described();

}  // namespace

#if FAKE_THROWS == 1
extern "C" const kivSdkInfo* GetSdkInfo(void) { throw std::runtime_error("no description today"); }
#elif FAKE_DATA_EXPORT == 1
// The symbol name is given by hand: the SDK's header declares GetSdkInfo as a function.
extern "C" const kivSdkInfo g_exportedInfo __asm__("GetSdkInfo") = kivSdkInfo_Current();
#else
extern "C" const kivSdkInfo* GetSdkInfo(void) { return &g_info; }
#endif

#if FAKE_THROWS == 2
extern "C" kivActorClass* CreateObjClass(void) { throw std::runtime_error("no class today"); }
#elif FAKE_THROWS == 3
extern "C" kivActorClass* CreateObjClass(void) { throw 42; }
#elif FAKE_THROWS == 4 || defined(FAKE_EXITS)
namespace {

class ThrowingActor : public kivActor {
 public:
  using kivActor::kivActor;
#ifdef FAKE_EXITS
  void Update() override { std::exit(0); }
#else
  void Update() override { throw std::runtime_error("no update today"); }
#endif
};

class ThrowingClass : public kivActorClass {
 public:
  kivObj* CreateObj() override { return KIV_NEW ThrowingActor(this); }
};

}  // namespace

extern "C" kivActorClass* CreateObjClass(void) { return KIV_NEW ThrowingClass(); }
#elif defined(FAKE_ODD_NAMES)
namespace {

// Registered while the module loads, as a plug-in's entry would.
[[maybe_unused]] const bool g_oddVariable =
    kivConsole_GetVar("odd\nvariable", PARAM_STRING, "x\nforged", nullptr) != nullptr;

class OddClass : public kivActorClass {
 public:
  OddClass() { AddParam(KIV_NEW kivParam("odd\nforged = 1", PARAM_INT, &value)); }
  void EnumParts(void (*callback)(int, const char*, int, int, void*), void* user) override {
    callback(0, "wheel\nforged part\x1b[2J", 0, -1, user);
  }

 private:
  int32_t value = 7;
};

}  // namespace

extern "C" kivActorClass* CreateObjClass(void) { return KIV_NEW OddClass(); }
#elif FAKE_DATA_EXPORT == 2
extern "C" const kivSdkInfo g_exportedFactory __asm__("CreateObjClass") = kivSdkInfo_Current();
#elif !defined(FAKE_NO_FACTORY)
extern "C" kivActorClass* CreateObjClass(void) { std::abort(); }
#endif
