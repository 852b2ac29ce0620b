// engineHost: how an engine hosts the SDK and runs an actor plug-in, in one file.
//
//   engineHost PLUGIN MODELS
//
// PLUGIN is an actor plug-in module (actTower.so, or your own), MODELS the folder its models
// are loaded from. The program provides the engine's services, opens the plug-in, checks its
// SDK description, makes its actor class and three actors, runs a few frames, saves the
// actors' state and loads it into new actors, and shuts down with the allocation tracker
// reporting no leak. Any failure is one line on standard error and exit status 1; a wrong
// command line exits with 2. docs/guide-engine.md walks through it step by step.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "actActor.h"      // the SDK's actor classes; the actor library's folders (actActorLib.h)
#include "actTowerVersion.h"  // the package's version, for --version
#include "kivCommandLine.h"  // the command line every program of the package reads alike
#include "kivFileCheck.h"     // kivFile_Path: a name for std::filesystem, as the platform layer reads it
#include "kivFileOut.h"    // kivFileOut_FinishStandardOutput: output that was lost fails the run
#include "kivModuleLoad.h"  // loading the plug-in file that was checked; its exports
#include "kivPluginCall.h"  // kivPluginCall: what a plug-in throws fails the run, naming the call
#include "kivSdkInfo.h"    // the record a plug-in exports as GetSdkInfo, and the check of it
#include "rxKernel.h"      // the console: its sink and console variables
#include "rxMemLeak.h"     // the allocation tracker's report and counts
#include "rxModel.h"       // the draw list that RenderActor fills
#include "rxPluginHost.h"  // the rule every host follows around the plug-in's calls

namespace {

const char* const kProgram = "engineHost";
constexpr int kActors = 3;
constexpr int kFrames = 4;

int Fail(const std::string& message) {
  std::fflush(stdout);
  // A message holds names of others (the plug-in's file, its words): escaped, as a settings
  // file holds them (kivQModule.h), none of them can forge a line.
  std::fprintf(stderr, "%s: %s\n", kProgram, kivSettings_Visible(message).c_str());
  return 1;
}

// ---- Step 1: the console -------------------------------------------------------------
// Plug-ins and the engine libraries print through kivConsole_Print and
// kivConsole_UrgentPrint. An engine routes both into its own console with a sink. An urgent
// message reports a failure even when the call that printed it returned normally (a model
// that did not load, a block the tracker did not know), so the engine counts them and the
// run fails at its end if there was any.
int g_urgentMessages = 0;

void ConsoleSink(void* /*context*/, int urgent, const char* text) {
  if (urgent) ++g_urgentMessages;
  // Console messages begin with their line break; the engine puts each on a line of its own.
  if (*text == '\n') ++text;
  if (*text == '\0') return;
  if (urgent) std::fflush(stdout);  // keeps both streams in order on a terminal
  std::fprintf(urgent ? stderr : stdout, "%s%s", text, text[std::strlen(text) - 1] == '\n' ? "" : "\n");
}

// A text the plug-in gave (a name, a value, its file's name), escaped as a settings file
// holds it (kivQModule.h): a line break or an escape sequence in it cannot forge the engine's
// output. A name (`isName`) has its '=' escaped too, so that " = " after it ends it.
std::string Shown(const char* text, bool isName = false) {
  return kivSettings_Escaped(text, std::strlen(text), isName);
}

// Every console variable as "name = value", in the order of registration, escaped.
std::vector<std::string> ConsoleVariables() {
  std::vector<std::string> list;
  kivConsole_ForEachVar(
      [](void* context, const char* name, PARAM_TYPE, const char* value) {
        static_cast<std::vector<std::string>*>(context)->push_back(Shown(name, true) + " = " + Shown(value));
      },
      &list);
  return list;
}

// ---- Step 2: the plug-in module ------------------------------------------------------
// A plug-in exports, with C linkage, GetSdkInfo (the SDK it was built with) and
// CreateObjClass (its actor class). Its entry, DllMain, is not called by the engine: on
// Linux the module runs it from its own ELF constructor while dlopen loads it, and again
// (process detach) while dlclose unloads it; on Windows the system's loader calls it.
struct Plugin {
  void* handle = nullptr;
  kivActorClass* (*createObjClass)() = nullptr;

