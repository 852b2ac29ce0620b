// Stand-ins for plug-ins a host must refuse. One source, built several times:
//   FAKE_SDK_VERSION_SHIFT  describes another SDK version
//   FAKE_ACTOR_SIZE_SHIFT   describes a kivActor of another size
//   FAKE_NO_FACTORY         matches the SDK but exports no CreateObjClass
//   FAKE_THROWS             a plug-in that throws where the host calls it: 1 from GetSdkInfo,
//                           2 a std::exception from CreateObjClass, 3 an int from it, 4 a
//                           std::exception from an actor's Update
//   FAKE_ACTOR              a plug-in whose actors misbehave as the environment variable
//                           FAKE_ACTOR says, read when the module is used (see Fault below)
//   FAKE_EXITS              an actor's Update ends the process with exit(0)
//   FAKE_ODD_NAMES          a part, a parameter and a console variable whose names hold a
//                           line break or ESC
//   FAKE_DATA_EXPORT        exports a constant under the name of a function: 1 the SDK
//                           description itself as GetSdkInfo, 2 a constant as CreateObjClass
// A refused module must never have its factory called, so the factory aborts.
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "actActor.h"
#include "kivQShader.h"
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
#elif defined(FAKE_ACTOR)
namespace {

// What FAKE_ACTOR names: one fault of a plug-in that hosts must catch.
bool Fault(const char* name) {
  const char* chosen = std::getenv("FAKE_ACTOR");
  return chosen != nullptr && std::strcmp(chosen, name) == 0;
}

}  // namespace

extern "C" const kivSdkInfo* GetSdkInfo(void) { return Fault("null-sdk") ? nullptr : &g_info; }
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
#elif defined(FAKE_ACTOR)
namespace {

[[noreturn]] __attribute__((noinline)) void Throw(const char* what) { throw std::runtime_error(what); }

// An actor with no models whose every answer is the base's, but for the fault chosen:
//   short-save       SaveData writes 8 bytes fewer than GetDataSize announces
//   no-state         GetDataSize is 0
//   tower-size       a data block of the tower's size: 64 bytes of its own, kept as loaded,
//                    and the base's block
//   left-matrix      RenderActor pushes two matrices and pops one
//   open-push        RenderActor pushes null (refused) and pops nothing
//   throw-getbox, throw-modelinfo, throw-setjoint, throw-destructor  those calls throw
//   no-reason        CreateObj returns null without a word on the console
//   no-create        the class's Create fails without a word
class FaultyActor : public kivActor {
 public:
  using kivActor::kivActor;
  ~FaultyActor() override {
    if (Fault("throw-destructor")) Throw("no destruction today");
  }
  DWORD GetDataSize() override {
    if (Fault("no-state")) return 0;
    if (Fault("short-save")) return kivActor::GetDataSize() + 8;
    if (Fault("tower-size")) return sizeof(MXMATRIX) + kivActor::GetDataSize();
    return kivActor::GetDataSize();
  }
  void SaveData(unsigned char** cursor) override {
    if (Fault("no-state")) return;
    if (Fault("tower-size")) {
      std::memcpy(*cursor, own_, sizeof own_);
      *cursor += sizeof own_;
    }
    kivActor::SaveData(cursor);
  }
  void LoadData(unsigned char** cursor) override {
    if (Fault("no-state")) return;
    if (Fault("tower-size")) {
      std::memcpy(own_, *cursor, sizeof own_);
      *cursor += sizeof own_;
    }
    kivActor::LoadData(cursor);
  }
  void GetModelInfo(DWORD* first, DWORD* second, int level) override {
    if (Fault("throw-modelinfo")) Throw("no model info today");
    kivActor::GetModelInfo(first, second, level);
  }
  void SetJoint(int index, const MXVECTOR3* angles) override {
    if (Fault("throw-setjoint")) Throw("no joint today");
    kivActor::SetJoint(index, angles);
  }
  void GetBox(MXVECTOR3& minimum, MXVECTOR3& maximum) override {
    if (Fault("throw-getbox")) Throw("no box today");
    kivActor::GetBox(minimum, maximum);
  }
  void RenderActor() override {
    if (Fault("left-matrix")) {
      kivQShader_PushMatrix(&m_mLocal);
      kivQShader_PushMatrix(&m_mLocal);
      kivQShader_PopMatrix();
    }
    if (Fault("open-push")) kivQShader_PushMatrix(nullptr);
  }

 private:
  unsigned char own_[sizeof(MXMATRIX)] = {};
};

class FaultyClass : public kivActorClass {
 public:
  HRESULT Create() override { return Fault("no-create") ? E_FAIL : kivActorClass::Create(); }
  kivObj* CreateObj() override { return Fault("no-reason") ? nullptr : KIV_NEW FaultyActor(this); }
};

}  // namespace

extern "C" kivActorClass* CreateObjClass(void) { return KIV_NEW FaultyClass(); }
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
