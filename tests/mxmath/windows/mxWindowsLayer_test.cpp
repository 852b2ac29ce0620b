// The Windows platform layer of the selector: settings as REG_DWORD values under
// HKEY_LOCAL_MACHINE "Software\MX", the profile integer "debug" of "MX", the version and
// feature queries, and the lines a debugger receives. The machine-wide key stands, in this
// process and in the probe's (RegOverridePredefKey, the documented call for it), for a key of
// the current user's, so that no other program of the run reads the settings written here.
#include <windows.h>

#include <cpuid.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mxImage.h"
#include "mxPlatform.h"

namespace {

// A fresh key of the current user's standing for HKEY_LOCAL_MACHINE; removed at the end.
class MachineKey {
 public:
  MachineKey() : path_("Software\\actTowerTest\\machine" + std::to_string(GetCurrentProcessId())) {
    RegDeleteTreeA(HKEY_CURRENT_USER, path_.c_str());
    RegCreateKeyExA(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root_, nullptr);
  }
  ~MachineKey() {
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    RegCloseKey(root_);
    RegDeleteTreeA(HKEY_CURRENT_USER, path_.c_str());
  }
  MachineKey(const MachineKey&) = delete;
  MachineKey& operator=(const MachineKey&) = delete;

  const std::string& path() const { return path_; }
  // Makes HKEY_LOCAL_MACHINE this key in this process.
  void Override() { ASSERT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, root_), ERROR_SUCCESS); }
  // Sets value `name` of "Software\MX" to `size` bytes of `data` of type `type`.
  void Set(const char* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(RegSetKeyValueA(root_, "Software\\MX", name, type, data, size), ERROR_SUCCESS) << name;
  }
  void SetDword(const char* name, DWORD value) { Set(name, REG_DWORD, &value, sizeof value); }
  void Remove() { RegDeleteTreeA(root_, "Software\\MX"); }

 private:
  std::string path_;
  HKEY root_ = nullptr;
};

// Sets the profile integer "debug" of "MX" (null: removes it) for the time of a test.
class ProfileDebug {
 public:
  explicit ProfileDebug(const char* value) { WriteProfileStringA("MX", "debug", value); }
  ~ProfileDebug() { WriteProfileStringA("MX", "debug", nullptr); }
};

// The lines a debugger receives from the probe (OUTPUT_DEBUG_STRING_EVENT), and how it ended.
struct Debugged {
  std::vector<std::string> lines;
  DWORD exitCode = 0;
  std::string error;
};

Debugged RunUnderDebugger(const std::vector<std::string>& args) {
  Debugged run;
  std::string line;
  for (const std::string& arg : args) line += (line.empty() ? "\"" : " \"") + arg + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr,
                      &startup, &process)) {
    run.error = "cannot start the probe: error " + std::to_string(GetLastError());
    return run;
  }
  for (bool exited = false; !exited;) {
    DEBUG_EVENT event{};
    if (!WaitForDebugEvent(&event, 60000)) {
      run.error = "the probe sent no debug event for a minute";
      TerminateProcess(process.hProcess, 1);
      break;
    }
    DWORD status = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case OUTPUT_DEBUG_STRING_EVENT: {
        const OUTPUT_DEBUG_STRING_INFO& text = event.u.DebugString;
        std::string bytes(text.nDebugStringLength, '\0');
        SIZE_T read = 0;
        ReadProcessMemory(process.hProcess, text.lpDebugStringData, bytes.data(), bytes.size(), &read);
        bytes.resize(read);
        if (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
        run.lines.push_back(bytes);
        break;
      }
      case CREATE_PROCESS_DEBUG_EVENT:
        CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        CloseHandle(event.u.LoadDll.hFile);
        break;
      case EXCEPTION_DEBUG_EVENT:
        // The loader's breakpoint is the debugger's to pass; every other exception is the
        // probe's own.
        if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) status = DBG_EXCEPTION_NOT_HANDLED;
        break;
      case EXIT_PROCESS_DEBUG_EVENT:
        run.exitCode = event.u.ExitProcess.dwExitCode;
        exited = true;
        break;
      default:
        break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return run;
}

std::string Describe(const Debugged& run) {
  std::string text = run.error + "exit " + std::to_string(run.exitCode) + ", debugger lines:\n";
  for (const std::string& line : run.lines) text += "  [" + line + "]\n";
  return text;
}

constexpr const char* kDisabled = "MX: (INFO) CPU optimization disabled. Using x87 Instructions\r\n";
constexpr const char* kMisaligned = "MX: Matrices should be 16-byte aligned for optimized MXMatrixMultiply\r\n";

