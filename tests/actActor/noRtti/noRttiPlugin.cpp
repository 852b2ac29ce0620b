// A plug-in compiled without run-time type information (-fno-rtti), as many engines build
// their modules: an actor class and an actor of its own, each with its deleting destructor,
// made with KIV_NEW and deleted with kivDelete, with every public header of the SDK included.
// That it compiles and links as a plug-in is the test.
#include "actActor.h"
#include "actActorLib.h"
#include "kivActorState.h"
#include "kivConsole.h"
#include "kivMem.h"
#include "kivMemLeak.h"
#include "kivPluginCall.h"
#include "kivQModel.h"
#include "kivQModule.h"
#include "kivQObjClass.h"
#include "kivQShader.h"
#include "kivSdkInfo.h"
#include "kivTypes.h"

#if defined(__cpp_rtti)
#error "this plug-in is to be compiled with -fno-rtti"
#endif

namespace {

class NoRttiActor : public kivActor {
 public:
  using kivActor::kivActor;
  ~NoRttiActor() KIV_DESTRUCTOR_OVERRIDE {}
  KIV_DELETING_DESTRUCTOR(NoRttiActor)
};

class NoRttiClass : public kivActorClass {
 public:
  ~NoRttiClass() KIV_DESTRUCTOR_OVERRIDE {}
  KIV_DELETING_DESTRUCTOR(NoRttiClass)
  kivObj* CreateObj() override { return KIV_NEW NoRttiActor(this); }
};
KIV_ASSERT_NO_TAIL_PADDING(NoRttiClass);

const kivSdkInfo g_sdkInfo = kivSdkInfo_Current();

}  // namespace

extern "C" BOOL KIV_WINAPI DllMain(HINSTANCE /*instance*/, DWORD /*reason*/, void* /*reserved*/) { return TRUE; }

extern "C" kivActorClass* CreateObjClass(void) { return KIV_NEW NoRttiClass(); }

extern "C" const kivSdkInfo* GetSdkInfo(void) { return &g_sdkInfo; }
