// Uses the installed headers and libraries the way an engine module would.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "actActor.h"
#include "actTowerSdk.h"
#include "kivQObjClass.h"
#include "mxmath.h"
#include "rxKernel.h"
#include "rxMemLeak.h"
#include "rxModel.h"
#include "rxsh.h"

namespace {

std::string console;
void Capture(void*, int, const char* text) { console += text; }

int failures = 0;
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "client check failed: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main() {
  kivConsole_SetSink(&Capture, nullptr);

  kivVariable* range = kivConsole_GetVar("LOD_range", PARAM_FLOAT, "40.0f", nullptr);
  Check(range != nullptr && range->value == 40.0f, "console variable");

  int32_t count = 12;
  kivObjClass* cls = KIV_NEW kivObjClass;
  Check(cls != nullptr, "class object");
  if (cls != nullptr) {
    cls->Setup("client", "", "", nullptr);
    cls->AddParam(KIV_NEW kivParam("count", PARAM_INT, &count));
    cls->Create();
    cls->PrintParams();
    kivObj* object = cls->CreateObj();
    Check(object != nullptr && std::strcmp(object->GetName(), "client") == 0, "object");
    kivDelete(object);
    kivDelete(cls);
  }
  Check(console == "\n 1: count = 12\n  Creating object: 'client'", "console output");

  // The SDK description, by the header name a plug-in has always used.
  const kivSdkInfo sdk = kivSdkInfo_Current();
  Check(sdk.magic == KIV_SDK_MAGIC && sdk.sizeActor == sizeof(kivActor), "SDK description");
  Check(std::strcmp(kivActorLib_GetModelDir(), ".") == 0, "actor library folders");

  kivMemLeakStats stats;
  kivMemLeak_GetStats(&stats);
  Check(stats.live == 0 && stats.allocs == 4 && stats.frees == 4, "tracker");

  // The actor, model and shader libraries, with an installed model.
  {
    kivActorClass actorClass;
    kivObj* actor = actorClass.CreateObj();
    Check(actor != nullptr && actor->GetDataSize() == kivActor_DataSize, "actor");
    kivDelete(actor);
    float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1};
    Check(kivQShader_PushMatrix(moved) == S_OK && kivQShader_GetTopMatrix()[12] == 3.0f &&
              kivQShader_PopMatrix() == S_OK,
          "matrix stack");
    void* model = nullptr;
    int tag = -1;
    Check(kivQModel_LoadModel(ACTTOWER_MODELS "/tower.gltf", &model) == S_OK &&
              kivQModel_FindTag(model, "tag_rotor", &tag) == S_OK,
          "installed model");
    kivQModel_DestroyModel(&model);
  }

  // The math library: an operation called by name in C++ is its inline form, which calls
  // the table's routine; the exported entry serves C, dlsym and addresses.
  {
    MXMATRIX moved, scaled, both;
    Check(MXMatrixTranslation(&moved, 1, 2, 3) == &moved && moved.m[3][2] == 3.0f, "math inline form");
    using Scaling = MXMATRIX* (*)(MXMATRIX*, float, float, float);
    const auto exported = reinterpret_cast<Scaling>(dlsym(RTLD_DEFAULT, "MXMatrixScaling"));
    Check(exported != nullptr && exported == &MXMatrixScaling && exported(&scaled, 2, 2, 2) == &scaled,
          "math exported entry");
    Check((MXMatrixMultiply)(&both, &moved, &scaled) == &both && both.m[3][2] == 6.0f && both.m[0][0] == 2.0f,
          "math product");
  }

  kivConsole_SetSink(nullptr, nullptr);
  std::printf("client: %s\n", failures == 0 ? "ok" : "FAILED");
  return failures == 0 ? 0 : 1;
}
