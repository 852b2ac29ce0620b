// The platform layer in use, and the Windows layer: the settings are REG_DWORD values
// under HKEY_LOCAL_MACHINE "Software\MX", the key opened anew for each value; the debug
// threshold is the profile integer "debug" of the section "MX"; the lines go to the
// debugger (OutputDebugStringA), and to the sink a host installed (MXSetDebugSink).
#include "../mxPlatform.h"

#include <windows.h>

#include <atomic>

#include "../mxCpuid.h"
#include "../mxDebugSink.h"

namespace mx {

namespace {

// A REG_DWORD that fits the 4-byte buffer counts; one stored in fewer bytes reads with the
// unwritten high bytes zero. Anything else (no key, no value, another type, a longer value,
// which the query refuses) counts as absent.
bool windowsReadSetting(const char* name, uint32_t* value) {
  HKEY key = nullptr;
  if (RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\MX", &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, data = 0, size = sizeof data;
  const LONG queried = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
  RegCloseKey(key);
  if (queried != ERROR_SUCCESS || type != REG_DWORD || size > sizeof data) return false;
  *value = data;
  return true;
}

int32_t windowsProfileInt(const char* section, const char* key, int32_t fallback) {
  return static_cast<int32_t>(GetProfileIntA(section, key, fallback));
}

void windowsDebugOutput(const char* line) {
  OutputDebugStringA(line);
  toDebugSink(line);
}

bool windowsOSVersion(OSVersion* version) {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;  // 148
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // the version query the selector is specified on
  if (!GetVersionExA(&info)) return false;
#pragma GCC diagnostic pop
  *version = {info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber, info.dwPlatformId};
  return true;
}

bool windowsFeaturePresent(uint32_t code) { return IsProcessorFeaturePresent(code) != 0; }

// The Windows builds are x86 only: no aarch64 feature bits.
bool windowsHwcaps(uint64_t*) { return false; }

constexpr Platform kWindows = {windowsReadSetting,    windowsProfileInt, windowsDebugOutput,   windowsOSVersion,
                               windowsFeaturePresent, processorCpuid,    processorSavedStates, windowsHwcaps};

constinit std::atomic<const Platform*> g_platform{&kWindows};

}  // namespace

const Platform& platform() { return *g_platform.load(std::memory_order_relaxed); }

void setPlatform(const Platform* layer) { g_platform.store(layer ? layer : &kWindows, std::memory_order_relaxed); }

const Platform& windowsPlatform() { return kWindows; }

}  // namespace mx
