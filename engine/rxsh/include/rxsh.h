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
// costs the caller the matrix it pushed before. Pops of the empty stack are counted too, so
// that a host can tell a caller that popped more than it pushed.
constexpr int kivQShader_MaxDepth = 64;

// Reference library: the matrix on top of the stack (identity when empty), and the depth.
// @{
const float* kivQShader_GetTopMatrix();
int kivQShader_GetDepth();
// @}
// Reference library: the pushes not yet matched by a pop, the refused ones included (which
// the depth does not count), the pops of the empty stack, and the emptying of the stack,
// which also sets both counts to 0.
// @{
unsigned long kivQShader_GetOpenPushes();
unsigned long kivQShader_GetExtraPops();
void kivQShader_Clear();
// @}

}  // extern "C"
