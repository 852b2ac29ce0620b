// actTower.dll and actBeacon.dll as an engine on Windows loads them: what they export and
// import, what their DllMain does, and a tower through a frame against the reference engine.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "actActor.h"
#include "actActorLib.h"
#include "kivModuleLoad.h"
#include "kivSdkInfo.h"
#include "rxKernel.h"
#include "rxMemLeak.h"
#include "rxModel.h"
#include "rxsh.h"

namespace {

// The module's PE headers, as the loader mapped them.
const IMAGE_NT_HEADERS* Headers(HMODULE module) {
  // An HMODULE is the base address where the loader mapped the image; the DOS header there holds
  // e_lfanew, the offset from that base to the NT headers.
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  return reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
}

// Tables in a PE image give relative virtual addresses, offsets from the mapped base, so adding
// one to the module handle gives its address in memory; T only says how to read it.
template <typename T>
T* At(HMODULE module, DWORD rva) {
  return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(module) + rva);
}

// Only names in the export name table are collected, so a function exported by ordinal alone is
// not listed; a module with no export directory (Size 0) gives the empty set.
std::set<std::string> ExportNames(HMODULE module) {
  const IMAGE_DATA_DIRECTORY& dir = Headers(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  std::set<std::string> names;
  if (dir.Size == 0) return names;
  const auto* exports = At<IMAGE_EXPORT_DIRECTORY>(module, dir.VirtualAddress);
  const auto* nameRvas = At<DWORD>(module, exports->AddressOfNames);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) names.insert(At<const char>(module, nameRvas[i]));
  return names;
}

// Calls `visit(name, slot)` for each function `module` imports by name from `dll`, with the
// import address table entry it calls through, until `visit` answers true.
template <class Visit>
void ForEachImport(HMODULE module, const char* dll, Visit visit) {
  const IMAGE_DATA_DIRECTORY& dir = Headers(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  // The import descriptors form an array that ends with a zeroed entry, detected here by its Name
  // of 0.
  for (auto* d = At<IMAGE_IMPORT_DESCRIPTOR>(module, dir.VirtualAddress); d->Name != 0; ++d) {
    // Compared without regard to case, as Windows compares file names: "rxkernel.dll" matches
    // "rxKernel.dll".
    if (_stricmp(At<const char>(module, d->Name), dll) != 0) continue;
    // OriginalFirstThunk still names each function, while FirstThunk is the table the loader
    // filled with addresses; both are advanced together so that names[i] describes slots[i].
    auto* names = At<IMAGE_THUNK_DATA>(module, d->OriginalFirstThunk);
    auto* slots = At<IMAGE_THUNK_DATA>(module, d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An ordinal import has no name to report, but its slot is still stepped past so the two
      // tables stay in step.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const char* name = At<IMAGE_IMPORT_BY_NAME>(module, static_cast<DWORD>(names->u1.AddressOfData))->Name;
      // A true answer ends the whole walk, including any later descriptor for the same DLL.
      if (visit(name, reinterpret_cast<void**>(&slots->u1.Function))) return;
    }
  }
}

// The import address table entry through which `module` calls `function` of `dll`.
void** ImportSlot(HMODULE module, const char* dll, const char* function) {
  // The walk stops at the first slot whose name matches; the result stays nullptr if `function` is
  // not imported by name from `dll`.
  void** found = nullptr;
  ForEachImport(module, dll, [&](const char* name, void** slot) {
    if (std::strcmp(name, function) == 0) found = slot;
    return found != nullptr;
  });
  return found;
}

// The names `module` imports from `dll`.
std::set<std::string> ImportNames(HMODULE module, const char* dll) {
  std::set<std::string> names;
  // The callback answers true only when a name is already in the set, so the walk stops at a
  // repeated name and otherwise collects every import by name.
  ForEachImport(module, dll, [&](const char* name, void**) { return !names.insert(name).second; });
  return names;
}

// DLL names are kept as spelled in the import table, and the set compares them with case, so
// "KERNEL32.dll" matches only that spelling.
std::set<std::string> ImportedDlls(HMODULE module) {
  const IMAGE_DATA_DIRECTORY& dir = Headers(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  std::set<std::string> dlls;
  for (auto* d = At<IMAGE_IMPORT_DESCRIPTOR>(module, dir.VirtualAddress); d->Name != 0; ++d)
    dlls.insert(At<const char>(module, d->Name));
  return dlls;
}

// Whether LOD_range was there before any test loaded the module.
const bool g_registeredBeforeLoad = kivConsole_FindVar("LOD_range") != nullptr;

int g_registrations = 0;
// Has the parameter list the module's import of kivConsole_GetVar is called with, so it can be
// written into that import slot; it only counts calls and returns no variable.
kivVariable* CountingGetVar(const char*, PARAM_TYPE, const char*, int (*)(char*, char*)) {
  ++g_registrations;
  return nullptr;
}

class TowerDll : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // Each test opens its own reference to the plug-in, and its dependent DLLs are mapped along
    // with it.
    module_ = static_cast<HMODULE>(kivModuleLoad_Open(ACTTOWER_MODULE, kivModuleLoad_PluginFlags(), &error));
    ASSERT_NE(module_, nullptr) << error;
    kivActorLib_SetModelDir(ACTTOWER_MODELS);
  }
  void TearDown() override { kivModuleLoad_Close(module_); }
  HMODULE module_ = nullptr;
};

