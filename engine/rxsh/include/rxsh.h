// Reference shader library: the world-matrix stack. It implements the engine's shader
// calls (kivQShader.h) and adds the calls a host makes.
#pragma once

#include "kivQShader.h"
#include "kivTypes.h"

extern "C" {

// The stack holds at most kivQShader_MaxDepth matrices; a push beyond that, a push of NULL
// and a pop of an empty stack fail (E_FAIL) and leave the stack as it was. Callers pop once
// for every push, whatever the push answered, so the library counts the pushes it refused,
// and the pops that match them (the next ones) pass without effect: a refused push never
// costs the caller the matrix it pushed before.
constexpr int kivQShader_MaxDepth = 64;

// Reference library: the matrix on top of the stack (identity when empty), and the depth.
// @{
const float* kivQShader_GetTopMatrix();
int kivQShader_GetDepth();
// @}

}  // extern "C"
