// An engine's unit may include the SDK's headers and <windows.h> in either order: the engine's
// types are the system's own there. This unit includes the SDK first; the other tests of this
// folder include <windows.h> first.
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

// The library entry has the system's own type, which the loader calls.
static_assert(std::is_same_v<decltype(&DllMain), BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID)>);

}  // namespace
