// The Linux platform layer of the selector: the settings and the profile integer from the
// environment, and the shipped library in a process of its own reading them.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "mxPlatform.h"
#include "mxmath.h"
#include "mxProbe.h"
#include "mxSelector.h"

namespace {

// ---- the Linux layer ----

TEST(LinuxLayer, SettingsCountOnlyAsWholeDwordNumbers) {
  const mx::Platform& linux = mx::linuxPlatform();
  // Each case is the text put into DisableMXCPUOpt (null leaves it unset), whether readSetting
  // must report the setting present, and the value it must then yield.
  struct Case {
    const char* text;  // null: unset
    bool present;
    uint32_t value;
  };
  // Only plain decimal digits that fit 32 bits count, leading zeros included ("007" gives 7).
  // Signs, surrounding spaces, hex, the empty string and 4294967296 or more all read as absent.
  const Case cases[] = {
      {nullptr, false, 0},      {"1", true, 1},        {"0", true, 0},
      {"2", true, 2},           {"007", true, 7},      {"4294967295", true, 4294967295u},
      {"4294967296", false, 0}, {"-1", false, 0},      {"yes", false, 0},
      {"1 ", false, 0},         {" 1", false, 0},      {"", false, 0},
      {"0x10", false, 0},       {"99999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(unset)");
    if (c.text)
      setenv("DisableMXCPUOpt", c.text, 1);
    else
      unsetenv("DisableMXCPUOpt");
    // The value starts at a number no case expects, so a present result must come from
    // readSetting. It is not checked when the setting is absent.
    uint32_t v = 12345;
    EXPECT_EQ(linux.readSetting("DisableMXCPUOpt", &v), c.present);
    if (c.present) {
      EXPECT_EQ(v, c.value);
    }
  }
  // Unset again so later tests, and the child processes they start, do not inherit the last case.
  unsetenv("DisableMXCPUOpt");
}

TEST(LinuxLayer, ProfileIntegerAndVersion) {
  const mx::Platform& linux = mx::linuxPlatform();
  // The section and key join into the variable MX_debug. The default comes back when it is unset
  // or not a number ("lots"), and negative numbers are accepted.
  unsetenv("MX_debug");
  EXPECT_EQ(linux.profileInt("MX", "debug", 0), 0);
  setenv("MX_debug", "3", 1);
  EXPECT_EQ(linux.profileInt("MX", "debug", 0), 3);
  setenv("MX_debug", "-1", 1);
  EXPECT_EQ(linux.profileInt("MX", "debug", 0), -1);
  setenv("MX_debug", "lots", 1);
  EXPECT_EQ(linux.profileInt("MX", "debug", 0), 0);
  unsetenv("MX_debug");
  mx::OSVersion v{};
  ASSERT_TRUE(linux.osVersion(&v));
  EXPECT_EQ(v.platformId, mx::kPlatformNT);
#if defined(__x86_64__)
  uint32_t r[4];
  ASSERT_TRUE(linux.cpuid(1, r));
  // Bit 26 of the fourth register (EDX) of leaf 1 is the SSE2 flag.
  EXPECT_TRUE((r[3] >> 26) & 1) << "every x86-64 processor has SSE2";
  EXPECT_TRUE(linux.featurePresent(mx::kFeatureSSE));
#elif defined(__aarch64__)
  uint64_t caps = 0;
  ASSERT_TRUE(linux.hwcaps(&caps));
  // The low two bits of the hardware capabilities are FP and ASIMD.
  EXPECT_EQ(caps & 3, 3u) << "every aarch64 Linux system reports FP and ASIMD";
#endif
}

// ---- the shipped library in a process of its own ----

const std::string kDisabledLine = disabledLine();

TEST(ChildProcess, DisableMXCPUOptOneIsSeenInTheSink) {
  // The second list names variables kept out of the child's environment, so the parent's own
  // settings cannot change what it selects.
  EXPECT_EQ(runProbe({"DisableMXCPUOpt=1"}, {"DisableCPUOpt"}), "sink: " + kDisabledLine + "result 2 4 6\nstatus 0\n");
  const std::string normal = runProbe({}, {"DisableCPUOpt", "DisableMXCPUOpt"});
  // rfind with position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(normal.rfind("sink: MX: (INFO) Using ", 0), 0u) << normal;
  EXPECT_NE(normal.find("result 2 4 6\n"), std::string::npos) << normal;
}

TEST(ChildProcess, DisableMXAVX2CapsTheSelectionAtTheOlderSets) {
  const std::string capped = runProbe({"DisableMXAVX2=1"}, {"DisableCPUOpt", "DisableMXCPUOpt"});
  EXPECT_EQ(capped.rfind("sink: MX: (INFO) Using ", 0), 0u) << capped;
  EXPECT_EQ(capped.find("AVX2"), std::string::npos) << capped;
  EXPECT_NE(capped.find("result 2 4 6\n"), std::string::npos) << capped;
  const std::string normal = runProbe({}, {"DisableCPUOpt", "DisableMXCPUOpt", "DisableMXAVX2"});
  // The AVX2 line is expected only where this processor can use AVX2. Elsewhere AVX2 must not
  // appear anywhere in the output.
  if (mx::avx2Usable())
    EXPECT_EQ(normal.rfind("sink: MX: (INFO) Using AVX2 and FMA Instructions\r\n", 0), 0u) << normal;
  else
    EXPECT_EQ(normal.find("AVX2"), std::string::npos) << normal;
}

#if defined(__aarch64__)
TEST(ChildProcess, DisableMXNEONLeavesThePortableSet) {
  EXPECT_EQ(runProbe({"DisableMXNEON=1"}, {"DisableCPUOpt", "DisableMXCPUOpt"}),
            "sink: MX: (INFO) Using portable routines\r\nresult 2 4 6\nstatus 0\n");
  EXPECT_EQ(runProbe({}, {"DisableCPUOpt", "DisableMXCPUOpt", "DisableMXNEON"}),
            "sink: MX: (INFO) Using NEON Instructions\r\nresult 2 4 6\nstatus 0\n");
}
#endif

TEST(ChildProcess, WithoutASinkLinesGoWhereMXOutputSays) {
  // With no sink and MX_output kept out, the selector's line appears nowhere in the captured
  // output. MX_output=stderr brings it back ahead of the result.
  EXPECT_EQ(runProbe({"DisableMXCPUOpt=1"}, {"MX_output"}, {"--no-sink"}), "result 2 4 6\nstatus 0\n");
  EXPECT_EQ(runProbe({"MX_output=stderr", "DisableMXCPUOpt=1"}, {}, {"--no-sink"}),
            kDisabledLine + "result 2 4 6\nstatus 0\n");
}

// The shipped library loaded, used and unloaded again and again, as a host does with a plug-in
// that carries it: each load makes its own first call, and a fork after the unload runs no
// handler the unloaded library left behind (it has one for children forked during its
// selection).
TEST(ChildProcess, UnloadedLibraryLeavesNothingForAFork) {
  using Translation = MXMATRIX* (*)(MXMATRIX*, float, float, float);
  for (int load = 0; load < 3; ++load) {
    SCOPED_TRACE("load " + std::to_string(load));
    // Each pass loads a fresh copy, so its first call selects the routines again.
    void* library = dlopen(MXMATH_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto translation = reinterpret_cast<Translation>(dlsym(library, "MXMatrixTranslation"));
    ASSERT_NE(translation, nullptr) << dlerror();
    MXMATRIX m;
    translation(&m, 1, 2, 3);
    EXPECT_EQ(m.m[3][1], 2.0f);
    ASSERT_EQ(dlclose(library), 0) << dlerror();
    // If the path is still mapped, dlclose left the library in place and the fork below would show
    // nothing.
    std::ifstream maps("/proc/self/maps");
    const std::string mapped((std::istreambuf_iterator<char>(maps)), {});
    EXPECT_EQ(mapped.find(MXMATH_LIBRARY_PATH), std::string::npos) << "the library stayed loaded; the fork proves nothing";
    // The child exits at once with 7. Any fork handler the library left would have to run code
    // that is no longer mapped, so status 7 shows that none ran.
    const pid_t child = fork();
    if (child == 0) _exit(7);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << "the fork's child ended with status " << status;
  }
}

}  // namespace