  Plugin() = default;
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;
  // Unloaded last: the plug-in's code runs for as long as one of its objects lives. The
  // module's entry runs again as it is unloaded.
  ~Plugin() {
    if (handle) kivPluginCall_Destroy("the module's entry", [this] { kivModuleLoad_Close(handle); });
  }
};

bool OpenPlugin(const std::string& path, Plugin* plugin, std::string* error) {
  // kivModuleLoad_Open checks that the path is a regular file and loads that very file:
  // dlopen would block on a FIFO and give a vaguer reason for a folder or a missing file.
  // The plug-in flags (RTLD_NOW | RTLD_LOCAL on Linux): a module that needs a symbol nobody
  // provides is refused here, not in the middle of a frame, and its own symbols stay its
  // own, so two plug-ins, which all export CreateObjClass, never stand in for each other.
  // The engine's symbols it uses are found in this program, which links the engine
  // libraries (CMakeLists.txt); a Windows DLL imports them from the engine's DLLs.
  plugin->handle = kivPluginCall("the module's entry",
                                 [&] { return kivModuleLoad_Open(path, kivModuleLoad_PluginFlags(), error); });
  if (!plugin->handle) return false;
  // ---- Step 3: the SDK check, before any of the plug-in's classes is touched ------------
  // The engine calls the plug-in's objects through virtual-table slots and reads their
  // fields at fixed offsets. A module built against other SDK headers would crash in a
  // shifted slot, so its description must match this program's exactly. Each export must
  // be a function: a constant exported under the name would be jumped into.
  void* symbol = nullptr;
  std::string why;
  if (!kivModuleLoad_Function(plugin->handle, "GetSdkInfo", &symbol, &why)) {
    *error = "the plug-in '" + path + "' " + (why.empty() ? "has no SDK description (GetSdkInfo)" : why) +
             "; refusing it";
    return false;
  }
  auto getSdkInfo = reinterpret_cast<kivGetSdkInfoFn>(symbol);
  const std::string refusal = kivSdkInfo_Refusal(kivPluginCall("GetSdkInfo", getSdkInfo));
  if (!refusal.empty()) {
    *error = "the plug-in '" + path + "' " + refusal + "; refusing it";
    return false;
  }
  if (!kivModuleLoad_Function(plugin->handle, "CreateObjClass", &symbol, &why)) {
    *error = "the plug-in '" + path + "' " + (why.empty() ? "exports no CreateObjClass" : why + "; refusing it");
    return false;
  }
  plugin->createObjClass = reinterpret_cast<kivActorClass* (*)()>(symbol);
  return true;
}

// ---- Step 5: actors and frames -------------------------------------------------------
// The engine deletes the plug-in's objects through their virtual tables (kivDelete, in
// kivPluginHost_Delete): the destructor's slot (on Windows the deleting destructor, slot 0)
// destroys the most derived object and gives the block back through the tracker. The order
// matters: actors hold a reference on their class, and the class's code lives in the module,
// so the actors go first, then the class, then (Plugin) the module. A destructor may not throw: one of the plug-in's that
// does ends the process, and the deleters make it a call the terminate handler names; what a
// destructor leaves on the matrix stack fails the next call into the plug-in, or the run's
// end.
struct DeleteActor {
  void operator()(kivActor* actor) const { kivPluginHost_Delete(actor); }
};
struct DeleteClass {
  void operator()(kivActorClass* actorClass) const { kivPluginHost_Delete(actorClass); }
};
using ActorPtr = std::unique_ptr<kivActor, DeleteActor>;
using ClassPtr = std::unique_ptr<kivActorClass, DeleteClass>;

// Actors of one class, in a row along x.
bool CreateActors(kivActorClass& actorClass, std::vector<ActorPtr>* actors, std::string* error) {
  for (int i = 0; i < kActors; ++i) {
    // A kivActorClass makes kivActors: that is the SDK's contract, so the cast is sound
    // for every actor plug-in. Memory that ran out while it was made is named as such.
    std::string reason;
    ActorPtr actor(static_cast<kivActor*>(kivPluginHost_CreateObj(actorClass, &reason)));
    if (!actor) {
      *error = "the class could not create actor " + std::to_string(i) + " (" + reason + ")";
      return false;
    }
    MXVECTOR3 position{50.0f * static_cast<float>(i), 0.0f, 0.0f};
    MXVECTOR3 turn{15.0f * static_cast<float>(i), 0.0f, 0.0f};  // joint 0 turns the whole actor
    kivPluginCall("an actor's SetPosition or SetJoint", [&] {
      actor->SetPosition(&position);
      actor->SetJoint(0, &turn);
    });
    actors->push_back(std::move(actor));
  }
  return true;
}

// Each frame, for each actor: pick the level of detail for the camera's distance, let the
// actor rebuild its matrices, and draw it. RenderActor draws into the model library's
// draw list under the matrix on top of the matrix stack; a renderer would read the list.
void RunFrames(std::vector<ActorPtr>& actors) {
  for (int frame = 0; frame < kFrames; ++frame) {
    const MXVECTOR3 camera{30.0f * static_cast<float>(frame), 5.0f, -20.0f};
    kivPluginHost_ClearDraws();
    std::string triangles;
    for (const ActorPtr& drawn : actors) {
      kivActor& actor = *drawn;
      MXVECTOR3 at{};
      kivPluginCall("an actor's GetPosition", [&] { actor.GetPosition(&at); });
      kivPluginCall("an actor's SelectLOD",
                    [&] { actor.SelectLOD(std::hypot(at.x - camera.x, at.y - camera.y, at.z - camera.z)); });
      kivPluginCall("an actor's Update", [&] { actor.Update(); });
      // A plug-in pops every matrix it pushes; one that does not would move every actor
      // drawn after it. After every call, kivPluginCall checks the stack and fails the call
      // as a throw would; a drawing under a matrix that is not a finite number fails too.
      kivPluginHost_Draw(actor);
      // What every actor answers for the level it draws: vertices and triangles.
      DWORD vertexCount = 0, triangleCount = 0;
      kivPluginCall("an actor's GetModelInfo", [&] { actor.GetModelInfo(&vertexCount, &triangleCount, -1); });
      triangles += " " + std::to_string(triangleCount);
    }
    std::printf("frame %d: %zu draws, triangles per actor:%s\n", frame, kivQModel_GetDrawCount(), triangles.c_str());
  }
  kivPluginHost_ClearDraws();
}

// ---- Step 6: save and load -----------------------------------------------------------
// An actor's state is a block of GetDataSize() bytes that SaveData writes and LoadData reads,
// each moving the cursor past the block. The engine keeps the blocks in its save file (here:
// in memory) and, to load, creates actors of the class and hands each its block.
bool SaveAndLoad(kivActorClass& actorClass, std::vector<ActorPtr>* actors, std::string* error) {
  // SaveData writes through a cursor: one that writes more than GetDataSize announced would
  // overrun a block of that size before any check after the call. kivPluginHost_SaveStates
  // hands it a scratch buffer with guard zones around the block and checks both the cursor
  // and the zones, and that the actors' blocks have one size; kivPluginHost_LoadState checks
  // that LoadData read its block, no more and no less, and that the actor, saved again
  // before anything else is called on it, gives the same bytes back: nothing was lost.
  std::vector<kivActor*> saved;
  for (const ActorPtr& actor : *actors) saved.push_back(actor.get());
  std::vector<std::vector<unsigned char>> blocks;
  *error = kivPluginHost_SaveStates(saved, [](size_t i) { return "actor " + std::to_string(i); }, &blocks);
  if (!error->empty()) return false;
  std::vector<ActorPtr> loaded;
  if (!CreateActors(actorClass, &loaded, error)) return false;
  std::vector<unsigned char> scratch;
  for (size_t i = 0; i < loaded.size(); ++i) {
    *error = kivPluginHost_LoadState(*loaded[i], blocks[i], "actor " + std::to_string(i), "actor", &scratch);
    if (!error->empty()) return false;
  }
  std::printf("saved %zu actors of %zu bytes each, loaded them into new actors: the same state\n", blocks.size(),
              blocks.empty() ? size_t{0} : blocks.front().size());
  *actors = std::move(loaded);  // the old actors are deleted here, by DeleteActor
  return true;
}

int Run(const std::string& pluginPath, const std::string& modelDir) {
  std::string error;
  std::error_code ec;
  if (!std::filesystem::is_directory(kivFile_Path(modelDir), ec))
    return Fail("no model folder '" + modelDir + "': " + (ec ? ec.message() : std::string("not a folder")));

  // Step 1: the engine's services. The console, the tracker, the model library, the matrix
  // stack and the actor library are this program's linked libraries; only the console sink
  // and the actor library's model folder need setting up.
  kivConsole_SetSink(ConsoleSink, nullptr);
  kivActorLib_SetModelDir(modelDir.c_str());

  // Step 2 and 3: open the module and check it. Its entry has run by the time dlopen returns,
  // so whatever it registers (console variables, say) is there already.
  const size_t variablesBefore = ConsoleVariables().size();
  Plugin plugin;
  if (!OpenPlugin(pluginPath, &plugin, &error)) return Fail(error);
  std::string registered;
  const std::vector<std::string> variables = ConsoleVariables();
  for (size_t i = variablesBefore; i < variables.size(); ++i)
    registered += (registered.empty() ? "" : ", ") + variables[i];
  std::printf("plug-in %s: SDK version %u, console variables it registered: %s\n", Shown(pluginPath.c_str()).c_str(),
              KIV_SDK_VERSION, registered.empty() ? "none" : registered.c_str());

  // Step 4: the actor class. Setup names the module (an engine finds classes by this name);
  // Create finds the class's models in the model folder set above. An actor class of the SDK
  // counts its model files there and loads none: it fails when its first level is missing,
  // and a file that does not load fails the first actor made (CreateActors).
  ClassPtr actorClass(kivPluginHost_CreateObjClass(plugin.createObjClass));
  if (!actorClass) return Fail("CreateObjClass of '" + pluginPath + "' returned no class object");
  const std::string name = std::filesystem::path(pluginPath).stem().string();
  kivPluginCall("the class's Setup",
                [&] { actorClass->Setup(name.c_str(), "", "an actor class of engineHost", nullptr); });
  // The words every host says when it fails, with the plug-in's reason or none.
  if (const std::string failed = kivPluginHost_Create(*actorClass, name, modelDir); !failed.empty()) return Fail(failed);

  std::vector<ActorPtr> actors;
  if (!CreateActors(*actorClass, &actors, &error)) return Fail(error);
  const DWORD dataSize = kivPluginCall("an actor's GetDataSize", [&] { return actors.front()->GetDataSize(); });
  const std::string className = kivPluginCall("the class's GetName", [&] {
    const char* text = actorClass->GetName();
    return Shown(text != nullptr ? text : "");
  });
  std::printf("class '%s': %zu actors of %u bytes of state each\n", className.c_str(), actors.size(),
              static_cast<unsigned>(dataSize));
  RunFrames(actors);
  if (!SaveAndLoad(*actorClass, &actors, &error)) return Fail(error);
  RunFrames(actors);

  // Step 7: shutting down, in order: the actors, the class, the module (~Plugin), and only
  // then the tracker's report, which must find every block given back.
  actors.clear();
  actorClass.reset();
  return 0;
}

int Finish(int status) {
  // What the destructors and the unloading left, which no call came after to tell.
  if (std::optional<std::string> pending = kivPluginCall_TakePending(); pending && status == 0)
    status = Fail(kivPluginHost_Failure({*pending}));
  kivMemLeak_Report();
  kivMemLeakStats stats{};
  kivMemLeak_GetStats(&stats);
  kivConsole_SetSink(nullptr, nullptr);
  if (status == 0 && stats.live != 0) status = Fail(std::to_string(stats.live) + " blocks leaked (listed above)");
  if (status == 0 && g_urgentMessages != 0) status = Fail("the engine reported a failure (above)");
  return status;
}

constexpr const char* kUsage =
    "Usage: engineHost PLUGIN MODELS\n"
    "       engineHost --help | --version\n"
    "Loads the actor plug-in module PLUGIN with its models from the folder MODELS, runs\n"
    "three of its actors for a few frames, saves and loads them and shuts down.\n"
    "docs/guide-engine.md explains each step.\n";

int Main(int argc, char** argv) {
  // The package's programs share one reading of a command line: --help, --version, and a
  // word that starts with '-' refused as an unknown option, with status 2.
  kivCommandLineGiven given;
  const int usage = kivCommandLine_Read(
      {kProgram, kUsage, actTower_VersionLine(kProgram), {}, 2, "a plug-in module and a model folder"}, argc, argv,
      &given);
  if (usage >= 0) return usage;
  const std::string& pluginPath = given.words[0];
  const std::string& modelDir = given.words[1];
  // The plug-in is unloaded when Run returns, before the report.
  int status = 1;
  // Every call into the plug-in from here on follows the hosts' one rule: a throw, a matrix
  // left on the stack, an exit() or the end of this thread fails the run, naming the call.
  kivPluginHost_Begin(kProgram, pluginPath);
  try {
    status = Run(pluginPath, modelDir);
  } catch (const std::bad_alloc&) {
    status = Fail("out of memory: the run stopped");
  } catch (const kivPluginThrew& threw) {
    status = Fail(kivPluginHost_Failure(threw));
  }
  kivPluginHost_End();
  return Finish(status);
}

}  // namespace

int main(int argc, char** argv) {
  // Output that could not be written (a full disk, a reader that went away, a closed stream)
  // fails the run, however well the rest went.
  int stdoutClosed = 0;
  if (!kivFileOut_HoldStandardStreams(&stdoutClosed))
    return Fail(std::string("cannot open '/dev/null' for a closed standard stream: ") + std::strerror(errno));
  return kivFileOut_FinishStandardOutput(kProgram, Main(argc, argv), stdoutClosed);
}
