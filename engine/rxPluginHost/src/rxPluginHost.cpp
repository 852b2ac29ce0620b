#include "rxPluginHost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "kivForever.h"
#include "kivProcess.h"
#include "rxKernel.h"
#include "rxMemLeak.h"
#include "rxsh.h"

namespace {

std::string& PluginPath() { return kivForever<std::string, struct PluginPathTag>(); }
std::string& Program() { return kivForever<std::string, struct ProgramTag>(); }

// Whether a change to the host's signals was told in this run: once is enough.
bool& SignalsTold() {
  static bool told = false;
  return told;
}

// Puts back the host's signal mask and its signals' dispositions where a call into the
// plug-in changed them (a blocked SIGTERM would leave the host deaf to it for the rest of the
// run), telling the first change on standard error.
void RestoreSignals() {
  char changed[512];
  kivProcess_RestoreSignals(changed, sizeof changed);
  if (changed[0] == '\0' || SignalsTold()) return;
  SignalsTold() = true;
  std::fflush(stdout);
  std::fprintf(stderr,
               "%s: warning: the host's signals were changed during the run (%s), by the plug-in '%s' or a library "
               "it called; put back as they were\n",
               Program().c_str(), changed, PluginPath().c_str());
}

// The clears of the draw list the host has seen: its own, and those it failed a call for.
unsigned long long& ClearsSeen() {
  static unsigned long long seen = 0;
  return seen;
}

// Where the reason for a call that made nothing is: a failure on the urgent console since
// `urgent` (its count before the call), or none at all.
std::string ReasonSince(unsigned long long urgent) {
  return kivConsole_GetUrgentCount() != urgent ? "the engine's reason is above" : "the plug-in gave no reason";
}

std::string Matrices(unsigned long n) { return std::to_string(n) + (n == 1 ? " matrix" : " matrices"); }

bool Finite(const float* values, size_t count) {
  return std::all_of(values, values + count, [](float v) { return std::isfinite(v); });
}

// The corners of the model's box placed by the row-vector matrix `world`, all finite.
bool PlacedBoxFinite(void* model, const float* world) {
  float lo[3] = {}, hi[3] = {};
  kivQModel_GetInstBoxI(model, lo, hi);
  for (int corner = 0; corner < 8; ++corner) {
    const float p[3] = {corner & 1 ? hi[0] : lo[0], corner & 2 ? hi[1] : lo[1], corner & 4 ? hi[2] : lo[2]};
    for (int column = 0; column < 4; ++column) {
      // In double, as a renderer's sums may come out in any order: each term and the sum
      // must fit a float.
      double sum = world[12 + column];
      for (int row = 0; row < 3; ++row) {
        const double term = static_cast<double>(p[row]) * world[4 * row + column];
        if (!std::isfinite(static_cast<float>(term))) return false;
        sum += term;
      }
      if (!std::isfinite(static_cast<float>(sum))) return false;
    }
  }
  return true;
}

}  // namespace

void kivPluginHost_Begin(const char* program, const std::string& path) {
  // Shown as every message shows a path (kivSettings_Visible): a module's file name may hold
  // any byte, a line break or an escape sequence too.
  PluginPath() = kivSettings_Visible(path);
  kivPluginCall_NameOnTerminate(program, PluginPath().c_str());
  kivPluginCall_WatchExit(program, PluginPath());
  Program() = program;
  SignalsTold() = false;
  kivProcess_KeepSignals();
  kivPluginCall_SetCheck(kivPluginHost_CheckCall);
  kivQShader_Clear();
  ClearsSeen() = kivQModel_GetClearCount();
}

void kivPluginHost_End() { kivPluginCall_EndWatch(); }

std::string kivPluginHost_Failure(const kivPluginThrew& threw) {
  const std::string plugin = PluginPath().empty() ? "the plug-in" : "the plug-in '" + PluginPath() + "'";
  return plugin + " failed: " + threw.message;
}

std::string kivPluginHost_CheckCall() {
  const unsigned long open = kivQShader_GetOpenPushes(), extra = kivQShader_GetExtraPops();
  const bool cleared = kivQModel_GetClearCount() != ClearsSeen();
  // Put right, so the next call is judged on its own.
  ClearsSeen() = kivQModel_GetClearCount();
  if (open != 0 || extra != 0) kivQShader_Clear();
  if (extra != 0) return "popped " + Matrices(extra) + " more than it pushed";
  if (open != 0) return "left " + Matrices(open) + " on the world-matrix stack";
  if (cleared) return "cleared the host's draw list, which is no plug-in's to clear";
  return {};
}

void kivPluginHost_ClearDraws(bool giveBackMemory) {
  RestoreSignals();
  if (giveBackMemory) kivQModel_ReleaseDraws();
  else kivQModel_ClearDraws();
  ClearsSeen() = kivQModel_GetClearCount();
}

kivActorClass* kivPluginHost_CreateObjClass(kivActorClass* (*factory)()) {
  kivActorClass* made = nullptr;
  try {
    kivPluginCall("CreateObjClass", [&] { made = factory(); });
  } catch (const kivPluginThrew&) {
    // Made, then found at fault (the stack it left): the host owns it, and deletes it.
    if (made != nullptr) kivPluginHost_Delete(made);
    throw;
  }
  return made;
}

