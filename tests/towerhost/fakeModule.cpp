// Stand-ins for plug-ins a host must refuse. One source, built several times:
//   FAKE_SDK_VERSION_SHIFT  describes another SDK version
//   FAKE_ACTOR_SIZE_SHIFT   describes a kivActor of another size
//   FAKE_OTHER_ABI          describes tables of the other platform's C++ ABI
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
//   FAKE_ORIGIN             an actor class that needs a library beside the module, found
//                           through $ORIGIN in the module's search path
// A refused module must never have its factory called, so the factory aborts.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "actActor.h"
#include "fakeModuleEnd.h"
#include "kivGlobalMem.h"
#include "kivConsole.h"
#include "kivQModel.h"
#include "kivQShader.h"
#include "kivSdkInfo.h"

#ifndef FAKE_SDK_VERSION_SHIFT
#define FAKE_SDK_VERSION_SHIFT 0
#endif
#ifndef FAKE_ACTOR_SIZE_SHIFT
#define FAKE_ACTOR_SIZE_SHIFT 0
#endif

// A data export under a function's name: the object's symbol spelled as the platform's
// assembler spells C names (a leading '_' on 32-bit x86 Windows), and on Windows the export
// listed in the DLL's .drectve section by hand, as __declspec(dllexport) would list it.
#define FAKE_TEXT(x) #x
#define FAKE_PREFIXED(prefix, name) FAKE_TEXT(prefix) name
#define FAKE_SYMBOL(name) FAKE_PREFIXED(__USER_LABEL_PREFIX__, name)
#if defined(_WIN32)
#define FAKE_EXPORT_DATA(name) __asm__(".section .drectve\n\t.ascii \" -export:" name ",data\"\n\t.text")
#else
#define FAKE_EXPORT_DATA(name) static_assert(true)
#endif

namespace {

kivSdkInfo Described() {
  kivSdkInfo info = kivSdkInfo_Current();
  info.version += FAKE_SDK_VERSION_SHIFT;
  info.sizeActor += FAKE_ACTOR_SIZE_SHIFT;
#ifdef FAKE_OTHER_ABI
  info.abi = info.abi == KIV_ABI_MSVC ? KIV_ABI_ITANIUM : KIV_ABI_MSVC;
#endif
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
extern "C" const kivSdkInfo g_exportedInfo __asm__(FAKE_SYMBOL("GetSdkInfo")) = kivSdkInfo_Current();
FAKE_EXPORT_DATA("GetSdkInfo");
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
  KIV_DELETING_DESTRUCTOR(ThrowingActor)
  using kivActor::kivActor;
#ifdef FAKE_EXITS
  void Update() override { std::exit(0); }
#else
  void Update() override { throw std::runtime_error("no update today"); }
#endif
};

class ThrowingClass : public kivActorClass {
 public:
  KIV_DELETING_DESTRUCTOR(ThrowingClass)
  kivObj* CreateObj() override { return KIV_NEW ThrowingActor(this); }
};

}  // namespace

extern "C" kivActorClass* CreateObjClass(void) { return KIV_NEW ThrowingClass(); }
#elif defined(FAKE_ACTOR)
// The host's own call, which the engine's library exports to the whole process: no plug-in's
// to make, but one can.
extern "C" void kivQModel_ClearDraws();

