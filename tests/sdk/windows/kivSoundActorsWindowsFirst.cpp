// <windows.h>, whole (with its sound declarations), before the SDK's actor header.
#include <windows.h>

#include "actActor.h"

#define SOUND_ACTORS_ENTRY SoundActors_WindowsFirst
#include "kivSoundActors.h"