TEST(WindowsLayer, OnlyADwordOfAtMostFourBytesCountsAsASetting) {
  const mx::Platform& windows = mx::windowsPlatform();
  MachineKey machine;
  machine.Override();
  uint32_t value = 12345;
  EXPECT_FALSE(windows.readSetting("DisableMXCPUOpt", &value)) << "no key";
  struct Case {
    const char* name;
    DWORD type;
    std::vector<unsigned char> data;
    bool present;
    uint32_t value;
  };
  const Case cases[] = {
      {"dword 1", REG_DWORD, {1, 0, 0, 0}, true, 1},
      {"dword 0", REG_DWORD, {0, 0, 0, 0}, true, 0},
      {"dword 2", REG_DWORD, {2, 0, 0, 0}, true, 2},
      {"dword all bits", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}, true, 0xFFFFFFFFu},
      {"string 1", REG_SZ, {'1', 0}, false, 0},
      {"expandable string", REG_EXPAND_SZ, {'1', 0}, false, 0},
      {"string list", REG_MULTI_SZ, {'1', 0, 0}, false, 0},
      {"binary of 4 bytes", REG_BINARY, {1, 0, 0, 0}, false, 0},
      {"big-endian dword", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1}, false, 0},
      {"qword 1", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, false, 0},
      {"no type, 4 bytes", REG_NONE, {1, 0, 0, 0}, false, 0},
      // Shorter dwords fill the low bytes; the rest read as zero, whatever was set before.
      {"dword all bits, before the short ones", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}, true, 0xFFFFFFFFu},
      {"dword of 1 byte", REG_DWORD, {1}, true, 1},
      {"dword of 2 bytes", REG_DWORD, {0x34, 0x12}, true, 0x1234},
      {"dword of 3 bytes", REG_DWORD, {0x56, 0x34, 0x12}, true, 0x123456},
      {"dword of 3 bytes, all bits", REG_DWORD, {0xFF, 0xFF, 0xFF}, true, 0xFFFFFFu},
      {"dword of no bytes", REG_DWORD, {}, true, 0},
      {"dword of 5 bytes", REG_DWORD, {1, 0, 0, 0, 0}, false, 0},
      {"dword of 8 bytes", REG_DWORD, {1, 0, 0, 0, 0, 0, 0, 0}, false, 0},
      {"binary of 2 bytes", REG_BINARY, {1, 0}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine.Set("DisableMXCPUOpt", c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
    value = 12345;
    EXPECT_EQ(windows.readSetting("DisableMXCPUOpt", &value), c.present);
    if (c.present) {
      EXPECT_EQ(value, c.value);
    }
  }
  EXPECT_FALSE(windows.readSetting("DisableCPUOpt", &value)) << "a value not there";
  // Opened anew for each value: a change or a removal is seen at the next read.
  machine.SetDword("DisableCPUOpt", 7);
  ASSERT_TRUE(windows.readSetting("DisableCPUOpt", &value));
  EXPECT_EQ(value, 7u);
  machine.SetDword("DisableCPUOpt", 8);
  ASSERT_TRUE(windows.readSetting("DisableCPUOpt", &value));
  EXPECT_EQ(value, 8u);
  machine.Remove();
  EXPECT_FALSE(windows.readSetting("DisableCPUOpt", &value));
}

TEST(WindowsLayer, ProfileIntegerVersionAndFeatures) {
  const mx::Platform& windows = mx::windowsPlatform();
  {
    ProfileDebug debug(nullptr);
    EXPECT_EQ(windows.profileInt("MX", "debug", 0), 0);
    EXPECT_EQ(windows.profileInt("MX", "debug", 5), 5) << "absent: the fallback";
  }
  {
    ProfileDebug debug("3");
    EXPECT_EQ(windows.profileInt("MX", "debug", 0), 3);
  }
  {
    // GetProfileIntA's documentation gives 0 for a negative value; Wine gives it back, and
    // the selector then reads it again at the next message.
    ProfileDebug debug("-1");
    const int32_t negative = windows.profileInt("MX", "debug", 0);
    EXPECT_TRUE(negative == -1 || negative == 0) << negative;
  }
  mx::OSVersion v{};
  ASSERT_TRUE(windows.osVersion(&v));
  EXPECT_EQ(v.platformId, mx::kPlatformNT);
  EXPECT_GE(v.major, 5u);
  unsigned a, b, c, d;
  ASSERT_TRUE(__get_cpuid(1, &a, &b, &c, &d));
  EXPECT_EQ(windows.featurePresent(mx::kFeatureSSE), ((d >> 25) & 1) != 0) << "the system agrees with CPUID on SSE";
  uint32_t r[4];
  ASSERT_TRUE(windows.cpuid(1, r));
  EXPECT_EQ(r[3], d);
}

