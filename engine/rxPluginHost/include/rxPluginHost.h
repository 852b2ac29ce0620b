// What a host does around an actor plug-in it loaded: the one rule every host of this engine
// follows (towerhost, towerview and the example engine alike), so that a plug-in's fault is
// met the same way, and named in the same words, whichever host runs it.
//
// Between kivPluginHost_Begin and kivPluginHost_End:
// - every call into the plug-in goes through kivPluginCall (kivPluginCall.h): what it throws
//   fails the run as a kivPluginThrew naming the call; a throw out of a destructor, which
//   ends the process, is named before it aborts;
// - after every such call the world-matrix stack must be as the engine left it, empty: a call
//   that left matrices on it, or popped more than it pushed, fails the same way ("an actor's
//   Update left 1 matrix on the world-matrix stack"), whichever call it was, and the stack is
//   emptied, so the next call is judged on its own;
// - only the host clears the draw list (kivPluginHost_ClearDraws): a call that cleared it
//   fails the same way;
// - the plug-in ending the process (exit(), quick_exit(), a crash or another fatal signal, on
//   the host's thread or one of its own) or the host's thread (pthread_exit, a cancellation)
//   fails the run with status 1, naming the call;
// - the host's signal mask and the dispositions of the signals it handles are put back at
//   each frame (kivPluginHost_ClearDraws) where a call changed them, and the first change
//   told as a warning: a plug-in that blocked SIGTERM would leave the host deaf to it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "actActor.h"
#include "kivActorState.h"
#include "kivPluginCall.h"
#include "rxModel.h"

// Begins hosting the plug-in module at `path` (as the user named it; every message names it
// so, escaped as the settings file escapes a text) in the program `program`, whose name begins
// every message. Call it on the host's thread, before the module is loaded.
void kivPluginHost_Begin(const char* program, const std::string& path);
// The run has ended on its ordinary way: the process may exit as it will. Never called from a
// destructor, which a thread's forced unwinding runs too.
void kivPluginHost_End();

// "the plug-in '<path>' failed: <what the call did>", the words every host prints after its
// name.
std::string kivPluginHost_Failure(const kivPluginThrew& threw);
// The check kivPluginCall runs after each call: empty, or what the call did to the stack or
// to the host's draw list.
std::string kivPluginHost_CheckCall();

// Clears the model library's draw list for a new frame: the host's clear. The host's signals
// are put back here too, once a frame, where a call changed them ("<program>: warning: the
// host's signals were changed during the run (SIGTERM was blocked), by the plug-in '<path>'
// or a library it called; put back as they were", once a run). Any other clear
// that takes draws off, by whichever plug-in call (an Update, a SelectLOD, a RenderActor),
// fails that call as a kivPluginThrew ("an actor's Update cleared the host's draw list,
// which is no plug-in's to clear"): the towers drawn before it would be lost unseen.
// `giveBackMemory`: the list's room is freed too (kivQModel_ReleaseDraws), for a host that
// draws no more frames.
void kivPluginHost_ClearDraws(bool giveBackMemory = false);

// The plug-in's class object, made by its exported factory CreateObjClass; null when it made
// none. One made by a call then found at fault (kivPluginThrew) is deleted first.
kivActorClass* kivPluginHost_CreateObjClass(kivActorClass* (*factory)());

// Runs the class's Create, which finds its models in the folder `modelDir` that the actor
// library was given. Empty when it succeeded; else the words every host prints: "the class
// '<name>' could not be created: its Create failed with the model folder '<modelDir>' (the
// plug-in gave no reason)", or "(the engine's reason is above)" when a failure came on the
// urgent console during the call. A host knows no reason of its own to give.
std::string kivPluginHost_Create(kivActorClass& actorClass, const std::string& name, const std::string& modelDir);

// A new object of the class, made by its CreateObj; null when the class made none, with
// `reason` telling where the reason is: "the engine's reason is above" when a failure came on
// the urgent console during the call, else "the plug-in gave no reason". Memory that ran out
// during the call (an allocation the tracker saw fail) is named as such: std::bad_alloc. One
// made by a call then found at fault (kivPluginThrew) is deleted first.
kivObj* kivPluginHost_CreateObj(kivObjClass& objectClass, std::string* reason);