namespace {

[[noreturn]] __attribute__((noinline)) void Throw(const char* what) { throw std::runtime_error(what); }

// An exception whose what() gives null, which a plug-in may well throw.
struct NullWhat : std::exception {
  const char* what() const noexcept override { return nullptr; }
};
[[noreturn]] __attribute__((noinline)) void ThrowNullWhat() { throw NullWhat{}; }

// The model a drawing actor loads, as many levels as the model folder has (at most five).
const char kModel[] = "beacon";
constexpr int kMaxLods = 5;
// Distance from one level to the next.
constexpr float kLodStep = 40.0f;

// Faults whose actors draw their models; the others have none.
bool Draws() {
  return Fault("levels") || Fault("throw-modelinfo") || Fault("nan-matrix") || Fault("draw-counter") ||
         Fault("scaled") || Fault("cancel-createobj") || Fault("clear-draws") || Fault("draw-many") ||
         Fault("clear-update") || Fault("draw-flood");
}

// A push the call named `call` leaves on the world-matrix stack, when FAKE_ACTOR is
// "push-in-" and the call's name in small letters ("push-in-update").
void PushIn(const char* call) {
  static float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  if (Fault((std::string("push-in-") + call).c_str())) kivQShader_PushMatrix(identity);
}

// The thread's or the process's end, or a call that never returns, in the call named `call`,
// when FAKE_ACTOR is one of "exit-", "quick-exit-", "pthread-exit-", "cancel-",
// "cancel-async-", "abort-", "fault-", "trap-", "hang-" and the call's name ("cancel-update").
void EndIn(const char* call) {
  for (const char* how : {"exit", "quick-exit", "pthread-exit", "cancel", "cancel-async", "abort", "fault", "trap",
                          "hang", "thread-fault", "thread-abort", "raise-usr1", "alarm", "block-stops",
                          "ignore-stops", "default-segv", "default-pipe"})
    if (Fault((std::string(how) + "-" + call).c_str())) FakeEnd(how);
}

// Faults in two steps: the class's Create changes the host's signals (FakeEnd), and an
// actor's Update then does what the change would have let through.
const struct TwoSteps {
  const char* fault;
  const char* create;
  const char* update;
} kTwoSteps[] = {
    {"default-segv-then-fault", "default-segv", "fault"},
    {"default-pipe-then-raise-pipe", "default-pipe", "raise-pipe"},
    {"block-stops-then-hang", "block-stops", "hang"},
    {"ignore-stops-then-hang", "ignore-stops", "hang"},
};

// The module's entry, as it is loaded and unloaded: "load" and "unload" for EndIn.
__attribute__((constructor)) void Loaded() { EndIn("load"); }
__attribute__((destructor)) void Unloaded() { EndIn("unload"); }

// The variables the faults below register, with a change callback that throws, or ends the
// thread (EndIn "callback").
int ThrowingCallback(char*, char*) { throw std::runtime_error("no change today"); }
int EndingCallback(char*, char*) {
  EndIn("callback");
  return 1;
}
void RegisterVariables() {
  if (Fault("console-vars")) {
    for (const char* name : {"step", "save", "show", "quit", "set"}) kivConsole_GetVar(name, PARAM_INT, "7", nullptr);
    kivConsole_GetVar("wind", PARAM_FLOAT3, "0 0 0", nullptr);
    kivConsole_GetVar("gains", PARAM_INT5, "1 2 3 4 5", nullptr);
    kivConsole_GetVar("tint", PARAM_BYTE4, "1 2 3 4", nullptr);
    kivConsole_GetVar("motto", PARAM_STRING, "hello", nullptr);
    kivConsole_GetVar("odd\x1b[2J=forged", PARAM_STRING, "x\x1b]0;title\x07", nullptr);
  }
  if (Fault("throw-callback")) kivConsole_GetVar("fragile", PARAM_INT, "1", ThrowingCallback);
  if (Fault("cancel-async-callback") || Fault("pthread-exit-callback") || Fault("abort-callback") ||
      Fault("hang-callback"))
    kivConsole_GetVar("fragile", PARAM_INT, "1", EndingCallback);
}

// An actor whose every answer is the base's, but for the fault chosen:
//   short-save       SaveData writes 8 bytes fewer than GetDataSize announces
//   overrun-1, overrun-4k  SaveData writes 1 or 4096 bytes more, the cursor moved past them
//   stray-write      SaveData writes one byte 100 bytes past its block, the cursor at its end
//   write-before     SaveData writes 8 bytes before its block, the cursor at its end
//   long-load        LoadData moves the cursor one byte past its block
//   no-state         GetDataSize is 0
//   tower-size       a data block of the tower's size: 64 bytes of its own, kept as loaded,
//                    and the base's block
//   left-matrix      RenderActor pushes two matrices and pops one
//   open-push        RenderActor pushes null (refused) and pops nothing
//   extra-pop        RenderActor pushes one matrix and pops two
//   levels           draws level min(distance / 40, 4) of the "beacon" models found
//   nan-matrix       draws its models under a matrix that holds NaN
//   param-clash      the class has a parameter named "towers"
//   throw-getbox, throw-modelinfo, throw-setjoint, throw-destructor  those calls throw
//   nullwhat-update, nullwhat-destructor  those calls throw an exception whose what() is null
//   nasty-destructor the destructor throws a text of controls, bytes of no UTF-8 character
//                    and a line break
//   throw-classdestructor  the class's destructor throws
//   nan-box          GetBox gives a minimum of NaN and a maximum of infinity
//   clear-draws      every second actor's RenderActor clears the draw list after it drew
//   clear-update     every second actor's Update clears the draw list
//   draw-many        RenderActor draws its model 100 times
//   draw-flood       RenderActor draws its model 5000000 times, more than a frame's draw list holds
//   eat-update       Update takes 4 MiB more each call and keeps it, until memory runs out
//   no-memory-params the class's PrintParams runs out of memory (throws std::bad_alloc), after the
//                    host has written the settings file
//   no-memory-create, no-memory-update  the class's Create or an actor's Update runs out of
//                    memory (throws std::bad_alloc)
//   no-reason        CreateObj returns null without a word on the console
//   no-create        the class's Create fails without a word
//   no-memory        CreateObj returns null after an allocation the tracker saw fail
//   push-in-CALL     the call leaves one matrix on the world-matrix stack: update, selectlod,
//                    getbox, savedata, create, createobj, destructor
//   exit-CALL, quick-exit-CALL, pthread-exit-CALL, cancel-CALL, cancel-async-CALL, abort-CALL,
//   fault-CALL, trap-CALL, hang-CALL, thread-fault-CALL, thread-abort-CALL, raise-usr1-CALL,
//   alarm-CALL       the call ends the process or the thread, or never
//                    returns (update, selectlod, create, createobj, which then loads its models,
//                    destructor, classdestructor, the change callback of the variable
//                    "fragile": callback, and the module's entry as it is loaded and unloaded:
//                    load, unload); see FakeEnd
//   block-stops-CALL, ignore-stops-CALL, default-segv-CALL, default-pipe-CALL  the call
//                    changes the host's signals and returns (see FakeEnd)
//   later-fault      the class's Create starts a thread that faults in an actor's Update
//   default-segv-then-fault, default-pipe-then-raise-pipe, block-stops-then-hang,
//   ignore-stops-then-hang  the class's Create changes the host's signals, an actor's Update
//                    then faults, raises SIGPIPE or hangs (kTwoSteps)
//   draw-counter     RenderActor counts its drawings in the actor's saved state
//   scaled           draws under its scale, which the state holds, at its position
//   huge-state       GetDataSize announces 4294967040 bytes
//   sizes-differ     every second actor's block is 8 bytes longer
//   console-vars     the class registers console variables named like towerhost's commands,
//                    of several values, and with control bytes in their name and value
//   throw-callback   the class registers a console variable whose change callback throws
// On Windows a destructor may be declared noexcept(false), as slot 0 is an ordinary function
// there: its throw then leaves the plug-in into the host, which must name it as a throw out of
// a destructor is named where destructors may not throw (Linux).
#if defined(_WIN32)
#define FAKE_THROWING_DESTRUCTOR noexcept(false)
#else
#define FAKE_THROWING_DESTRUCTOR
#endif

class FaultyActor : public kivActor {
 public:
  KIV_DELETING_DESTRUCTOR(FaultyActor)
  using kivActor::kivActor;
  explicit FaultyActor(kivObjClass* objectClass, int serial) : kivActor(objectClass), serial_(serial) {}
  ~FaultyActor() FAKE_THROWING_DESTRUCTOR KIV_DESTRUCTOR_OVERRIDE {
    for (void*& model : lods)
      if (model != nullptr) kivQModel_DestroyModel(&model);
    PushIn("destructor");
    EndIn("destructor");
    if (Fault("throw-destructor")) Throw("no destruction today");
    if (Fault("nullwhat-destructor")) ThrowNullWhat();
    if (Fault("nasty-destructor")) Throw("A\x1b[2JB\xc2\x9b" "C\xff\nforged: line");
  }
  DWORD GetDataSize() override {
    if (Fault("no-state")) return 0;
    if (Fault("short-save")) return kivActor::GetDataSize() + 8;
    if (Fault("tower-size")) return sizeof(MXMATRIX) + kivActor::GetDataSize();
    if (Fault("draw-counter")) return sizeof drawings_ + kivActor::GetDataSize();
    if (Fault("huge-state")) return 0xFFFFFF00u;
    if (Fault("sizes-differ") && serial_ % 2 == 1) return 8 + kivActor::GetDataSize();
    return kivActor::GetDataSize();
  }
  void SaveData(unsigned char** cursor) override {
    PushIn("savedata");
    if (Fault("no-state")) return;
    if (Fault("draw-counter")) {
      std::memcpy(*cursor, &drawings_, sizeof drawings_);
      *cursor += sizeof drawings_;
    }
    if (Fault("sizes-differ") && serial_ % 2 == 1) {
      std::memset(*cursor, 0, 8);
      *cursor += 8;
    }
    const size_t more = Fault("overrun-1") ? 1 : Fault("overrun-4k") ? 4096 : 0;
    if (more != 0) {
      std::memset(*cursor, 1, GetDataSize() + more);
      *cursor += GetDataSize() + more;
      return;
    }
    if (Fault("stray-write")) (*cursor)[GetDataSize() + 99] = 1;
    if (Fault("write-before")) std::memset(*cursor - 8, 0, 8);
    if (Fault("tower-size")) {
      std::memcpy(*cursor, own_, sizeof own_);
      *cursor += sizeof own_;
    }
    kivActor::SaveData(cursor);
  }
  void LoadData(unsigned char** cursor) override {
    if (Fault("no-state")) return;
    if (Fault("draw-counter")) {
      std::memcpy(&drawings_, *cursor, sizeof drawings_);
      *cursor += sizeof drawings_;
    }
    if (Fault("sizes-differ") && serial_ % 2 == 1) *cursor += 8;
    if (Fault("tower-size")) {
      std::memcpy(own_, *cursor, sizeof own_);
      *cursor += sizeof own_;
    }
    kivActor::LoadData(cursor);
    if (Fault("long-load")) ++*cursor;
  }
  void GetModelInfo(DWORD* first, DWORD* second, int level) override {
    if (Fault("throw-modelinfo")) Throw("no model info today");
    *first = *second = 0;
    if (level == -1) level = level_;
    if (level >= 0 && level < kMaxLods && lods[level] != nullptr) kivQModel_GetModelInfo(lods[level], first, second);
  }
  void Update() override {
    PushIn("update");
    EndIn("update");
    for (const TwoSteps& steps : kTwoSteps)
      if (Fault(steps.fault)) FakeEnd(steps.update);
    if (Fault("later-fault")) FakeLaterFaultNow();
    if (Fault("nullwhat-update")) ThrowNullWhat();
    if (Fault("no-memory-update")) throw std::bad_alloc();
    if (Fault("clear-update") && serial_ % 2 == 1) kivQModel_ClearDraws();
    if (Fault("eat-update")) {
      // Touched, so that it is taken for real; never given back.
      static std::vector<std::unique_ptr<char[]>> eaten;
      eaten.reserve(eaten.size() + 1);
      eaten.emplace_back(new char[size_t{4} << 20]);
      std::memset(eaten.back().get(), 1, size_t{4} << 20);
    }
    kivActor::Update();
  }
  void SelectLOD(float distance) override {
    PushIn("selectlod");
    EndIn("selectlod");
    level_ = 0;
    while (level_ + 1 < kMaxLods && lods[level_ + 1] != nullptr &&
           distance >= kLodStep * static_cast<float>(level_ + 1))
      ++level_;
  }
  void SetJoint(int index, const MXVECTOR3* angles) override {
    if (Fault("throw-setjoint")) Throw("no joint today");
    kivActor::SetJoint(index, angles);
  }
  void GetBox(MXVECTOR3& minimum, MXVECTOR3& maximum) override {
    PushIn("getbox");
    if (Fault("throw-getbox")) Throw("no box today");
    kivActor::GetBox(minimum, maximum);
    if (Fault("nan-box")) {
      const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
      minimum = {nan, nan, nan};
      maximum = {inf, 0.0f, 0.0f};
    }
  }
  void RenderActor() override {
    if (Fault("left-matrix")) {
      kivQShader_PushMatrix(&m_mLocal);
      kivQShader_PushMatrix(&m_mLocal);
      kivQShader_PopMatrix();
    }
    if (Fault("open-push")) kivQShader_PushMatrix(nullptr);
    if (Fault("extra-pop")) {
      kivQShader_PushMatrix(&m_mLocal);
      kivQShader_PopMatrix();
      kivQShader_PopMatrix();
    }
    if (Fault("draw-counter")) ++drawings_;
    if (lods[level_] != nullptr) {
      const float s = Fault("scaled") ? m_fScale : 1.0f;
      float world[16] = {s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, m_vPosition.x, m_vPosition.y, m_vPosition.z, 1};
      if (Fault("nan-matrix")) world[5] = std::numeric_limits<float>::quiet_NaN();
      kivQShader_PushMatrix(world);
      for (int i = Fault("draw-many") ? 100 : Fault("draw-flood") ? 5000000 : 1; i > 0; --i)
        kivQModel_Render(lods[level_], nullptr, 1.0f, 0, 0);
      kivQShader_PopMatrix();
      if (Fault("clear-draws") && serial_ % 2 == 1) kivQModel_ClearDraws();
    }
  }