TEST_F(TowerDll, ExportsTheFactoryAndTheSdkRecordUnderTheirPlainNames) {
  EXPECT_EQ(ExportNames(module_), (std::set<std::string>{"CreateObjClass", "GetSdkInfo"}));
  void* info = nullptr;
  std::string error;
  ASSERT_TRUE(kivModuleLoad_Function(module_, "GetSdkInfo", &info, &error)) << error;
  const kivSdkInfo want = kivSdkInfo_Current();
  EXPECT_EQ(std::memcmp(reinterpret_cast<kivGetSdkInfoFn>(info)(), &want, sizeof want), 0);
  const std::set<std::string> imports = ImportedDlls(module_);
  for (const char* dll : {"rxKernel.dll", "rxMemLeak.dll", "rxModel.dll", "rxsh.dll", "actActor.dll"})
    EXPECT_EQ(imports.count(dll), 1u) << dll << " is imported";
}

// What the plug-in and each DLL of the engine it loads import besides the engine's DLLs is what
// docs/windows.md's table "Which DLLs ship beside them" says an engine ships beside them.
TEST_F(TowerDll, TheDllsAnEngineLoadsImportWhatTheDocsTableSays) {
#if defined(_WIN64)
  // The 64-bit and 32-bit builds use different libgcc runtimes, and only the 32-bit rxsh.dll
  // imports the gcc runtime.
  const std::string gcc = "libgcc_s_seh-1.dll";
  const std::set<std::string> rxsh = {"KERNEL32.dll", "msvcrt.dll"};
#else
  const std::string gcc = "libgcc_s_dw2-1.dll";
  const std::set<std::string> rxsh = {"KERNEL32.dll", "msvcrt.dll", gcc};
#endif
  const std::set<std::string> cxx = {"KERNEL32.dll", "msvcrt.dll", gcc, "libstdc++-6.dll"};
  // Each set extends an earlier one: threads is cxx plus libwinpthread, platform is cxx plus
  // SHELL32 and USER32, and math is threads plus ADVAPI32 and the synch API set.
  std::set<std::string> threads = cxx;
  threads.insert("libwinpthread-1.dll");
  std::set<std::string> platform = cxx;
  platform.insert({"SHELL32.dll", "USER32.dll"});
  std::set<std::string> math = threads;
  math.insert({"ADVAPI32.dll", "api-ms-win-core-synch-l1-2-0.dll"});
  // Imports of these DLLs are removed before comparing, so each row lists only what must ship
  // beside the engine.
  const std::set<std::string> engine = {"rxKernel.dll", "rxMemLeak.dll", "rxModel.dll", "rxsh.dll",
                                        "actActor.dll", "kivPlatform.dll", "mxmath.dll"};
  const struct {
    const char* name;
    const std::set<std::string>& imports;
  } table[] = {
      {"actTower.dll", cxx},     {"rxKernel.dll", threads},        {"rxMemLeak.dll", threads},
      {"rxModel.dll", cxx},      {"actActor.dll", cxx},            {"rxsh.dll", rxsh},
      {"kivPlatform.dll", platform}, {"mxmath.dll", math},
  };
  for (const auto& row : table) {
    // GetModuleHandleA loads nothing: it finds only DLLs already mapped as dependencies of the
    // plug-in opened in SetUp.
    const HMODULE module = GetModuleHandleA(row.name);
    ASSERT_NE(module, nullptr) << row.name << " is loaded with the plug-in";
    std::set<std::string> imports;
    for (const std::string& dll : ImportedDlls(module))
      if (engine.count(dll) == 0) imports.insert(dll);
    EXPECT_EQ(imports, row.imports) << row.name;
  }
}

// The loader runs DllMain: process attach registers LOD_range (default 40); threads that
// start and end in the process register nothing.
TEST_F(TowerDll, DllMainRegistersLodRangeAtProcessAttachOnly) {
  // The flag was read during static initialization, before SetUp loaded the DLL, so a true value
  // would mean something else had registered the name.
  EXPECT_FALSE(g_registeredBeforeLoad);
  kivVariable* range = kivConsole_FindVar("LOD_range");
  ASSERT_NE(range, nullptr) << "registered at process attach";
  EXPECT_EQ(range->type, PARAM_FLOAT);
  EXPECT_EQ(range->value, 40.0f);
  // The module's calls to kivConsole_GetVar go through this slot, so pointing it at CountingGetVar
  // routes any registration its DllMain makes to the counter.
  void** slot = ImportSlot(module_, "rxKernel.dll", "kivConsole_GetVar");
  ASSERT_NE(slot, nullptr) << "the module calls the kernel's kivConsole_GetVar through its import table";
  DWORD was;
  // The import table may not be writable once loaded; `was` keeps the old protection so that it
  // can be restored afterwards.
  ASSERT_TRUE(VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &was));
  void* const real = *slot;
  *slot = reinterpret_cast<void*>(&CountingGetVar);
  g_registrations = 0;
  // Starting and ending a thread delivers thread attach and detach to DllMain; the nested thread
  // gives a second pair from a thread that is not the main one.
  std::thread([] {}).join();
  std::thread([] { std::thread([] {}).join(); }).join();
  EXPECT_EQ(g_registrations, 0) << "a thread's attach or detach registered";
  *slot = real;
  VirtualProtect(slot, sizeof *slot, was, &was);
}

