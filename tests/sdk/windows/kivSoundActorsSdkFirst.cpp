// The SDK's actor header before <windows.h>, whole (with its sound declarations).
#include "actActor.h"

#include <windows.h>

#define SOUND_ACTORS_ENTRY SoundActors_SdkFirst
#include "kivSoundActors.h"
