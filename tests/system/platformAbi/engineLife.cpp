// An engine of the platform compiler's C++ ABI, of our own: it loads a plug-in DLL and
// drives its class object and its actors through a whole life by slot number, as
// engineAbi.h numbers the slots, with the project's engine DLLs beside it.
//
//   platformAbiEngine.exe tower|beacon PLUGIN.dll MODEL_FOLDER
//
// It stops at the first result that is not the one the slot list gives, naming the class,
// the slot, what was expected and what came (after one wrong slot nothing later can be
// trusted), and reports a crash with the call it happened in. Status 0: every slot as
// numbered, the draw list as expected, and the tracker's report says no leak.
#include "engineAbi.h"
#include "engineSystem.h"

namespace {

// --- The engine libraries' C functions, found by name ----------------------------------

struct EngineLibraries {
  void (*SetSink)(void (*sink)(void*, int, const char*), void* context);
  unsigned long long (*GetUrgentCount)();
  void (*GetStats)(kivMemLeakStats* out);
  int (*FindBlock)(const void* block, const char** file, int* line);
  int (*TrackerAlloc)(void* block, const char* file, int line);
  int (*TrackerFree)(void* block);
  void (*Report)();
  void* (*GlobalAlloc)(size_t bytes);
  void (*GlobalFree)(void* block);
  void (*SetModelDir)(const char* dir);
  size_t (*GetDrawCount)();
  const kivQModelDraw* (*GetDraws)();
  void (*ClearDraws)();
};
EngineLibraries g_engine;
const char* g_pluginName = "";

[[noreturn]] void Fail(const char* format, ...) {
  static char why[2048];
  va_list args;
  va_start(args, format);
  FormatV(why, sizeof why, format, args);
  va_end(args);
  Failure(why);
}

void* Find(HMODULE library, const char* libraryName, const char* name) {
  void* function = GetProcAddress(library, name);
  if (function == nullptr) Fail("%s exports no function %s (error %lu)", libraryName, name, GetLastError());
  return function;
}

template <typename Function>
void FindInto(Function& slot, HMODULE library, const char* libraryName, const char* name) {
  slot = reinterpret_cast<Function>(Find(library, libraryName, name));
}

HMODULE Load(const char* name) {
  const StackMark stack;
  At("loading %s", name);
  HMODULE library = LoadLibraryA(name);
  if (library == nullptr) Fail("it cannot be loaded (error %lu)", GetLastError());
  return library;
}

void LoadEngineLibraries() {
  const HMODULE kernel = Load("rxKernel.dll");
  FindInto(g_engine.SetSink, kernel, "rxKernel.dll", "kivConsole_SetSink");
  FindInto(g_engine.GetUrgentCount, kernel, "rxKernel.dll", "kivConsole_GetUrgentCount");
  const HMODULE tracker = Load("rxMemLeak.dll");
  FindInto(g_engine.GetStats, tracker, "rxMemLeak.dll", "kivMemLeak_GetStats");
  FindInto(g_engine.FindBlock, tracker, "rxMemLeak.dll", "kivMemLeak_FindBlock");
  FindInto(g_engine.TrackerAlloc, tracker, "rxMemLeak.dll", "kivMemLeak_Alloc");
  FindInto(g_engine.TrackerFree, tracker, "rxMemLeak.dll", "kivMemLeak_Free");
  FindInto(g_engine.Report, tracker, "rxMemLeak.dll", "kivMemLeak_Report");
  const HMODULE platform = Load("kivPlatform.dll");
  FindInto(g_engine.GlobalAlloc, platform, "kivPlatform.dll", "kivGlobalMem_Alloc");
  FindInto(g_engine.GlobalFree, platform, "kivPlatform.dll", "kivGlobalMem_Free");
  const HMODULE actors = Load("actActor.dll");
  FindInto(g_engine.SetModelDir, actors, "actActor.dll", "kivActorLib_SetModelDir");
  const HMODULE models = Load("rxModel.dll");
  FindInto(g_engine.GetDrawCount, models, "rxModel.dll", "kivQModel_GetDrawCount");
  FindInto(g_engine.GetDraws, models, "rxModel.dll", "kivQModel_GetDraws");
  FindInto(g_engine.ClearDraws, models, "rxModel.dll", "kivQModel_ClearDraws");
}

// --- The console, as the kernel hands it to the engine ---------------------------------

char g_console[65536];
size_t g_consoleLength = 0;

// Console messages begin with their line break.
void ConsoleSink(void*, int, const char* text) {
  Print("%s", text);
  const size_t length = strlen(text);
  if (g_consoleLength + length >= sizeof g_console) return;
  for (size_t i = 0; i <= length; ++i) g_console[g_consoleLength + i] = text[i];
  g_consoleLength += length;
}

void ExpectConsoleSince(size_t mark, const char* part) {
  if (strstr(g_console + mark, part) == nullptr)
    Fail("expected the console to say \"%s\", it said \"%s\"", part, g_console + mark);
}

// --- Checks ----------------------------------------------------------------------------

void ExpectInt(long came, long expected) {
  if (came != expected) Fail("expected %ld, came %ld", expected, came);
}

void ExpectStatus(long came, long expected) {
  if (came != expected) Fail("expected the status 0x%08lx, came 0x%08lx", expected, came);
}

void ExpectPointer(const void* came, const void* expected) {
  if (came != expected) Fail("expected the pointer %p, came %p", expected, came);
}

void ExpectNotNull(const void* came, const char* what) {
  if (came == nullptr) Fail("expected %s, came null", what);
}

void ExpectText(const char* came, const char* expected) {
  if (!ReadableText(came)) Fail("expected the text \"%s\", came %p, which is no readable text", expected, came);
  if (strcmp(came, expected) != 0) Fail("expected the text \"%s\", came the text \"%s\"", expected, came);
}

// Exact: the slots store and return the floats they are given.
void ExpectFloat(float came, float expected) {
  if (!(came == expected)) Fail("expected the float %g, came %g", static_cast<double>(expected), static_cast<double>(came));
}

bool Near(float a, float b) { return a - b <= 1e-3f && b - a <= 1e-3f; }

void ExpectVector(const MXVECTOR3& came, const MXVECTOR3& expected) {
  if (!Near(came.x, expected.x) || !Near(came.y, expected.y) || !Near(came.z, expected.z))
    Fail("expected (%g, %g, %g), came (%g, %g, %g)", static_cast<double>(expected.x), static_cast<double>(expected.y),
         static_cast<double>(expected.z), static_cast<double>(came.x), static_cast<double>(came.y),
         static_cast<double>(came.z));
}

void ExpectBytes(const void* came, const void* expected, size_t size, const char* what) {
  if (memcmp(came, expected, size) != 0) Fail("%s: the %lu bytes differ", what, static_cast<unsigned long>(size));
}

void Passed(const char* what) { Print("\nplatformAbi: %s: %s: as numbered\n", g_pluginName, what); }

bool Live(const void* block) { return g_engine.FindBlock(block, nullptr, nullptr) != 0; }

// --- What each plug-in answers ---------------------------------------------------------

struct PartCall {
  int index;
  const char* name;
  int first, second;
};
struct ParamEntry {
  const char* name;
  int32_t type;
  float value;  // of the int or float it points to
};
struct LodCase {
  float distance;
  int level;
};

struct Plugin {
  const char* key;          // the program's first argument
  const char* className;    // the name Setup gives the class object
  const char* ownName;      // what Identify answers besides "actor", in capitals
  PartCall parts[2];
  int partCount;
  const char* sounds[1];
  int soundCount;
  ParamEntry params[2];     // in the order Create sorts them: by name
  int paramCount;
  uint32_t ownDataSize;     // the bytes the instance's data block holds before the actor's
  LodCase lods[6];
  int lodCount;
  int drawsPerRender;       // the model, and what is attached to it
  // The instance's own record: its current level, the model drawn at a level (draw 0: the
  // actor's own model, draw 1: the one attached to it), the start of its own data.
  int (*currentLOD)(kivActor* actor);
  void* (*model)(kivActor* actor, int level, int draw);
  const void* (*ownData)(kivActor* actor);
  // The matrix joint 1 turns, which Update rebuilds; null when joint 1 turns nothing.
  const MXMATRIX* (*jointMatrix)(kivActor* actor);
};

const Plugin kPlugins[] = {
    {"tower",
     "actTower",
     "ACTTOWER",
     {{0, "Tower", 0, -1}, {1, "Rotor", 1, -1}},
     2,
     {"laser_fire.wav"},
     1,
     {},
     0,
     64,
     // LOD_range (40 by default) is the distance each level covers.
     {{0.0f, 0}, {39.5f, 0}, {40.5f, 1}, {79.5f, 1}, {80.5f, 2}, {1000.0f, 2}},
     6,
     2,
     [](kivActor* a) { return static_cast<int>(static_cast<kivActTower*>(a)->currentLOD); },
     [](kivActor* a, int level, int draw) {
       kivActTower* tower = static_cast<kivActTower*>(a);
       return draw == 0 ? tower->towerLods[level] : tower->rotorLods[level];
     },
     [](kivActor* a) -> const void* { return &static_cast<kivActTower*>(a)->rotorMatrix; },
     [](kivActor* a) -> const MXMATRIX* { return &static_cast<kivActTower*>(a)->rotorMatrix; }},
    {"beacon",
     "actBeacon",
     "ACTBEACON",
     {{0, "Beacon", 0, -1}},
     1,
     {},
     0,
     {{"blink_frames", kParamInt, 30.0f}, {"switch_distance", kParamFloat, 120.0f}},
     2,
     4,
     // switch_distance (120) parts the near level from the far one; a negative distance is near.
     {{0.0f, 0}, {119.5f, 0}, {120.0f, 1}, {1000.0f, 1}, {-5.0f, 0}},
     5,
     1,
     [](kivActor* a) { return static_cast<int>(static_cast<kivActBeacon*>(a)->currentLOD); },
     [](kivActor* a, int level, int) { return static_cast<kivActBeacon*>(a)->lods[level]; },
     [](kivActor* a) -> const void* { return &static_cast<kivActBeacon*>(a)->frames; },
     nullptr},
};

// --- Callbacks -------------------------------------------------------------------------

// What a callback has been called with so far: the calls, for the plug-in's expected list.
struct CallsSeen {
  const Plugin* plugin;
  int calls;
};

void OnPart(int index, char* name, int first, int second, void* user) {
  CallsSeen* seen = static_cast<CallsSeen*>(user);
  const int call = seen->calls++;
  if (call >= seen->plugin->partCount) Fail("expected %d parts, came a part more (%d)", seen->plugin->partCount, index);
  const PartCall& expected = seen->plugin->parts[call];
  if (index != expected.index || !ReadableText(name) || strcmp(name, expected.name) != 0 || first != expected.first ||
      second != expected.second)
    Fail("part %d: expected (%d, \"%s\", %d, %d), came (%d, %s, %d, %d)", call, expected.index, expected.name,
         expected.first, expected.second, index, ReadableText(name) ? name : "no readable text", first, second);
}

void OnSound(char* name, void* user) {
  CallsSeen* seen = static_cast<CallsSeen*>(user);
  const int call = seen->calls++;
  if (call >= seen->plugin->soundCount) Fail("expected %d sounds, came a sound more", seen->plugin->soundCount);
  ExpectText(name, seen->plugin->sounds[call]);
}

void OnAnim(int, char*, void* user) { ++*static_cast<int*>(user); }

// --- The life --------------------------------------------------------------------------

typedef const kivSdkInfo* (*GetSdkInfoFunction)();
typedef kivActorClass* (*CreateObjClassFunction)();

// The SDK description: what the module says of its tables. A host would refuse a module whose
// description differs; the engine reports each difference and drives the slots anyway, which
// show where the tables differ. False when anything differed.
bool CheckSdkInfo(GetSdkInfoFunction getSdkInfo) {
  const StackMark stack;
  At("GetSdkInfo()");
  const kivSdkInfo* info = getSdkInfo();
  ExpectNotNull(info, "the SDK description");
  if (info->magic != kSdkMagic) Fail("expected the magic word 0x%08lx, came 0x%08lx", static_cast<unsigned long>(kSdkMagic),
                                     static_cast<unsigned long>(info->magic));
  // Each field, and the version of the record that brought it: an older record ends before it.
  struct Field {
    const char* name;
    uint32_t kivSdkInfo::*field;
    uint32_t expected;
    uint32_t since;
  };
  const Field fields[] = {
      {"version", &kivSdkInfo::version, kSdkVersion, 1},
      {"pointerSize", &kivSdkInfo::pointerSize, sizeof(void*), 1},
      {"sizeModuleClass", &kivSdkInfo::sizeModuleClass, sizeof(kivModuleClass), 1},
      {"sizeObjClass", &kivSdkInfo::sizeObjClass, sizeof(kivObjClass), 1},
      {"sizeObj", &kivSdkInfo::sizeObj, sizeof(kivObj), 1},
      {"sizeActorClass", &kivSdkInfo::sizeActorClass, sizeof(kivActorClass), 1},
      {"sizeActor", &kivSdkInfo::sizeActor, sizeof(kivActor), 1},
      {"abi", &kivSdkInfo::abi, kAbiPlatform, 2},
      {"slotsParam", &kivSdkInfo::slotsParam, kSlotsParam, 2},
      {"slotsModuleClass", &kivSdkInfo::slotsModuleClass, kSlotsModuleClass, 2},
      {"slotsObjClass", &kivSdkInfo::slotsObjClass, kSlotsObjClass, 2},
      {"slotsObj", &kivSdkInfo::slotsObj, kSlotsObj, 2},
      {"slotsActorClass", &kivSdkInfo::slotsActorClass, kSlotsActorClass, 2},
      {"slotsActor", &kivSdkInfo::slotsActor, kSlotsActor, 2},
      {"slotsEventCnt", &kivSdkInfo::slotsEventCnt, kSlotsEventCnt, 2},
  };
  bool same = true;
  for (const Field& f : fields) {
    if (info->version < f.since || info->*f.field == f.expected) continue;
    At("GetSdkInfo(): %s", f.name);
    static char why[128];
    Format(why, sizeof why, "expected %lu, came %lu", static_cast<unsigned long>(f.expected),
           static_cast<unsigned long>(info->*f.field));
    ReportFailure(why);
    same = false;
  }
  return same;
}

// The module slots: names, texts, links, IDs and the reference count of a fresh class.
void ModuleSlots(const Plugin& plugin, kivActorClass* cls) {
  const StackMark stack;
  At("kivModuleClass slot 12 Setup(\"%s\", ...)", plugin.className);
  cls->Setup(plugin.className, "platformAbi.settings", "the engine's module text", nullptr);
  At("kivModuleClass slot 13 GetName()");
  ExpectText(cls->GetName(), plugin.className);
  ExpectText(cls->name, plugin.className);
  At("kivModuleClass slot 4 GetModule()");
  ExpectText(cls->GetModule(), "the engine's module text");
  ExpectText(cls->moduleText, "the engine's module text");
  At("the module record's settings file");
  ExpectText(cls->file, "platformAbi.settings");
  At("kivModuleClass slot 3 SetModule(\"another text\")");
  cls->SetModule("another text");
  At("kivModuleClass slot 4 GetModule() after SetModule");
  ExpectText(cls->GetModule(), "another text");
  At("kivModuleClass slot 14 GetNext()");
  ExpectPointer(cls->GetNext(), nullptr);
  At("kivModuleClass slot 15 SetNext(the class)");
  cls->SetNext(cls);
  At("kivModuleClass slot 14 GetNext() after SetNext");
  ExpectPointer(cls->GetNext(), cls);
  cls->SetNext(nullptr);
  At("kivModuleClass slot 7 GetRefCount() of a class without actors");
  ExpectInt(cls->GetRefCount(), 0);
  ExpectInt(cls->refCount, 0);
  At("kivObjClass slot 28 SetClassID(0x1234)");
  cls->SetClassID(0x1234);
  At("kivObjClass slot 27 GetClassID()");
  ExpectInt(static_cast<long>(cls->GetClassID()), 0x1234);
  ExpectInt(static_cast<long>(cls->id), 0x1234);
  At("kivObjClass slot 28 SetClassID(0), which leaves the ID");
  cls->SetClassID(0);
  At("kivObjClass slot 27 GetClassID() after SetClassID(0)");
  ExpectInt(static_cast<long>(cls->GetClassID()), 0x1234);

  char lower[32];
  Format(lower, sizeof lower, "%s", plugin.ownName);
  for (char* c = lower; *c != '\0'; ++c)
    if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
  const struct {
    const char* text;
    int answer;
  } identify[] = {{"actor", 1}, {"ACTOR", 1}, {plugin.ownName, 1}, {lower, 1}, {"tower_rotor", 0}, {"", 0},
                  {"actors", 0}, {nullptr, 0}};
  for (const auto& c : identify) {
    At("kivObjClass slot 21 Identify(%s%s%s)", c.text != nullptr ? "\"" : "", c.text != nullptr ? c.text : "null",
       c.text != nullptr ? "\"" : "");
    ExpectInt(cls->Identify(c.text) != 0 ? 1 : 0, c.answer);
  }
}

// The parameter listing, by index and by name, after Create sorted it.
void ParamSlots(const Plugin& plugin, kivActorClass* cls) {
  const StackMark stack;
  for (int i = 0; i < plugin.paramCount; ++i) {
    const ParamEntry& expected = plugin.params[i];
    At("kivModuleClass slot 9 GetParam(%d)", i);
    kivParam* param = cls->GetParam(i);
    ExpectNotNull(param, "a parameter");
    ExpectText(param->name, expected.name);
    At("kivModuleClass slot 9 GetParam(%d): the type of \"%s\"", i, expected.name);
    ExpectInt(param->type, expected.type);
    ExpectNotNull(param->value, "the parameter's value");
    At("kivModuleClass slot 9 GetParam(%d): the value of \"%s\"", i, expected.name);
    ExpectFloat(expected.type == kParamInt ? static_cast<float>(*static_cast<const int32_t*>(param->value))
                                           : *static_cast<const float*>(param->value),
                expected.value);
    At("kivModuleClass slot 8 GetParam(\"%s\")", expected.name);
    ExpectPointer(cls->GetParam(expected.name), param);
  }
  At("kivModuleClass slot 9 GetParam(%d), past the last", plugin.paramCount);
  ExpectPointer(cls->GetParam(plugin.paramCount), nullptr);
  At("kivModuleClass slot 9 GetParam(-1)");
  ExpectPointer(cls->GetParam(-1), nullptr);
  At("kivModuleClass slot 8 GetParam(\"no_such_parameter\")");
  ExpectPointer(cls->GetParam("no_such_parameter"), nullptr);
  At("kivModuleClass slot 10 PrintParams()");
  const size_t mark = g_consoleLength;
  cls->PrintParams();
  for (int i = 0; i < plugin.paramCount; ++i) ExpectConsoleSince(mark, plugin.params[i].name);
}

// Flags 3: an array of parameters laid out as the platform compiler's new[] lays one out
// (the count in the word before the first element) in a block of the tracked allocation, as
// the class's own new[] would take it, each element a copy of the plug-in's parameter
// `model` with its table. The deleting destructor must destroy the three and give back the
// whole block, from its count on, not the first element's address.
void ArrayDelete(kivParam* model) {
  const StackMark stack;
  constexpr size_t count = 3;
  const size_t bytes = sizeof(size_t) + count * sizeof(kivParam);
  unsigned char* block = static_cast<unsigned char*>(g_engine.GlobalAlloc(bytes));
  ExpectNotNull(block, "a block for the array");
  g_engine.TrackerAlloc(block, __FILE__, __LINE__);
  *reinterpret_cast<size_t*>(block) = count;
  kivParam* elements = reinterpret_cast<kivParam*>(block + sizeof(size_t));
  for (size_t i = 0; i < count; ++i) memcpy(static_cast<void*>(&elements[i]), static_cast<const void*>(model), sizeof *model);
  kivMemLeakStats before{};
  g_engine.GetStats(&before);
  // What it returns for an array is not checked: the platform compiler's delete[] ignores it.
  At("kivParam slot 0 deleting destructor, flags 3, of an array of %lu", static_cast<unsigned long>(count));
  kivSlot0(elements)(elements, kDeleteFree | kDeleteArray);
  kivMemLeakStats after{};
  g_engine.GetStats(&after);
  if (Live(block) || after.unknownFrees != before.unknownFrees)
    Fail("expected the whole block (%p, the count's word) given back, came %s", static_cast<void*>(block),
         after.unknownFrees != before.unknownFrees ? "a release of a block the tracker does not know"
                                                   : "the block still live");
}

// The class slots of the actor class that answer without an actor.
void ActorClassSlots(const Plugin& plugin, kivActorClass* cls) {
  const StackMark stack;
  At("kivActorClass slot 37 GetPivotHeight()");
  ExpectFloat(cls->GetPivotHeight(), 0.0f);
  At("kivActorClass slot 30 Check(\"text\")");
  ExpectInt(cls->Check(const_cast<char*>("text")), 0);
  At("kivActorClass slot 31 Resample(22050, \"text\")");
  ExpectInt(cls->Resample(22050, const_cast<char*>("text")), 0);
  At("kivActorClass slot 32 Optimize(\"text\")");
  ExpectInt(cls->Optimize(const_cast<char*>("text")), 0);
  At("kivActorClass slot 33 EnumParts(callback, user)");
  CallsSeen parts{&plugin, 0};
  cls->EnumParts(OnPart, &parts);
  ExpectInt(parts.calls, plugin.partCount);
  At("kivActorClass slot 35 EnumSounds(callback, user)");
  CallsSeen sounds{&plugin, 0};
  cls->EnumSounds(OnSound, &sounds);
  ExpectInt(sounds.calls, plugin.soundCount);
  At("the actor class record's sound count and list");
  ExpectInt(cls->soundCount, plugin.soundCount);
  for (int i = 0; i < plugin.soundCount; ++i) ExpectText(cls->sounds[i], plugin.sounds[i]);
  At("kivActorClass slot 39 GetHeadLOD(0): the record's head model");
  ExpectPointer(cls->GetHeadLOD(0), cls->headLOD);
  // No callback: nothing to report to, and nothing to crash on.
  At("kivActorClass slot 33 EnumParts(null, null)");
  cls->EnumParts(nullptr, nullptr);
  At("kivActorClass slot 35 EnumSounds(null, null)");
  cls->EnumSounds(nullptr, nullptr);
  At("kivActorClass slot 34 EnumAnims(0, callback, user)");
  int anims = 0;
  cls->EnumAnims(0, OnAnim, &anims);
  ExpectInt(anims, 0);
  MXVECTOR3 where{1.0f, 2.0f, 3.0f};
  for (int i = 0; i < plugin.soundCount; ++i) {
    At("kivActorClass slot 29 PlaySound(%d, position)", i);
    const size_t mark = g_consoleLength;
    cls->PlaySound(i, &where);
    ExpectConsoleSince(mark, plugin.sounds[i]);
  }
}

// The slots of a new actor that set and answer plain values.
void ActorValueSlots(const Plugin& plugin, kivActorClass* cls, kivActor* actor) {
  const StackMark stack;
  At("kivObj slot 2 GetClass()");
  ExpectPointer(actor->GetClass(), cls);
  At("kivActor slot 10 ActorClass()");
  ExpectPointer(actor->ActorClass(), cls);
  At("kivObj slot 1 GetName()");
  ExpectText(actor->GetName(), plugin.className);
  At("kivActor slot 11 GetNumSkins()");
  ExpectInt(actor->GetNumSkins(), 1);
  At("kivActor slot 50 GetSoundType(\"laser_fire.wav\")");
  ExpectInt(actor->GetSoundType(const_cast<char*>("laser_fire.wav")), -1);
  At("kivActor slot 35 GetBodyFrame(0)");
  ExpectFloat(actor->GetBodyFrame(0), 0.0f);
  At("kivActor slot 38 Clone()");
  ExpectPointer(actor->Clone(), nullptr);
  At("kivActor slot 45 GetTagMatrix(0, \"tag_rotor\", matrix)");
  MXMATRIX untouched;
  for (int i = 0; i < 16; ++i) untouched.m[i / 4][i % 4] = 7.0f;
  const MXMATRIX before = untouched;
  ExpectInt(actor->GetTagMatrix(0, const_cast<char*>("tag_rotor"), &untouched), 0);
  ExpectBytes(&untouched, &before, sizeof before, "the matrix it must not write");
  At("kivActor slot 12 SetSkin(0)");
  actor->SetSkin(0);
  At("kivActor slot 13 GetSkin()");
  ExpectInt(actor->GetSkin(), 0);
  At("kivActor slot 9 SetTimer(42)");
  actor->SetTimer(42);
  ExpectInt(actor->timer, 42);
  At("kivActor slot 16 SetColor(0x80ff4020)");
  actor->SetColor(0x80ff4020ul);
  At("kivActor slot 17 GetColor()");
  ExpectStatus(static_cast<long>(actor->GetColor()), static_cast<long>(0x80ff4020ul));
  ExpectStatus(static_cast<long>(actor->colour), static_cast<long>(0x80ff4020ul));
  At("kivActor slot 15 GetSize() of a new actor");
  ExpectFloat(actor->GetSize(), 1.0f);
  At("kivActor slot 14 SetSize(2.5)");
  actor->SetSize(2.5f);
  At("kivActor slot 15 GetSize() after SetSize(2.5)");
  ExpectFloat(actor->GetSize(), 2.5f);
  ExpectFloat(actor->scale, 2.5f);
  actor->SetSize(1.0f);
  At("kivActor slot 28 GetNumJoints()");
  if (actor->GetNumJoints() < 2) Fail("expected at least 2 joints, came %d", actor->GetNumJoints());
}

// Position, joints and the matrix rebuild; then the box, which follows the position.
void MatrixSlots(const Plugin& plugin, kivActor* actor) {
  const StackMark stack;
  MXVECTOR3 position{10.0f, 0.0f, 20.0f};
  At("kivActor slot 29 SetPosition((10, 0, 20))");
  actor->SetPosition(&position);
  ExpectVector(actor->position, position);
  if (actor->matrixDirty == 0) Fail("expected the matrix-dirty flag set, came 0");
  At("kivActor slot 30 GetPosition()");
  MXVECTOR3 back{};
  actor->GetPosition(&back);
  ExpectVector(back, position);
  // The first angle is the yaw: a quarter turn about y.
  MXVECTOR3 angles{90.0f, 0.0f, 0.0f};
  At("kivActor slot 32 SetJoint(1, (90, 0, 0))");
  actor->SetJoint(1, &angles);
  At("kivActor slot 31 GetJoint(1)");
  MXVECTOR3 anglesBack{};
  actor->GetJoint(1, &anglesBack);
  ExpectVector(anglesBack, angles);
  At("the actor record's joint table, entry 1");
  ExpectVector(actor->joints[1], angles);
  At("kivActor slot 33 Update(), the matrix rebuild");
  actor->Update();
  ExpectInt(actor->matrixDirty, 0);
  ExpectVector(MXVECTOR3{actor->local.m[3][0], actor->local.m[3][1], actor->local.m[3][2]}, position);
  if (plugin.jointMatrix != nullptr) {
    // y stays, x turns away from itself.
    const MXMATRIX& turned = *plugin.jointMatrix(actor);
    if (!Near(turned.m[1][1], 1.0f) || !Near(turned.m[0][0], 0.0f))
      Fail("expected joint 1's quarter turn about y in the matrix it turns, came m[0][0] %g and m[1][1] %g",
           static_cast<double>(turned.m[0][0]), static_cast<double>(turned.m[1][1]));
  }
  At("kivActor slot 49 GetLocalMatrix()");
  ExpectPointer(actor->GetLocalMatrix(), &actor->local);

  MXVECTOR3 min1{}, max1{}, min2{}, max2{};
  At("kivActor slot 46 GetBox(min, max)");
  actor->GetBox(min1, max1);
  if (!(min1.x <= max1.x && min1.y <= max1.y && min1.z <= max1.z))
    Fail("expected min <= max, came (%g, %g, %g) and (%g, %g, %g)", static_cast<double>(min1.x),
         static_cast<double>(min1.y), static_cast<double>(min1.z), static_cast<double>(max1.x),
         static_cast<double>(max1.y), static_cast<double>(max1.z));
  if (!(min1.x < max1.x)) Fail("expected a box with a width, came none");
  MXVECTOR3 moved{-30.0f, 5.0f, 7.0f};
  actor->SetPosition(&moved);
  actor->Update();
  At("kivActor slot 46 GetBox(min, max) of the moved actor");
  actor->GetBox(min2, max2);
  const MXVECTOR3 step{moved.x - position.x, moved.y - position.y, moved.z - position.z};
  ExpectVector(MXVECTOR3{min2.x - min1.x, min2.y - min1.y, min2.z - min1.z}, step);
  ExpectVector(MXVECTOR3{max2.x - max1.x, max2.y - max1.y, max2.z - max1.z}, step);
}

// The level for each distance, and what RenderActor puts on the draw list at that level.
void LodAndRenderSlots(const Plugin& plugin, kivActor* actor) {
  const StackMark stack;
  for (int i = 0; i < plugin.lodCount; ++i) {
    const LodCase& c = plugin.lods[i];
    At("kivActor slot 18 SelectLOD(%g)", static_cast<double>(c.distance));
    actor->SelectLOD(c.distance);
    ExpectInt(plugin.currentLOD(actor), c.level);
    g_engine.ClearDraws();
    At("kivActor slot 34 RenderActor() at level %d", c.level);
    actor->RenderActor();
    ExpectInt(static_cast<long>(g_engine.GetDrawCount()), plugin.drawsPerRender);
    const kivQModelDraw* draws = g_engine.GetDraws();
    for (int d = 0; d < plugin.drawsPerRender; ++d) {
      At("kivActor slot 34 RenderActor() at level %d: draw %d", c.level, d);
      ExpectPointer(draws[d].model, plugin.model(actor, c.level, d));
      ExpectInt(draws[d].skin, actor->skin);
    }
    At("kivActor slot 34 RenderActor() at level %d: the world matrix", c.level);
    for (int e = 0; e < 16; ++e)
      if (!Near(draws[0].world[e], actor->local.m[e / 4][e % 4]))
        Fail("expected the local matrix, element %d is %g, came %g", e, static_cast<double>(actor->local.m[e / 4][e % 4]),
             static_cast<double>(draws[0].world[e]));
  }
  g_engine.ClearDraws();
}

// The actor library's members called by name, not by slot: the engine links them under the
// decorated names its own declarations give them (actActor.dll's exports, CMakeLists.txt),
// so a name the DLL lacks fails the engine's link, naming it.
void ImportedMembers(kivActor* actor) {
  const StackMark stack;
  MXVECTOR3 position{4.0f, 5.0f, 6.0f};
  At("kivActor::SetPosition((4, 5, 6)), imported from actActor.dll");
  actor->kivActor::SetPosition(&position);
  ExpectVector(actor->position, position);
  MXVECTOR3 angles{30.0f, 0.0f, 0.0f};
  At("kivActor::SetJoint(0, (30, 0, 0)), imported from actActor.dll");
  actor->kivActor::SetJoint(0, &angles);
  ExpectVector(actor->joints[0], angles);
  // An empty container of the engine's own: no name and no file, so nothing changes in it.
  void* storage[8] = {};
  kivEventCnt* events = reinterpret_cast<kivEventCnt*>(storage);
  At("kivEventCnt::Save(null), imported from actActor.dll");
  ExpectInt(events->kivEventCnt::Save(nullptr), 0);
  At("kivEventCnt::Load(null), imported from actActor.dll");
  ExpectInt(events->kivEventCnt::Load(nullptr), 0);
  At("kivEventCnt::SetEvents(0, \"\"), imported from actActor.dll");
  events->kivEventCnt::SetEvents(0.0f, const_cast<char*>(""));
  for (void* word : storage) ExpectPointer(word, nullptr);
}

unsigned char g_block[1024];
unsigned char g_copy[1024];
constexpr unsigned char kGuard = 0xA5;

// The state block: its size, what SaveData writes, and LoadData into a second actor.
void DataSlots(const Plugin& plugin, kivActorClass* cls, kivActor* actor, kivActor* second) {
  const StackMark stack;
  At("kivObj slot 5 GetDataSize()");
  const uint32_t size = actor->GetDataSize();
  if (size <= plugin.ownDataSize || size + 16 > sizeof g_block)
    Fail("expected more than %lu bytes (its own before the actor's), came %lu", static_cast<unsigned long>(plugin.ownDataSize),
         static_cast<unsigned long>(size));
  for (unsigned char& b : g_block) b = kGuard;
  At("kivObj slot 4 SaveData(&cursor)");
  unsigned char* cursor = g_block;
  actor->SaveData(&cursor);
  ExpectInt(static_cast<long>(cursor - g_block), static_cast<long>(size));
  for (uint32_t i = size; i < size + 16; ++i)
    if (g_block[i] != kGuard) Fail("it wrote past the %lu bytes of GetDataSize", static_cast<unsigned long>(size));
  ExpectBytes(g_block, plugin.ownData(actor), plugin.ownDataSize, "the block's start and the instance's own state");

  At("kivObj slot 3 LoadData(&cursor) into a second actor");
  cursor = g_block;
  second->LoadData(&cursor);
  ExpectInt(static_cast<long>(cursor - g_block), static_cast<long>(size));
  MXVECTOR3 position{}, expected{};
  actor->GetPosition(&expected);
  second->GetPosition(&position);
  ExpectVector(position, expected);
  At("kivObj slot 4 SaveData(&cursor) of the second actor");
  cursor = g_copy;
  second->SaveData(&cursor);
  ExpectInt(static_cast<long>(cursor - g_copy), static_cast<long>(size));
  ExpectBytes(g_copy, g_block, size, "the block saved again after LoadData and the one loaded");
  At("kivObj slot 2 GetClass() of the second actor");
  ExpectPointer(second->GetClass(), cls);
}

// A class object whose Create finds no models: it fails with E_FAIL and says why; then the
// deleting destructor with flags 1, called as the table entry, returns the object and frees it.
void FailingCreate(const Plugin& plugin, CreateObjClassFunction createObjClass, const char* modelDir) {
  const StackMark stack;
  static char missing[1024];
  Format(missing, sizeof missing, "%s/no-models-here", modelDir);
  g_engine.SetModelDir(missing);
  At("CreateObjClass() for a class without models");
  kivActorClass* cls = createObjClass();
  ExpectNotNull(cls, "a class object");
  cls->Setup(plugin.className, "platformAbi.settings", "", nullptr);
  const unsigned long long urgent = g_engine.GetUrgentCount();
  At("kivModuleClass slot 11 Create() without models");
  ExpectStatus(cls->Create(), static_cast<long>(0x80004005ul));
  if (g_engine.GetUrgentCount() == urgent) Fail("expected a message on the urgent console, came none");
  g_engine.SetModelDir(modelDir);
  At("kivModuleClass slot 0 deleting destructor, flags 1, of a class object");
  ExpectPointer(kivSlot0(cls)(cls, kDeleteFree), cls);
  if (Live(cls)) Fail("expected the class object's block given back, it is still live");
}

int Life(const Plugin& plugin, const char* pluginPath, const char* modelDir) {
  const StackMark stack;
  LoadEngineLibraries();
  g_engine.SetSink(ConsoleSink, nullptr);
  g_engine.SetModelDir(modelDir);
  kivMemLeakStats start{};
  g_engine.GetStats(&start);

  const HMODULE library = Load(pluginPath);
  GetSdkInfoFunction getSdkInfo = nullptr;
  CreateObjClassFunction createObjClass = nullptr;
  FindInto(getSdkInfo, library, g_pluginName, "GetSdkInfo");
  FindInto(createObjClass, library, g_pluginName, "CreateObjClass");
  const bool describedAsNumbered = CheckSdkInfo(getSdkInfo);
  if (describedAsNumbered) Passed("the SDK description");

  At("CreateObjClass()");
  kivActorClass* cls = createObjClass();
  ExpectNotNull(cls, "a class object");
  if (!Live(cls)) Fail("expected the class object in a tracked block, came %p, which the tracker does not know", cls);
  ModuleSlots(plugin, cls);
  Passed("the module's names, texts, links, class ID and Identify");
  At("kivModuleClass slot 11 Create()");
  ExpectStatus(cls->Create(), 0);
  ParamSlots(plugin, cls);
  Passed("the parameter listing");
  if (plugin.paramCount > 0) {
    ArrayDelete(cls->GetParam(0));
    Passed("the parameter's deleting destructor with flags 3");
  } else {
    Print("\nplatformAbi: %s: flags 3 not driven: the class has no parameter to make an array of, and nothing the "
          "DLLs export makes an object of another engine class\n",
          g_pluginName);
  }
  ActorClassSlots(plugin, cls);
  Passed("the actor class's parts, sounds and constant answers");

  At("kivObjClass slot 20 CreateObj()");
  kivActor* actor = static_cast<kivActor*>(cls->CreateObj());
  ExpectNotNull(actor, "an actor");
  ExpectPointer(actor->objClass, cls);
  At("kivModuleClass slot 7 GetRefCount() with one actor");
  ExpectInt(cls->GetRefCount(), 1);
  ActorValueSlots(plugin, cls, actor);
  Passed("the actor's plain values and constant answers");
  MatrixSlots(plugin, actor);
  Passed("the position, the joints, the matrix rebuild and the box");
  LodAndRenderSlots(plugin, actor);
  Passed("the levels of detail and the draw list");

  At("kivObjClass slot 20 CreateObj(), a second actor");
  kivActor* second = static_cast<kivActor*>(cls->CreateObj());
  ExpectNotNull(second, "an actor");
  At("kivModuleClass slot 7 GetRefCount() with two actors");
  ExpectInt(cls->GetRefCount(), 2);
  At("kivModuleClass slot 5 AddRef()");
  cls->AddRef();
  ExpectInt(cls->GetRefCount(), 3);
  At("kivModuleClass slot 6 Release()");
  cls->Release();
  ExpectInt(cls->GetRefCount(), 2);
  DataSlots(plugin, cls, actor, second);
  Passed("the state block's round trip");
  ImportedMembers(actor);
  Passed("the actor library's members under the engine's names");

  // Flags 0: the object is destroyed (its class reference given back) and its block left to
  // the caller, which gives it back through the tracked release itself.
  At("kivObj slot 0 deleting destructor, flags 0");
  ExpectPointer(kivSlot0(second)(second, 0), second);
  if (!Live(second)) Fail("expected the block kept with flags 0, it was given back");
  ExpectInt(cls->GetRefCount(), 1);
  g_engine.TrackerFree(second);
  g_engine.GlobalFree(second);
  // Flags 1, as the compiler's own delete expression calls it.
  At("kivObj slot 0 deleting destructor, flags 1 (delete)");
  delete actor;
  if (Live(actor)) Fail("expected the actor's block given back, it is still live");
  ExpectInt(cls->GetRefCount(), 0);

  Passed("the actor's deleting destructor with flags 0 and 1");
  FailingCreate(plugin, createObjClass, modelDir);
  At("kivModuleClass slot 0 deleting destructor, flags 1 (delete), of the class object");
  delete cls;
  if (Live(cls)) Fail("expected the class object's block given back, it is still live");

  At("unloading %s", g_pluginName);
  if (FreeLibrary(library) == 0) Fail("FreeLibrary failed (error %lu)", GetLastError());
  At("the tracker's report");
  kivMemLeakStats end{};
  g_engine.GetStats(&end);
  if (end.live != start.live || end.unknownFrees != start.unknownFrees)
    Fail("expected %lu live blocks and %lu unknown releases as before the plug-in, came %lu and %lu",
         static_cast<unsigned long>(start.live), static_cast<unsigned long>(start.unknownFrees),
         static_cast<unsigned long>(end.live), static_cast<unsigned long>(end.unknownFrees));
  const size_t mark = g_consoleLength;
  g_engine.Report();
  ExpectConsoleSince(mark, "kivMemLeak: no leaks");
  if (!describedAsNumbered) {
    At("the end");
    Fail("every slot as numbered, but the SDK description differs (above)");
  }
  Print("\nplatformAbi: %s: every slot as numbered, the draw list as expected, no leak\n", g_pluginName);
  return 0;
}

}  // namespace

extern "C" int mainCRTStartup() {
  ReportCrashes();
  const Plugin* plugin = nullptr;
  for (const Plugin& p : kPlugins)
    if (strcmp(Argument(0), p.key) == 0) plugin = &p;
  if (ArgumentCount() != 3 || plugin == nullptr) {
    Print("usage: platformAbiEngine.exe tower|beacon PLUGIN.dll MODEL_FOLDER\n");
    ExitProcess(2);
  }
  g_pluginName = Argument(1);
  for (const char* c = g_pluginName; *c != '\0'; ++c)
    if (*c == '/' || *c == '\\') g_pluginName = c + 1;
  SetSubject(g_pluginName);
  ExitProcess(static_cast<unsigned>(Life(*plugin, Argument(1), Argument(2))));
}
