// How a host saves and loads an actor's state block. SaveData writes through a cursor into
// a buffer the host sized by GetDataSize; a plug-in that writes more would overrun it
// before any check after the call could see it. The host therefore hands SaveData and
// LoadData a scratch buffer with a guard zone before and after the block, filled with a
// pattern, and refuses the call when the cursor did not end at the block's end or a guard
// changed. A plug-in that writes further than a guard zone still corrupts memory: a zone is
// sized to catch the overruns of a miscounted field or record, not a runaway loop.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "actActor.h"
#include "kivPluginCall.h"

// Bytes before and past the block that the host's scratch buffer holds as guard zones.
constexpr size_t kivActorState_Guard = 16384;

// What the guard zone is filled with; a write past the block that changes it is seen.
constexpr unsigned char kivActorState_Pattern = 0xA5;

// The largest state block a host takes, 256 MiB: a GetDataSize near 4 GiB is refused by name
// rather than tried (a 32-bit host cannot hold it; a 64-bit one would fill gigabytes).
constexpr size_t kivActorState_MaxBlock = size_t{256} << 20;

// The end of the guard zone's changed part: 0 when every byte still holds the pattern,
// else the number of bytes from the guard's start to its last changed byte.
inline size_t kivActorState_GuardTouched(const unsigned char* guard) {
  for (size_t n = kivActorState_Guard; n > 0; --n)
    if (guard[n - 1] != kivActorState_Pattern) return n;
  return 0;
}

// How many bytes before the block were changed: 0 when the guard zone before it still
// holds the pattern, else the distance from its first changed byte to the block.
inline size_t kivActorState_GuardBeforeTouched(const unsigned char* block) {
  for (size_t n = kivActorState_Guard; n > 0; --n)
    if (block[-static_cast<ptrdiff_t>(n)] != kivActorState_Pattern) return n;
  return 0;
}

// Room for a block of `size` bytes between two guard zones, the zones filled; returns the
// block's start. A size the address space cannot hold with its guards is memory that ran
// out (std::bad_alloc), never a sum that wraps round to a small buffer.
inline unsigned char* kivActorState_Scratch(std::vector<unsigned char>* scratch, size_t size) {
  if (size > scratch->max_size() - 2 * kivActorState_Guard) throw std::bad_alloc();
  if (scratch->size() < size + 2 * kivActorState_Guard) scratch->resize(size + 2 * kivActorState_Guard);
  std::memset(scratch->data(), kivActorState_Pattern, kivActorState_Guard);
  std::memset(scratch->data() + kivActorState_Guard + size, kivActorState_Pattern, kivActorState_Guard);
  return scratch->data() + kivActorState_Guard;
}

// Saves `actor`'s state into `block`: GetDataSize bytes, written by SaveData, both called
// through kivPluginCall. `scratch` is reused from actor to actor. Returns an empty string,
// or, with `block` emptied, why the save is refused: "SaveData wrote M bytes, not the K
// its GetDataSize announced", M being where the cursor ended or, when the plug-in wrote
// past the block without moving it that far, how far it wrote; "SaveData wrote N bytes
// before its block"; or "GetDataSize announces N bytes, more than the M a state block may
// have" (kivActorState_MaxBlock), SaveData then not called.
inline std::string kivActorState_Save(kivActor& actor, std::vector<unsigned char>* block,
                                      std::vector<unsigned char>* scratch) {
  const size_t size = kivPluginCall("an actor's GetDataSize", [&] { return actor.GetDataSize(); });
  if (size > kivActorState_MaxBlock) {
    block->clear();
    return "GetDataSize announces " + std::to_string(size) + " bytes, more than the " +
           std::to_string(kivActorState_MaxBlock) + " a state block may have";
  }
  unsigned char* start = kivActorState_Scratch(scratch, size);
  unsigned char* cursor = start;
  kivPluginCall("an actor's SaveData", [&] { actor.SaveData(&cursor); });
  const ptrdiff_t moved = cursor - start;
  const size_t touched = kivActorState_GuardTouched(start + size);
  if (const size_t before = kivActorState_GuardBeforeTouched(start); before != 0) {
    block->clear();
    return "SaveData wrote " + std::to_string(before) + " bytes before its block";
  }
  if (moved == static_cast<ptrdiff_t>(size) && touched == 0) {
    block->assign(start, start + size);
    return {};
  }
  block->clear();
  const ptrdiff_t wrote = touched != 0 && static_cast<ptrdiff_t>(size + touched) > moved
                              ? static_cast<ptrdiff_t>(size + touched)
                              : moved;
  return "SaveData wrote " + std::to_string(wrote) + " bytes, not the " + std::to_string(size) +
         " its GetDataSize announced";
}

// Loads `block` into `actor` through LoadData, called through kivPluginCall, from a copy
// in `scratch` with the guard zone after it, so that a plug-in reading past the block
// reads the pattern, not another block. Returns an empty string, or why the load is
// refused: "LoadData read M bytes, not the K of its block", when the cursor did not end
// at the block's end, or "block of N bytes is more than the M a state block may have".
inline std::string kivActorState_Load(kivActor& actor, const std::vector<unsigned char>& block,
                                      std::vector<unsigned char>* scratch) {
  if (block.size() > kivActorState_MaxBlock)
    return "block of " + std::to_string(block.size()) + " bytes is more than the " +
           std::to_string(kivActorState_MaxBlock) + " a state block may have";
  unsigned char* start = kivActorState_Scratch(scratch, block.size());
  if (!block.empty()) std::memcpy(start, block.data(), block.size());
  unsigned char* cursor = start;
  kivPluginCall("an actor's LoadData", [&] { actor.LoadData(&cursor); });
  const ptrdiff_t moved = cursor - start;
  if (moved == static_cast<ptrdiff_t>(block.size())) return {};
  return "LoadData read " + std::to_string(moved) + " bytes, not the " + std::to_string(block.size()) +
         " of its block";
}