  void* lods[kMaxLods] = {};

 private:
  unsigned char own_[sizeof(MXMATRIX)] = {};
  int level_ = 0;
  int serial_ = 0;         // the class's count of actors before this one
  uint32_t drawings_ = 0;  // draw-counter: RenderActor's calls, part of the state
};

class FaultyClass : public kivActorClass {
 public:
  KIV_DELETING_DESTRUCTOR(FaultyClass)
  FaultyClass() {
    if (Fault("param-clash")) AddParam(KIV_NEW kivParam("towers", PARAM_INT, &towers_));
    RegisterVariables();
  }
  ~FaultyClass() FAKE_THROWING_DESTRUCTOR KIV_DESTRUCTOR_OVERRIDE {
    EndIn("classdestructor");
    if (Fault("throw-classdestructor")) Throw("no class destruction today");
  }
  void PrintParams() override {
    if (Fault("no-memory-params")) throw std::bad_alloc();
    kivActorClass::PrintParams();
  }
  HRESULT Create() override {
    PushIn("create");
    EndIn("create");
    if (Fault("later-fault")) FakeLaterFault();
    for (const TwoSteps& steps : kTwoSteps)
      if (Fault(steps.fault)) FakeEnd(steps.create);
    if (Fault("no-memory-create")) throw std::bad_alloc();
    if (Fault("no-create") || kivActorClass::Create() < 0) return E_FAIL;
    if (Draws()) lodCount_ = CountLods(kModel, kMaxLods);
    return S_OK;
  }
  kivObj* CreateObj() override {
    PushIn("createobj");
    EndIn("createobj");
    if (Fault("no-reason")) return nullptr;
    if (Fault("no-memory")) {
      kivGlobalMem_FailNth(1, false);  // the platform's fault switch: the next request fails
      void* block = kivMem_Alloc(64, __FILE__, __LINE__);
      if (block != nullptr) kivMem_Free(block);
      return nullptr;
    }
    FaultyActor* actor = KIV_NEW FaultyActor(this, made_++);
    if (lodCount_ > 0 && LoadLods(kModel, actor->lods, lodCount_) < 0) {
      kivDelete(actor);
      return nullptr;
    }
    return actor;
  }

