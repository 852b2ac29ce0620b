// The SDK description that the tower plug-in exports beside CreateObjClass.
//
// The engine calls a plug-in's classes through their virtual tables and reads their
// records at fixed offsets, so a module built against another layout of the shared
// classes would crash in a shifted slot. A host reads this description with
// dlsym("GetSdkInfo") before it calls CreateObjClass and refuses a module whose
// description differs from its own.
#pragma once

#include <cstdint>

extern "C" {

// Raised whenever a shared class changes its record or its virtual table.
#define KIV_SDK_VERSION 1u
#define KIV_SDK_MAGIC 0x4B53444Bu  // "KDSK" read as little-endian bytes: marks the record

// kivSdkInfo_Current() in actTower.h fills it from the headers a unit is compiled with.
// Plain C record, every field 32 bits, so hosts and modules of any compiler agree on it.
struct kivSdkInfo {
  uint32_t magic;              // KIV_SDK_MAGIC
  uint32_t version;            // KIV_SDK_VERSION
  uint32_t pointerSize;        // sizeof(void*)
  uint32_t sizeModuleClass;    // sizeof(kivModuleClass)
  uint32_t sizeObjClass;       // sizeof(kivObjClass)
  uint32_t sizeObj;            // sizeof(kivObj)
  uint32_t sizeActorClass;     // sizeof(kivActorClass)
  uint32_t sizeActor;          // sizeof(kivActor)
  uint32_t sizeActTowerClass;  // sizeof(kivActTowerClass)
  uint32_t sizeActTower;       // sizeof(kivActTower)
};

// The type of the module's exported GetSdkInfo, as a host finds it with dlsym.
typedef const kivSdkInfo* (*kivGetSdkInfoFn)(void);

}  // extern "C"