kivObj* kivPluginHost_CreateObj(kivObjClass& objectClass, std::string* reason) {
  kivMemLeakStats before{}, after{};
  kivMemLeak_GetStats(&before);
  const unsigned long long urgent = kivConsole_GetUrgentCount();
  kivObj* made = nullptr;
  try {
    kivPluginCall("the class's CreateObj", [&] { made = objectClass.CreateObj(); });
  } catch (const kivPluginThrew&) {
    if (made != nullptr) kivPluginCall_Destroy("an actor's destructor", [made] { kivDelete(made); });
    throw;
  }
  if (made != nullptr) return made;
  kivMemLeak_GetStats(&after);
  if (after.failures != before.failures) throw std::bad_alloc();
  if (reason != nullptr) *reason = ReasonSince(urgent);
  return nullptr;
}

std::string kivPluginHost_Create(kivActorClass& actorClass, const std::string& name, const std::string& modelDir) {
  const unsigned long long urgent = kivConsole_GetUrgentCount();
  const HRESULT created = kivPluginCall("the class's Create", [&] { return actorClass.Create(); });
  // Once a run, before any actor is made and updated: a change to the host's signals made
  // there is put right before the first frame's call could suffer it.
  RestoreSignals();
  if (created >= 0) return {};
  return "the class '" + name + "' could not be created: its Create failed with the model folder '" + modelDir + "' (" +
         ReasonSince(urgent) + ")";
}

void kivPluginHost_Delete(kivActor* actor) {
  kivPluginCall_Destroy("an actor's destructor", [actor] { kivDelete(actor); });
}

void kivPluginHost_Delete(kivActorClass* actorClass) {
  kivPluginCall_Destroy("the class's destructor", [actorClass] { kivDelete(actorClass); });
}

size_t kivPluginHost_Draw(kivActor& actor) {
  const size_t before = kivQModel_GetDrawCount();
  size_t noMemory = 0, pastLimit = 0, noMemoryAfter = 0, pastLimitAfter = 0;
  kivQModel_GetLostDraws(&noMemory, &pastLimit);
  kivPluginCall("an actor's RenderActor", [&] { actor.RenderActor(); });
  // A frame that lost draws would be drawn, and shown, without them.
  kivQModel_GetLostDraws(&noMemoryAfter, &pastLimitAfter);
  if (noMemoryAfter != noMemory) throw std::bad_alloc();
  if (pastLimitAfter != pastLimit)
    throw kivPluginThrew{"an actor's RenderActor drew past the " + std::to_string(kivQModel_MaxDraws) +
                         " draws a frame's draw list holds"};
  // The list is the host's: fewer entries than before the call means the plug-in took some
  // off, and a count below `before` has no draws of the actor's to check.
  if (kivQModel_GetDrawCount() < before)
    throw kivPluginThrew{"an actor's RenderActor cleared the host's draw list, which is no plug-in's to clear"};
  const size_t added = kivQModel_GetDrawCount() - before;
  const kivQModelDraw* draws = kivQModel_GetDraws() + before;
  for (size_t i = 0; i < added; ++i)
    if (!Finite(draws[i].world, 16))
      throw kivPluginThrew{"an actor's RenderActor drew with a matrix that is not a finite number"};
  return added;
}

void kivPluginHost_GetBox(kivActor& actor, MXVECTOR3& lo, MXVECTOR3& hi) {
  MXVECTOR3 a{}, b{};
  kivPluginCall("an actor's GetBox", [&] { actor.GetBox(a, b); });
  const float values[6] = {a.x, a.y, a.z, b.x, b.y, b.z};
  if (!Finite(values, 6)) throw kivPluginThrew{"an actor's GetBox gave a box that is not a finite number"};
  lo = a;
  hi = b;
}

std::string kivPluginHost_DrawnFault(const kivQModelDraw* draws, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (!Finite(draws[i].world, 16)) return "makes the plug-in draw with a matrix that is not a finite number";
  for (size_t i = 0; i < count; ++i)
    if (!PlacedBoxFinite(draws[i].model, draws[i].world))
      return "makes the plug-in draw its model beyond the range of a float";
  return {};
}

std::string kivPluginHost_LoadState(kivActor& actor, const std::vector<unsigned char>& block,
                                    const std::string& name, const char* noun, std::vector<unsigned char>* scratch) {
  const DWORD size = kivPluginCall("an actor's GetDataSize", [&] { return actor.GetDataSize(); });
  if (block.size() != size)
    return name + "'s block has " + std::to_string(block.size()) + " bytes, a new " + noun + "'s data " +
           std::to_string(size);
  std::string refused = kivActorState_Load(actor, block, scratch);
  // Saved again before anything else is called: an actor that changes as it is drawn or
  // updated still gives back what it loaded.
  std::vector<unsigned char> again;
  if (refused.empty()) refused = kivActorState_Save(actor, &again, scratch);
  if (!refused.empty()) return name + "'s " + refused;
  if (again == block) return {};
  // A joint table the actor library could not allocate is what loses part of a block.
  const bool noJoints = kivPluginCall("an actor's GetNumJoints", [&] { return actor.GetNumJoints(); }) == 0;
  return name + " could not hold all of its saved state" + (noJoints ? ": its joint table could not be allocated" : "");
}