TEST_F(TowerDll, DrivesATowerThroughAFrameAndLeaksNothing) {
  kivMemLeakStats before, after;
  // Live block counts are taken around the whole test, so every block the class and actor allocate
  // must be freed by the kivDelete calls.
  kivMemLeak_GetStats(&before);
  void* factory = nullptr;
  std::string error;
  ASSERT_TRUE(kivModuleLoad_Function(module_, "CreateObjClass", &factory, &error)) << error;
  kivActorClass* cls = reinterpret_cast<kivActorClass* (*)()>(factory)();
  ASSERT_NE(cls, nullptr);
  // Setup and then Create must succeed before the class can identify itself or make actors.
  cls->Setup("acttower", "", "tower", nullptr);
  ASSERT_EQ(cls->Create(), S_OK);
  EXPECT_EQ(cls->Identify("ActTower"), 1);
  auto* tower = static_cast<kivActor*>(cls->CreateObj());
  ASSERT_NE(tower, nullptr);
  const MXVECTOR3 position{10, 0, 5}, angles{90, 0, 0}, rotor{45, 0, 0};
  tower->SetPosition(&position);
  tower->SetJoint(0, &angles);
  tower->SetJoint(1, &rotor);
  // Earlier draws are cleared so the count below covers this one render only.
  kivQModel_ClearDraws();
  tower->SelectLOD(10.0f);
  tower->Update();
  tower->RenderActor();
  EXPECT_EQ(kivQShader_GetDepth(), 0);
  // The tower and its rotor are drawn as 2 separate draws.
  ASSERT_EQ(kivQModel_GetDrawCount(), 2u) << "the tower and its rotor";
  // The first draw is the tower's body, whose world matrix must equal the actor's local matrix
  // byte for byte.
  EXPECT_EQ(std::memcmp(kivQModel_GetDraws()[0].world, tower->GetLocalMatrix(), sizeof(MXMATRIX)), 0);
  kivDelete(tower);
  kivDelete(cls);
  // The draw list is emptied before the second count, so only blocks the tower left behind could
  // make `live` differ.
  kivQModel_ClearDraws();
  kivMemLeak_GetStats(&after);
  EXPECT_EQ(after.live, before.live) << "blocks leaked";
}

// Both plug-ins take the actor library's members under the platform compiler's decorated names,
// which an engine of that ABI exports too; actActor.dll serves them under those names.
TEST(PluginDlls, ImportTheActorLibraryUnderThePlatformCompilersNames) {
  for (const char* path : {ACTTOWER_MODULE, ACTBEACON_MODULE}) {
    SCOPED_TRACE(path);
    std::string error;
    void* module = kivModuleLoad_Open(path, kivModuleLoad_PluginFlags(), &error);
    ASSERT_NE(module, nullptr) << error;
    const std::set<std::string> imports = ImportNames(static_cast<HMODULE>(module), "actActor.dll");
    // The constructor's name as the platform compiler decorates it; the pointer size selects
    // between its 32-bit and 64-bit forms.
    EXPECT_TRUE(imports.count("??0kivActor@@" + std::string(sizeof(void*) == 4 ? "QAE@PAVkivObjClass@@@Z"
                                                                                 : "QEAA@PEAVkivObjClass@@@Z")))
        << "the actor's constructor";
    // Every import from actActor.dll must start with '?', which marks a decorated name, so no
    // member is taken under a plain C name.
    for (const std::string& name : imports) EXPECT_EQ(name[0], '?') << name << " is not a decorated name";
    // actActor.dll is already mapped as a dependency of the module just opened.
    const std::set<std::string> served = ExportNames(GetModuleHandleA("actActor.dll"));
    for (const std::string& name : imports) EXPECT_EQ(served.count(name), 1u) << name << " is not exported";
    kivModuleLoad_Close(module);
  }
}

TEST(BeaconDll, ExportsTheFactoryAndTheSdkRecordOnly) {
  std::string error;
  void* module = kivModuleLoad_Open(ACTBEACON_MODULE, kivModuleLoad_PluginFlags(), &error);
  ASSERT_NE(module, nullptr) << error;
  // The beacon exports only the factory and the SDK record, as the tower does.
  EXPECT_EQ(ExportNames(static_cast<HMODULE>(module)), (std::set<std::string>{"CreateObjClass", "GetSdkInfo"}));
  kivModuleLoad_Close(module);
}

}  // namespace
