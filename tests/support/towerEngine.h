// What the tower suites that run against every engine double ask of the one they are
// linked with (recordingEngine.cpp or strictEngine.cpp): the same plug-in code, driven
// through the same steps, must hold up against both.
#pragma once

#include <string>

namespace towerEngine {

// "recording" or "strict", for test names and messages.
const char* Name();
// Makes the next class objects' Create find `towers` levels of "tower" and `rotors`
// levels of "tower_rotor" (0..3 each), and forgets failing loads.
void Offer(int towers, int rotors);
// Adds `levels` levels (0..3) of the model `name` to what Offer made findable, for the
// suites of plug-ins whose models are not the tower's (e.g. "beacon").
void OfferLevels(const std::string& name, int levels);
// Makes every later load of the model `name` (e.g. "tower_1") fail.
void FailLoad(const std::string& name);
// Models loaded and not yet destroyed.
int LiveModels();
// What the engine saw the plug-in do wrong so far: a handle destroyed twice or used
// after its destruction, a pop without a push. Empty when all is well.
std::string Faults();

}  // namespace towerEngine