 private:
  int32_t towers_ = 7;
  int lodCount_ = 0;
  int made_ = 0;
};

}  // namespace

extern "C" kivActorClass* CreateObjClass(void) { return KIV_NEW FaultyClass(); }
#elif defined(FAKE_ODD_NAMES)
namespace {

// Registered while the module loads, as a plug-in's entry would.
[[maybe_unused]] const bool g_oddVariable =
    kivConsole_GetVar("odd\x1b[2Jvariable", PARAM_STRING, "x\nforged", nullptr) != nullptr;

class OddClass : public kivActorClass {
 public:
  KIV_DELETING_DESTRUCTOR(OddClass)
  OddClass() { AddParam(KIV_NEW kivParam("odd\nforged = 1", PARAM_INT, &value)); }
  void EnumParts(void (*callback)(int, const char*, int, int, void*), void* user) override {
    callback(0, "wheel\nforged part\x1b[2J", 0, -1, user);
  }

 private:
  int32_t value = 7;
};

}  // namespace

extern "C" kivActorClass* CreateObjClass(void) { return KIV_NEW OddClass(); }
#elif defined(FAKE_ORIGIN)
extern "C" int FakeOriginAnswer();

namespace {

// Its actors are the base's; creating the class asks the library beside the module.
class OriginClass : public kivActorClass {
 public:
  KIV_DELETING_DESTRUCTOR(OriginClass)
  HRESULT Create() override { return FakeOriginAnswer() == 42 ? kivActorClass::Create() : E_FAIL; }
  kivObj* CreateObj() override { return KIV_NEW kivActor(this); }
};

}  // namespace

extern "C" kivActorClass* CreateObjClass(void) { return KIV_NEW OriginClass(); }
#elif FAKE_DATA_EXPORT == 2
extern "C" const kivSdkInfo g_exportedFactory __asm__(FAKE_SYMBOL("CreateObjClass")) = kivSdkInfo_Current();
FAKE_EXPORT_DATA("CreateObjClass");
#elif !defined(FAKE_NO_FACTORY)
extern "C" kivActorClass* CreateObjClass(void) { std::abort(); }
#endif
