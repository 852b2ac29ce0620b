// The body of the sound-actor units: an actor class and an actor that override PlaySound
// and call it, as an engine's unit does, compiled once after each order of <windows.h>
// and the SDK's headers. SOUND_ACTORS_ENTRY names the unit's exported entry.
#pragma once

#include <type_traits>

namespace {

class SoundClass : public kivActorClass {
 public:
  KIV_DELETING_DESTRUCTOR(SoundClass)
  void PlaySound(int index, MXVECTOR3* position) override {
    lastIndex = index;
    lastPosition = position;
    kivActorClass::PlaySound(index, position);
  }
  int lastIndex = -1;
  MXVECTOR3* lastPosition = nullptr;
};

class SoundActor : public kivActor {
 public:
  KIV_DELETING_DESTRUCTOR(SoundActor)
  explicit SoundActor(kivObjClass* cls) : kivActor(cls) {}
  void PlaySound(int index, int channel) override {
    lastChannel = channel;
    kivActor::PlaySound(index, channel);
  }
  // A call from inside a member, where the name is the member's.
  void Update() override { PlaySound(3, 5); }
  int lastChannel = -1;
};

// The system's sound function keeps its name outside the classes.
static_assert(std::is_same_v<decltype(::PlaySound(nullptr, nullptr, 0)), WINBOOL>);

}  // namespace

// Runs an actor's Update through the engine's table: the actor's override must see channel
// 5 and the class's override index 3 at the actor's position; 1 when both did.
extern "C" __declspec(dllexport) int SOUND_ACTORS_ENTRY() {
  SoundClass cls;
  int reached = 0;
  {
    SoundActor actor(&cls);
    kivActor* engineView = &actor;
    engineView->Update();
    reached = actor.lastChannel == 5 && cls.lastIndex == 3 && cls.lastPosition != nullptr;
  }
  return reached;
}
