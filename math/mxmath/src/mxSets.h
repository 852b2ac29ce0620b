// The table of routine sets: every set this build has, in the order the selector tries them,
// each with its name, the words of its selection message, the setting that keeps it out, what
// it needs of the processor and the system, and its installation. Adding a set is one row here
// and its routines (docs/mxmath.md, "Adding a set").
#pragma once

#include <span>

namespace mx {

struct RoutineSet {
  // The set's name: "SSE2", "NEON".
  const char* name;
  // The selection message is "(INFO) Using <uses>"; with optimisation disabled, "(INFO) CPU
  // optimization disabled. Using <uses>" of the last row.
  const char* uses;
  // A setting whose whole number 1..4294967295 keeps the set out; null: none.
  const char* cap;
  // Whether the processor has what the set needs and the system saves that state.
  bool (*usable)();
  // Puts the set's routines into their slots over those of the last row, which the selector
  // installs first.
  void (*install)();
};

// Every set of this build, the selector's order: the first usable one not kept out wins. The
// last row, the x87 set (portable C++), is usable everywhere and installs nothing of its own.
std::span<const RoutineSet> routineSets();
// The last row.
const RoutineSet& portableSet();

}  // namespace mx
