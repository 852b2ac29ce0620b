// An engine's unit may include the SDK's headers and <windows.h> in either order: the engine's
// types are the system's own there, and the actor classes keep their PlaySound members. This
// unit includes the SDK first; the other tests of this folder include <windows.h> first, and
// the sound actors (kivSoundActors*.cpp) are built after each order.
#include "kivSdkInfo.h"
// After the SDK, on purpose.
#include <windows.h>

#include <gtest/gtest.h>

#include <type_traits>

namespace {

static_assert(std::is_same_v<::HRESULT, long> && std::is_same_v<::DWORD, unsigned long> &&
              std::is_same_v<::BOOL, int> && std::is_same_v<::HINSTANCE, HINSTANCE__*>);

TEST(WindowsHeaders, TheSdksTypesAreTheSystems) {
  EXPECT_EQ(TRUE, 1);
  EXPECT_EQ(FALSE, 0);
  EXPECT_EQ(S_OK, 0);
  EXPECT_EQ(E_FAIL, static_cast<HRESULT>(0x80004005u));
}

extern "C" __declspec(dllimport) int SoundActors_WindowsFirst();
extern "C" __declspec(dllimport) int SoundActors_SdkFirst();

// Each unit links (its overrides fill the slots of the engine's PlaySound members, not of a
// renamed PlaySoundA) and a call from an actor's Update reaches both of its overrides.
TEST(WindowsHeaders, ActorsOverrideAndCallPlaySoundAfterEitherOrder) {
  EXPECT_EQ(SoundActors_WindowsFirst(), 1) << "<windows.h> before the SDK's actor header";
  EXPECT_EQ(SoundActors_SdkFirst(), 1) << "the SDK's actor header before <windows.h>";
}

// The library entry has the system's own type, which the loader calls.
static_assert(std::is_same_v<decltype(&DllMain), BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID)>);

}  // namespace