// Deletes an object or a class object of the plug-in. Neither throws: a destructor that
// throws ends the process (named, kivPluginCall_NameOnTerminate), and what the stack's check
// finds after it is kept for the next call into the plug-in, or for the host's end
// (kivPluginCall_TakePending).
// @{
void kivPluginHost_Delete(kivActor* actor);
void kivPluginHost_Delete(kivActorClass* actorClass);
// @}

// Draws `actor`: its RenderActor, whose draws go to the model library's draw list. A draw
// under a matrix that is not a finite number fails as a kivPluginThrew ("an actor's
// RenderActor drew with a matrix that is not a finite number"): it would spread NaN through
// the pictures and every box. A RenderActor that left the draw list shorter than it found it
// (it cleared the host's list) fails the same way ("an actor's RenderActor cleared the host's
// draw list, ..."). A drawing the draw list could not hold whole fails too, as memory that
// ran out (std::bad_alloc) or as a kivPluginThrew past the list's limit ("an actor's
// RenderActor drew past the 4194304 draws a frame's draw list holds"): the frame would be
// shown without them. Returns how many draws it added.
size_t kivPluginHost_Draw(kivActor& actor);
// The box `actor` gives (its GetBox) into `lo` and `hi`. A box that is not finite fails as a
// kivPluginThrew ("an actor's GetBox gave a box that is not a finite number"): a view framed
// by it, or a table that lists it, would show nothing true. `lo` and `hi` are then unchanged.
void kivPluginHost_GetBox(kivActor& actor, MXVECTOR3& lo, MXVECTOR3& hi);
// What a drawing would spread beyond the float range, checked where a value enters the
// scene (a loaded actor, a typed position): a non-finite matrix among `count` draws, or a
// drawn model whose box, placed by its matrix, does not stay finite. Empty, or "makes the
// plug-in draw with a matrix that is not a finite number", "makes the plug-in draw its model
// beyond the range of a float".
std::string kivPluginHost_DrawnFault(const kivQModelDraw* draws, size_t count);

// Saves the state of each actor (kivActorState_Save) into `blocks`, in order. The actors of
// one class save blocks of one size, which a save file records and a load checks against a
// new actor's: an actor whose block has another size than the first one's is refused. Empty,
// or why not, naming the actor by `nameOf(index)` ("tower 3's SaveData wrote ...", "tower 3's
// GetDataSize announces 60 bytes, tower 0's 52: the actors of one class save blocks of one
// size"); `blocks` is then empty. `before(index)`, when given, is called before each actor is
// saved (a host's progress line).
template <class NameOf>
std::string kivPluginHost_SaveStates(const std::vector<kivActor*>& actors, NameOf&& nameOf,
                                     std::vector<std::vector<unsigned char>>* blocks,
                                     const std::function<void(size_t)>& before = {});

// Gives `block` to `actor`, a new actor of the class, and checks that it holds it: the block
// has the size the actor's GetDataSize announces, LoadData reads it to its end, and SaveData,
// called before anything else (drawing included) can change the actor, gives the same bytes
// back. Empty, or why not, after the actor's `name` ("tower 3's block has 60 bytes, a new
// tower's data 52", "tower 3's LoadData read 53 bytes, not the 52 of its block", "tower 3
// could not hold all of its saved state"); `noun` is what the host calls one actor.
std::string kivPluginHost_LoadState(kivActor& actor, const std::vector<unsigned char>& block,
                                    const std::string& name, const char* noun, std::vector<unsigned char>* scratch);

template <class NameOf>
std::string kivPluginHost_SaveStates(const std::vector<kivActor*>& actors, NameOf&& nameOf,
                                     std::vector<std::vector<unsigned char>>* blocks,
                                     const std::function<void(size_t)>& before) {
  blocks->clear();
  blocks->reserve(actors.size());
  std::vector<unsigned char> scratch;
  for (size_t i = 0; i < actors.size(); ++i) {
    if (before) before(i);
    std::vector<unsigned char> block;
    std::string refused = kivActorState_Save(*actors[i], &block, &scratch);
    if (refused.empty() && i > 0 && block.size() != blocks->front().size())
      refused = "GetDataSize announces " + std::to_string(block.size()) + " bytes, " + std::string(nameOf(0)) +
                "'s " + std::to_string(blocks->front().size()) + ": the actors of one class save blocks of one size";
    if (!refused.empty()) {
      blocks->clear();
      return std::string(nameOf(i)) + "'s " + refused;
    }
    blocks->push_back(std::move(block));
  }
  return {};
}
