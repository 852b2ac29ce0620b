// The description of the SDK a plug-in module was built with, which it exports as
// GetSdkInfo beside CreateObjClass.
//
// The engine calls a plug-in's classes through their virtual tables and reads their
// records at fixed offsets, so a module built against another layout of the SDK's classes
// would crash in a shifted slot. A host reads this description with dlsym("GetSdkInfo")
// before it calls CreateObjClass and refuses a module whose description differs from its
// own. It describes the SDK only: what a plug-in adds in its own classes is its own
// business, so any kind of actor passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "actActor.h"
#include "actTowerVersion.h"
#include "kivQModule.h"
#include "kivQObjClass.h"

extern "C" {

#define KIV_SDK_MAGIC 0x4B53444Bu  // "KDSK" read as little-endian bytes

// The C++ ABI the virtual tables follow (kivSdkInfo::abi).
#define KIV_ABI_ITANIUM 1u  // Linux: a virtual destructor takes two slots
#define KIV_ABI_MSVC 2u     // Windows: the platform compiler's; the deleting destructor in one slot (kivMem.h)
#if defined(_WIN32)
#define KIV_ABI KIV_ABI_MSVC
#else
#define KIV_ABI KIV_ABI_ITANIUM  // the ABI of the tables this unit is compiled with
#endif

// Plain C record, every field 32 bits, so hosts and modules of any compiler agree on it.
// The magic word and the version come first in every version of the record: a host reads
// the rest only from a module of its own version.
struct kivSdkInfo {
  uint32_t magic;            // KIV_SDK_MAGIC
  uint32_t version;          // KIV_SDK_VERSION (actTowerVersion.h): 1 in actTower 1.x, 2 since 2.0.0
  uint32_t pointerSize;      // sizeof(void*)
  uint32_t sizeModuleClass;  // sizeof(kivModuleClass)
  uint32_t sizeObjClass;     // sizeof(kivObjClass)
  uint32_t sizeObj;          // sizeof(kivObj)
  uint32_t sizeActorClass;   // sizeof(kivActorClass)
  uint32_t sizeActor;        // sizeof(kivActor)
  // Since version 2: the C++ ABI of the tables (KIV_ABI_ITANIUM, KIV_ABI_MSVC) and the
  // slots of each class's virtual table, its base's included.
  uint32_t abi;
  uint32_t slotsParam;        // kivParam
  uint32_t slotsModuleClass;  // kivModuleClass
  uint32_t slotsObjClass;     // kivObjClass
  uint32_t slotsObj;          // kivObj
  uint32_t slotsActorClass;   // kivActorClass
  uint32_t slotsActor;        // kivActor
  uint32_t slotsEventCnt;     // kivEventCnt
};

// The type of the module's exported GetSdkInfo, as a host finds it with dlsym.
typedef const kivSdkInfo* (*kivGetSdkInfoFn)(void);

// What a plug-in module exports for the engine to find with dlsym (GetProcAddress). Declared
// exported here, so that a module compiled with hidden symbols by default (-fvisibility=hidden,
// CMake's CXX_VISIBILITY_PRESET hidden) still exports its definitions of them; a DLL exports
// these alone, under their plain names. Windows' loader calls the library entry itself, which
// a DLL does not export.
#if defined(_WIN32)
#define KIV_PLUGIN_EXPORT __declspec(dllexport)
#define KIV_PLUGIN_ENTRY  // the library entry: not exported, the system's loader calls it
#else
#define KIV_PLUGIN_EXPORT __attribute__((visibility("default")))
#define KIV_PLUGIN_ENTRY KIV_PLUGIN_EXPORT  // the library entry: exported, the module's constructor runs it
#endif
// The SDK description the module was built with (kivSdkInfo_Current()).
KIV_PLUGIN_EXPORT const kivSdkInfo* GetSdkInfo(void);
// A new object of the module's actor class, or null.
KIV_PLUGIN_EXPORT kivActorClass* CreateObjClass(void);
// The module's library entry: 1 (process attach) at load, 0 (process detach) at unload, and
// on Windows 2 and 3 as threads start and end.
KIV_PLUGIN_ENTRY BOOL KIV_WINAPI DllMain(HINSTANCE instance, DWORD reason, void* reserved);

}  // extern "C"

// Runs the module's library entry `entry` (a function of the plug-in taking the reason) with
// reason 1 when the module is loaded and 0 when it is unloaded, as Windows' loader runs
// DllMain; there the loader does, and this adds nothing. The plug-in calls its own entry
// here, not the exported DllMain, which another module of the process may define as well.
#if defined(_WIN32)
#define KIV_PLUGIN_LOAD_HOOKS(entry)
#else
#define KIV_PLUGIN_LOAD_HOOKS(entry)                                      \
  __attribute__((constructor)) static void kivPlugin_OnLoad() { entry(1); } \
  __attribute__((destructor)) static void kivPlugin_OnUnload() { entry(0); }
#endif

// The virtual-table slot, counted from 0, of the virtual member function `function`, as
// the compiler lays the table out; -1 for a function that is not virtual. Both compilers
// of this project represent a pointer to a member function as the Itanium C++ ABI does,
// on Windows too: for a virtual one, 1 + the slot's byte offset; in the ABI's ARM variant
// (aarch64), whose code addresses may be odd, the byte offset itself, with the virtual
// mark in the adjustment's lowest bit.
template <class F>
long kivSlotOf(F function) {
  struct {
    uintptr_t pointer;
    ptrdiff_t adjust;
  } representation;
  static_assert(sizeof function == sizeof representation);
  std::memcpy(&representation, &function, sizeof representation);
#if defined(__aarch64__) || defined(__arm__)
  if ((representation.adjust & 1) == 0) return -1;
  return static_cast<long>(representation.pointer / sizeof(void*));
#else
  if ((representation.pointer & 1) == 0) return -1;
  return static_cast<long>((representation.pointer - 1) / sizeof(void*));
#endif
}

