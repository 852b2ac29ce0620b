// Engine model library: model instances, tags, rendering and boxes, as plug-ins call it.
// A model handle is an opaque pointer to one loaded model instance; plug-ins only store
// handles and pass them back, and a slot of a level that was not loaded holds NULL.
// Plug-ins ignore every status these calls return; what they use is written through the
// output pointers.
#pragma once

#include "kivTypes.h"

extern "C" {

// Attaches the child at the parent's tag of that name, so that rendering the parent also
// draws the child there, placed by that tag's matrix.
HRESULT kivQModel_AttachModel(void* parent, const char* tagName, void* child);
// Releases the instance whose handle is stored in *slot. Callers do not rely on the slot
// being cleared.
HRESULT kivQModel_DestroyModel(void** slot);
// Writes two counts that describe the model (both, at every call).
HRESULT kivQModel_GetModelInfo(void* model, DWORD* first, DWORD* second);
// Writes the index of the model's tag of that name.
HRESULT kivQModel_FindTag(void* model, const char* tagName, int* tagIndex);
// Sets the MXMATRIX that places whatever is attached at the tag.
HRESULT kivQModel_SetTagMatrix(void* model, int tagIndex, void* matrix);
// Draws the model, and what is attached to it, under the world matrix on top of the
// shader library's stack.
HRESULT kivQModel_Render(void* model, void* context, float alpha, unsigned char flags, int skin);
// Writes two opposite corners (MXVECTOR3) of the instance's box in model coordinates.
HRESULT kivQModel_GetInstBoxI(void* model, void* minimum, void* maximum);

}  // extern "C"
