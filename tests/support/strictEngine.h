// An engine that does everything the interface allows and nothing more, in place of the
// reference libraries:
// - model library: never clears a slot it destroys, writes no handle when a load fails,
//   answers with statuses of its own (positive for success, negatives other than E_FAIL),
//   gives a box's corners maximum first, and counts every misuse of a handle;
// - shader library: copies what is pushed, counts pops without a push;
// - allocation tracker: records blocks for the tests' leak checks and answers 0, E_FAIL or
//   any value at all (trackerAnswers), since nothing may examine what it says;
// - actor library: no model files (Create finds the levels it is told of), a joint table
//   of exactly the two entries the tower reads, GetNumJoints 0, no actor data of its own
//   (GetDataSize 0), the matrix-dirty flag down at construction, negative statuses from
//   SaveLods.
//
// A program links it in place of the reference model, shader, tracker and actor libraries;
// the console is the reference kernel's.
#pragma once

#include <map>
#include <set>
#include <string>

struct StrictEngine {
  static StrictEngine& Get();

  // Model library.
  std::set<std::string> failingLoads;  // model names whose load fails
  std::set<const void*> liveModels;
  std::string faults;     // one line per misuse
  int nullDestroys = 0;   // destroy calls on a NULL slot (allowed)
  int pushDepth = 0;

  // Actor library: the levels Create finds.
  int towerLevels = 3;
  int rotorLevels = 3;
  std::map<std::string, int> otherLevels;  // of models other than the tower's (OfferLevels)

  // Tracker: what it answers, and what a test needs for its leak checks.
  enum class Answers { Zero, Failure, Random };
  Answers trackerAnswers = Answers::Zero;
  std::map<const void*, int> liveBlocks;  // block -> line
  unsigned long long allocs = 0, failures = 0, frees = 0, unknownFrees = 0;
};
