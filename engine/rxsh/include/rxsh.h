// Reference shader library: the world-matrix stack. It implements the engine's shader
// calls (kivQShader.h) and adds the calls a host makes.
#pragma once

#include <string>

#include "kivPluginCall.h"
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
// Reference library: the pushes not yet matched by a pop, the refused ones included (which
// the depth does not count), and the emptying of the stack, refused pushes and all.
// @{
unsigned long kivQShader_GetOpenPushes();
void kivQShader_Clear();
// @}

}  // extern "C"

// A host's drawing of a plug-in's actor: `draw` runs through kivPluginCall, and the stack
// must be empty after it as before it. A plug-in pops every matrix it pushes; one that did
// not would move everything drawn after it, or, with a refused push left open, have every
// later push refused. Such a draw fails as a kivPluginThrew naming `call` and what was left
// ("an actor's RenderActor left 1 matrix on the world-matrix stack"), with the stack
// emptied, so the host fails the run in the words it uses for any fault of the plug-in.
template <typename Draw>
void kivQShader_PluginDraw(const char* call, Draw&& draw) {
  kivPluginCall(call, draw);
  const unsigned long open = kivQShader_GetOpenPushes();
  if (open == 0) return;
  kivQShader_Clear();
  throw kivPluginThrew{std::string(call) + " left " + std::to_string(open) + (open == 1 ? " matrix" : " matrices") +
                       " on the world-matrix stack"};
}