TEST(WindowsLayer, DwordOneDisablesOptimisationOnTheDebuggerOutput) {
  MachineKey machine;
  machine.SetDword("DisableMXCPUOpt", 1);
  ProfileDebug debug(nullptr);
  const Debugged run = RunUnderDebugger({MXPROBE_WINDOWS_PATH, machine.path()});
  EXPECT_EQ(run.exitCode, 0u) << Describe(run);
  EXPECT_EQ(run.lines, std::vector<std::string>{kDisabled}) << Describe(run);
}

// The same value as a string counts as absent: DisableCPUOpt, or nothing, decides.
TEST(WindowsLayer, DisableSettingAsAStringCountsAsAbsent) {
  MachineKey machine;
  ProfileDebug debug(nullptr);
  machine.Set("DisableMXCPUOpt", REG_SZ, "1", 2);
  Debugged run = RunUnderDebugger({MXPROBE_WINDOWS_PATH, machine.path()});
  ASSERT_EQ(run.lines.size(), 1u) << Describe(run);
  EXPECT_EQ(run.lines[0].rfind("MX: (INFO) Using ", 0), 0u) << Describe(run);
  EXPECT_NE(run.lines[0], kDisabled);
  machine.SetDword("DisableCPUOpt", 1);
  run = RunUnderDebugger({MXPROBE_WINDOWS_PATH, machine.path()});
  EXPECT_EQ(run.lines, std::vector<std::string>{kDisabled}) << Describe(run);
  machine.SetDword("DisableMXCPUOpt", 0);
  run = RunUnderDebugger({MXPROBE_WINDOWS_PATH, machine.path()});
  ASSERT_EQ(run.lines.size(), 1u) << Describe(run);
  EXPECT_NE(run.lines[0], kDisabled) << "DisableMXCPUOpt 0 replaces DisableCPUOpt 1";
}

// The alignment warnings come from the SSE and SSE2 sets: the AVX2 set is capped.
// GetProfileIntA's documentation gives 0 for a negative value; Wine gives -1 back, which
// lets every message through.
TEST(WindowsLayer, ProfileDebugThreeShowsTheAlignmentWarnings) {
  MachineKey machine;
  machine.SetDword("DisableMXAVX2", 1);
  struct Case {
    const char* debug;
    bool warned;
  };
  for (const Case& c : {Case{nullptr, false}, Case{"0", false}, Case{"2", false}, Case{"3", true}, Case{"-1", true}}) {
    SCOPED_TRACE(c.debug ? c.debug : "(absent)");
    ProfileDebug debug(c.debug);
    const bool negative = c.debug != nullptr && c.debug[0] == '-';
    const bool warned = negative ? mx::windowsPlatform().profileInt("MX", "debug", 0) < 0 : c.warned;
    const Debugged run = RunUnderDebugger({MXPROBE_WINDOWS_PATH, machine.path(), "misaligned"});
    ASSERT_EQ(run.exitCode, 0u) << Describe(run);
    ASSERT_FALSE(run.lines.empty()) << Describe(run);
    ASSERT_NE(run.lines[0].find("SSE"), std::string::npos) << "not a set with alignment warnings\n" << Describe(run);
    EXPECT_EQ(run.lines.size(), warned ? 2u : 1u) << Describe(run);
    if (warned && run.lines.size() == 2) {
      EXPECT_EQ(run.lines[1], kMisaligned);
    }
  }
}

// A module's DllMain may make the process's first calls, under the loader lock, while other
// threads make theirs: every call ends and is right, and the selection (its registry reads
// and its line to the debugger included) happens once, whichever thread makes it.
TEST(WindowsLayer, FirstCallsFromADllMainRaceOtherThreads) {
  MachineKey machine;
  ProfileDebug debug(nullptr);
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(run);
    const Debugged probe = RunUnderDebugger({MXPROBE_WINDOWS_PATH, machine.path(), "attach"});
    EXPECT_EQ(probe.exitCode, 0u) << Describe(probe);
    ASSERT_EQ(probe.lines.size(), 1u) << Describe(probe);
    EXPECT_EQ(probe.lines[0].rfind("MX: (INFO) Using ", 0), 0u) << Describe(probe);
  }
}

// The image reducers read "DisableMMX" as the selector reads its settings, from the registry:
// a REG_DWORD 1 keeps the portable routine, the same value as a string counts as absent.
TEST(WindowsLayer, DisableMMXFromTheRegistryKeepsThePortableReducer) {
  MachineKey machine;
  machine.Override();
  mx::setPlatform(nullptr);
  machine.SetDword("DisableMMX", 1);
  mx::image::forgetSelection();
  EXPECT_EQ(mx::image::selected(), mx::image::Kind::Portable);
  machine.Set("DisableMMX", REG_SZ, "1", 2);
  mx::image::forgetSelection();
  EXPECT_NE(mx::image::selected(), mx::image::Kind::Portable) << "this processor has MMX at least";
  mx::image::forgetSelection();
}

}  // namespace
