// A model and shader library that does nothing, linked in place of the reference ones so
// the benchmark measures the plug-in and its math alone: the engine's model and shader
// calls, and of the reference model library's own calls those the actor library (load,
// save) and the benchmark (clearing the frame's draws) make.
#include "kivQModel.h"
#include "kivQShader.h"
#include "rxModel.h"

namespace {
int g_model;  // every handle points here
}

extern "C" {

HRESULT kivQModel_LoadModel(const char*, void** model) {
  *model = &g_model;
  return S_OK;
}
HRESULT kivQModel_SaveModel(void*, const char*) { return S_OK; }
void kivQModel_ClearDraws() {}

HRESULT kivQModel_DestroyModel(void** slot) {
  *slot = nullptr;
  return S_OK;
}
HRESULT kivQModel_AttachModel(void*, const char*, void*) { return S_OK; }
HRESULT kivQModel_GetModelInfo(void*, DWORD* first, DWORD* second) {
  *first = *second = 0;
  return S_OK;
}
HRESULT kivQModel_FindTag(void*, const char*, int* tagIndex) {
  *tagIndex = 0;
  return S_OK;
}
HRESULT kivQModel_SetTagMatrix(void*, int, void*) { return S_OK; }
HRESULT kivQModel_Render(void*, void*, float, unsigned char, int) { return S_OK; }
HRESULT kivQModel_GetInstBoxI(void*, void*, void*) { return S_OK; }

HRESULT kivQShader_PushMatrix(void*) { return S_OK; }
HRESULT kivQShader_PopMatrix() { return S_OK; }

}  // extern "C"