// The description as the headers a unit is compiled with lay the classes out: a class's
// slot count is the slot of its last operation + 1.
inline kivSdkInfo kivSdkInfo_Current() {
  const auto slots = [](long last) { return static_cast<uint32_t>(last + 1); };
  return {KIV_SDK_MAGIC,
          KIV_SDK_VERSION,
          static_cast<uint32_t>(sizeof(void*)),
          static_cast<uint32_t>(sizeof(kivModuleClass)),
          static_cast<uint32_t>(sizeof(kivObjClass)),
          static_cast<uint32_t>(sizeof(kivObj)),
          static_cast<uint32_t>(sizeof(kivActorClass)),
          static_cast<uint32_t>(sizeof(kivActor)),
          KIV_ABI,
          static_cast<uint32_t>(kivDestructorSlots),
          slots(kivSlotOf(&kivModuleClass::backup_file)),
          slots(kivSlotOf(&kivObjClass::SetClassID)),
          slots(kivSlotOf(&kivObj::GetDataSize_2)),
          slots(kivSlotOf(&kivActorClass::ReloadEvents)),
          slots(kivSlotOf(&kivActor::GetSoundType)),
          slots(kivSlotOf(&kivEventCnt::SetEvents))};
}

// The name of a C++ ABI of the tables (kivSdkInfo::abi): "Itanium", "MSVC", or its number.
inline std::string kivSdkInfo_AbiName(uint32_t abi) {
  return abi == KIV_ABI_ITANIUM ? "Itanium" : abi == KIV_ABI_MSVC ? "MSVC" : "number " + std::to_string(abi);
}

// "speaks the <module's> C++ ABI, this host the <host's> one": a module whose tables
// another ABI lays out, which a host would call a slot off, is refused by that name.
inline std::string kivSdkInfo_AbiDifference(const kivSdkInfo& module, const kivSdkInfo& host) {
  return "speaks the " + kivSdkInfo_AbiName(module.abi) + " C++ ABI, this host the " + kivSdkInfo_AbiName(host.abi) +
         " one";
}

// Why a module that describes itself as `module` cannot be used by a host described as
// `host`: the first difference, in words ("sizeof(kivActor) is 96 in the module, 104 in
// this host"; "it speaks the Itanium C++ ABI, this host the MSVC one"), or an empty text
// when the two match and the module may be used. A null `module` (a GetSdkInfo that
// answered nothing) never matches.
inline std::string kivSdkInfo_Mismatch(const kivSdkInfo* module, const kivSdkInfo& host = kivSdkInfo_Current()) {
  if (module == nullptr) return "its SDK description is null";
  if (module->magic != host.magic) return "its SDK description is not one (wrong magic word)";
  const auto differs = [&](const char* name, uint32_t kivSdkInfo::*field) {
    return std::string(name) + " is " + std::to_string(module->*field) + " in the module, " +
           std::to_string(host.*field) + " in this host";
  };
  // A record of another version may be shorter: nothing past the version is read from it.
  if (module->version != host.version) return differs("the SDK version", &kivSdkInfo::version);
  if (module->abi != host.abi) return "it " + kivSdkInfo_AbiDifference(*module, host);
  const struct {
    const char* name;
    uint32_t kivSdkInfo::*field;
  } fields[] = {
      {"the pointer size", &kivSdkInfo::pointerSize},
      {"sizeof(kivModuleClass)", &kivSdkInfo::sizeModuleClass},
      {"sizeof(kivObjClass)", &kivSdkInfo::sizeObjClass},
      {"sizeof(kivObj)", &kivSdkInfo::sizeObj},
      {"sizeof(kivActorClass)", &kivSdkInfo::sizeActorClass},
      {"sizeof(kivActor)", &kivSdkInfo::sizeActor},
      {"the slot count of kivParam", &kivSdkInfo::slotsParam},
      {"the slot count of kivModuleClass", &kivSdkInfo::slotsModuleClass},
      {"the slot count of kivObjClass", &kivSdkInfo::slotsObjClass},
      {"the slot count of kivObj", &kivSdkInfo::slotsObj},
      {"the slot count of kivActorClass", &kivSdkInfo::slotsActorClass},
      {"the slot count of kivActor", &kivSdkInfo::slotsActor},
      {"the slot count of kivEventCnt", &kivSdkInfo::slotsEventCnt},
  };
  for (const auto& f : fields) {
    if (module->*f.field != host.*f.field) return differs(f.name, f.field);
  }
  return {};
}

// Why a host refuses a module whose GetSdkInfo answered `module`, as the rest of a sentence
// that begins with the module ("the plug-in 'x' " + refusal): it answered no record, or not
// one, or one of another SDK layout (kivSdkInfo_Mismatch's words). Empty when the module
// may be used.
inline std::string kivSdkInfo_Refusal(const kivSdkInfo* module, const kivSdkInfo& host = kivSdkInfo_Current()) {
  if (module == nullptr) return "returned no SDK record (its GetSdkInfo answered null)";
  if (module->magic != host.magic) return "returned no SDK record (its GetSdkInfo answered one without the magic word)";
  if (module->version == host.version && module->abi != host.abi) return kivSdkInfo_AbiDifference(*module, host);
  const std::string mismatch = kivSdkInfo_Mismatch(module, host);
  return mismatch.empty() ? mismatch : "was built against another SDK layout: " + mismatch;
}
