// Engine shader library: the world-matrix stack, as plug-ins call it.
#pragma once

#include "kivTypes.h"

extern "C" {

// Pushes a copy of the MXMATRIX as the world matrix for the drawing that follows; the
// caller's matrix may be gone by the matching pop.
HRESULT kivQShader_PushMatrix(void* matrix);
// Removes the matrix pushed last. A caller pops once for every push it made, whatever
// the push answered.
HRESULT kivQShader_PopMatrix();

}  // extern "C"
