// How a host saves and loads an actor's state block. SaveData writes through a cursor into
// a buffer the host sized by GetDataSize; a plug-in that writes more would overrun it
// before any check after the call could see it. The host therefore hands SaveData and
// LoadData a scratch buffer with a guard zone before and after the block, filled with a
// pattern, and refuses the call when the cursor did not end at the block's end or a guard
// changed. A plug-in that writes further than a guard zone still corrupts memory: a zone is
// sized to catch the overruns of a miscounted field or record, not a runaway loop.
//
// A write past the block (or before it) reaches first the zone's bytes next to the block,
// so after each call only those kivActorState_Near bytes of each zone are checked, which
// costs a fraction of the block's own calls; the rest of a zone is scanned only once they
// changed, to tell how far the write went. A stray write that skips the near bytes lands in
// the zone, harms no other memory and is not seen.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "actActor.h"
#include "kivPluginCall.h"

// Bytes before and past the block that the host's scratch buffer holds as guard zones.
constexpr size_t kivActorState_Guard = 16384;

// The bytes of each zone next to the block that are checked after every call.
constexpr size_t kivActorState_Near = 256;

// What the guard zone is filled with; a write past the block that changes it is seen.
constexpr unsigned char kivActorState_Pattern = 0xA5;

// The largest state block a host takes, 256 MiB: a GetDataSize near 4 GiB is refused by name
// rather than tried (a 32-bit host cannot hold it; a 64-bit one would fill gigabytes).
constexpr size_t kivActorState_MaxBlock = size_t{256} << 20;

// Whether the `n` bytes at `p` all hold the pattern, at the speed of the C library's memcmp
// (each byte equals the one 64 bytes on, and the first 64 hold the pattern): a save checks
// two zones for every actor, so the check is one pass, and the byte that differs is looked
// for only once one does.
inline bool kivActorState_HoldsPattern(const unsigned char* p, size_t n) {
  constexpr size_t kLead = 64;
  static constexpr auto lead = [] {
    std::array<unsigned char, kLead> bytes{};
    bytes.fill(kivActorState_Pattern);
    return bytes;
  }();
  if (std::memcmp(p, lead.data(), n < kLead ? n : kLead) != 0) return false;
  return n <= kLead || std::memcmp(p, p + kLead, n - kLead) == 0;
}

// The end of the guard zone's changed part: 0 when its near bytes still hold the pattern,
// else the number of bytes from the guard's start to its last changed byte.
inline size_t kivActorState_GuardTouched(const unsigned char* guard) {
  if (kivActorState_HoldsPattern(guard, kivActorState_Near)) return 0;
  for (size_t n = kivActorState_Guard; n > 0; --n)
    if (guard[n - 1] != kivActorState_Pattern) return n;
  return 0;
}

// How many bytes before the block were changed: 0 when the near bytes of the zone before it
// still hold the pattern, else the distance from its first changed byte to the block.
inline size_t kivActorState_GuardBeforeTouched(const unsigned char* block) {
  if (kivActorState_HoldsPattern(block - kivActorState_Near, kivActorState_Near)) return 0;
  for (size_t n = kivActorState_Guard; n > 0; --n)
    if (block[-static_cast<ptrdiff_t>(n)] != kivActorState_Pattern) return n;
  return 0;
}

// Room for a block of `size` bytes between two guard zones, the zones holding the pattern;
// returns the block's start. The scratch is laid out as zone, block, zone and one byte
// that is 1 while both zones are known to hold the pattern (a call found them so), so that
// actor after actor of one block size the zones are checked, not filled again. A size the
// address space cannot hold with its guards is memory that ran out (std::bad_alloc), never
// a sum that wraps round to a small buffer.
inline unsigned char* kivActorState_Scratch(std::vector<unsigned char>* scratch, size_t size) {
  if (size > scratch->max_size() - 2 * kivActorState_Guard - 1) throw std::bad_alloc();
  const size_t whole = size + 2 * kivActorState_Guard + 1;
  if (scratch->size() != whole || scratch->back() != 1) {
    scratch->resize(whole);
    std::memset(scratch->data(), kivActorState_Pattern, kivActorState_Guard);
    std::memset(scratch->data() + kivActorState_Guard + size, kivActorState_Pattern, kivActorState_Guard);
    scratch->back() = 1;
  }
  return scratch->data() + kivActorState_Guard;
}

// After a call on the block of `size` bytes at `start` in `scratch`: the zones' bytes
// before and past it that the call changed (0, 0 when it changed none of their near bytes);
// the next call refills the zones only when it did.
inline void kivActorState_CheckZones(std::vector<unsigned char>* scratch, const unsigned char* start, size_t size,
                                     size_t* before, size_t* past) {
  *before = kivActorState_GuardBeforeTouched(start);
  *past = kivActorState_GuardTouched(start + size);
  scratch->back() = *before == 0 && *past == 0 ? 1 : 0;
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
  // Unknown until the call returns: a call that throws leaves the zones to be filled again.
  scratch->back() = 0;
  kivPluginCall("an actor's SaveData", [&] { actor.SaveData(&cursor); });
  const ptrdiff_t moved = cursor - start;
  size_t before = 0, touched = 0;
  kivActorState_CheckZones(scratch, start, size, &before, &touched);
  if (before != 0) {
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
  scratch->back() = 0;
  kivPluginCall("an actor's LoadData", [&] { actor.LoadData(&cursor); });
  // A LoadData that wrote into a zone leaves it to be filled again.
  scratch->back() = kivActorState_HoldsPattern(start - kivActorState_Near, kivActorState_Near) &&
                    kivActorState_HoldsPattern(start + block.size(), kivActorState_Near);
  const ptrdiff_t moved = cursor - start;
  if (moved == static_cast<ptrdiff_t>(block.size())) return {};
  return "LoadData read " + std::to_string(moved) + " bytes, not the " + std::to_string(block.size()) +
         " of its block";
}
