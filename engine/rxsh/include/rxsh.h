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

// A host's drawing of a plug-in's actor: `draw` runs through kivPluginCall, and the stack
// must be empty after it as before it. A plug-in pops every matrix it pushes, and no more;
// one that did not would move everything drawn after it, or, with a refused push left
// open, have every later push refused, and one that popped more would, in an engine that
// draws under a matrix of its own, take that matrix. Such a draw fails as a kivPluginThrew
// naming `call` and what it did ("an actor's RenderActor left 1 matrix on the world-matrix
// stack", "... popped 1 matrix more than it pushed"), with the stack emptied, so the host
// fails the run in the words it uses for any fault of the plug-in.
template <typename Draw>
void kivQShader_PluginDraw(const char* call, Draw&& draw) {
  kivPluginCall(call, draw);
  const unsigned long open = kivQShader_GetOpenPushes(), extra = kivQShader_GetExtraPops();
  if (open == 0 && extra == 0) return;
  kivQShader_Clear();
  const auto matrices = [](unsigned long n) { return std::to_string(n) + (n == 1 ? " matrix" : " matrices"); };
  if (extra != 0) throw kivPluginThrew{std::string(call) + " popped " + matrices(extra) + " more than it pushed"};
  throw kivPluginThrew{std::string(call) + " left " + matrices(open) + " on the world-matrix stack"};
}
