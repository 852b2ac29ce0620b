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

#include <cstdint>

#include "actActor.h"
#include "kivQModule.h"
#include "kivQObjClass.h"

extern "C" {

// Raised whenever a class of the SDK changes its record or its virtual table.
#define KIV_SDK_VERSION 1u
#define KIV_SDK_MAGIC 0x4B53444Bu  // "KDSK" read as little-endian bytes

// Plain C record, every field 32 bits, so hosts and modules of any compiler agree on it.
struct kivSdkInfo {
  uint32_t magic;            // KIV_SDK_MAGIC
  uint32_t version;          // KIV_SDK_VERSION
  uint32_t pointerSize;      // sizeof(void*)
  uint32_t sizeModuleClass;  // sizeof(kivModuleClass)
  uint32_t sizeObjClass;     // sizeof(kivObjClass)
  uint32_t sizeObj;          // sizeof(kivObj)
  uint32_t sizeActorClass;   // sizeof(kivActorClass)
  uint32_t sizeActor;        // sizeof(kivActor)
};

// The type of the module's exported GetSdkInfo, as a host finds it with dlsym.
typedef const kivSdkInfo* (*kivGetSdkInfoFn)(void);

}  // extern "C"

// The description as the headers a unit is compiled with lay the classes out.
inline kivSdkInfo kivSdkInfo_Current() {
  return {KIV_SDK_MAGIC,
          KIV_SDK_VERSION,
          static_cast<uint32_t>(sizeof(void*)),
          static_cast<uint32_t>(sizeof(kivModuleClass)),
          static_cast<uint32_t>(sizeof(kivObjClass)),
          static_cast<uint32_t>(sizeof(kivObj)),
          static_cast<uint32_t>(sizeof(kivActorClass)),
          static_cast<uint32_t>(sizeof(kivActor))};
}
