// The platform layer in use, and the Linux layer.
//
// Settings come from the environment: "DisableCPUOpt", "DisableMXCPUOpt" and the sets' own
// ("DisableMXAVX2", "DisableMXNEON", "DisableMMX") as whole numbers 0..4294967295, the profile integer "debug" of the section "MX" as "MX_debug".
// Debugger lines go to the sink a host installs (MXSetDebugSink), else to the file or
// standard error ("stderr") named by "MX_output", else nowhere. The file must be a regular
// file: it is opened once (again only when "MX_output" names another one), appended to and
// flushed line by line; anything else (a FIFO, a directory, a device) is refused with one
// line on standard error naming it and what it is, and the lines are dropped.
#include "mxPlatform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <sys/auxv.h>

#include "kivForever.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

#include "mxCpuid.h"
#include "mxDebugSink.h"

namespace mx {

namespace {

// A DWORD setting counts only as a whole decimal number that fits in 32 bits.
bool parseDword(const char* text, uint32_t* value) {
  if (!text || !*text) return false;
  uint64_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > 0xFFFFFFFFull) return false;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

bool linuxReadSetting(const char* name, uint32_t* value) { return parseDword(std::getenv(name), value); }

int32_t linuxProfileInt(const char* section, const char* key, int32_t fallback) {
  const std::string name = std::string(section) + "_" + key;
  const char* text = std::getenv(name.c_str());
  if (!text || !*text) return fallback;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return fallback;
  return static_cast<int32_t>(v);
}

// "is a FIFO, not a regular file" and the like.
std::string notRegular(mode_t mode) {
  const char* kind = S_ISFIFO(mode)   ? "a FIFO"
                     : S_ISDIR(mode)  ? "a directory"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                                      : "a special file";
  return std::string("is ") + kind + ", not a regular file";
}

// The file named by "MX_output", kept open between lines.
class DebugFile {
 public:
  void write(const char* target, const char* line) {
    const std::lock_guard<std::mutex> hold(mutex_);
    if (path_ != target) open(target);
    if (file_) std::fputs(line, file_);
  }

 private:
  void open(const char* target) {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    path_ = target;
    // Without O_NONBLOCK, opening a FIFO would wait for a reader; the type is checked on the
    // open descriptor, so the file cannot be swapped between the check and the writes.
    const int fd = ::open(target, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
      struct stat st;
      const int openError = errno;
      if (::stat(target, &st) == 0 && !S_ISREG(st.st_mode))
        refuse(target, notRegular(st.st_mode).c_str());
      else
        refuse(target, std::strerror(openError));
      return;
    }
    struct stat st;
    std::string why;
    if (::fstat(fd, &st) != 0) why = std::strerror(errno);
    else if (!S_ISREG(st.st_mode)) why = notRegular(st.st_mode);
    if (!why.empty()) {
      ::close(fd);
      refuse(target, why.c_str());
      return;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0 || !(file_ = ::fdopen(fd, "a"))) {
      const int error = errno;
      ::close(fd);
      refuse(target, std::strerror(error));
      return;
    }
    std::setvbuf(file_, nullptr, _IOLBF, 0);
  }

  static void refuse(const char* target, const char* why) {
    std::fprintf(stderr, "MX: the debug output \"%s\" is not written: %s\r\n", target, why);
  }

  std::mutex mutex_;
  std::string path_;
  FILE* file_ = nullptr;
};

void linuxDebugOutput(const char* line) {
  if (toDebugSink(line)) return;
  const char* target = std::getenv("MX_output");
  if (!target || !*target) return;
  if (std::strcmp(target, "stderr") == 0) {
    std::fputs(line, stderr);
    return;
  }
  // Never destroyed: lines may still come while the process exits.
  kivForever<DebugFile, struct DebugFileTag>().write(target, line);
}

// Linux saves the SSE state of every thread, as the NT family does.
bool linuxOSVersion(OSVersion* version) {
  utsname u{};
  uint32_t major = 0, minor = 0;
  if (uname(&u) == 0) std::sscanf(u.release, "%u.%u", &major, &minor);
  *version = {major, minor, 0, kPlatformNT};
  return true;
}

#if defined(__i386__) || defined(__x86_64__)

bool cpuinfoHasFlag(const char* flag) {
  FILE* f = std::fopen("/proc/cpuinfo", "r");
  if (!f) return false;
  char line[4096];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "flags", 5) != 0) continue;
    const size_t n = std::strlen(flag);
    for (char* p = std::strstr(line, flag); p; p = std::strstr(p + 1, flag)) {
      const bool startOk = p > line && (p[-1] == ' ' || p[-1] == '\t');
      const bool endOk = p[n] == ' ' || p[n] == '\n' || p[n] == '\0';
      if (startOk && endOk) {
        found = true;
        break;
      }
    }
    break;
  }
  std::fclose(f);
  return found;
}

// EDX bit of a CPUID leaf; false when the processor lacks CPUID or the leaf.
bool cpuidEdxBit(uint32_t leaf, int bit) {
  unsigned a, b, c, d;
  return __get_cpuid(leaf, &a, &b, &c, &d) && ((d >> bit) & 1);
}

// The processor's own bit decides first: under a user-mode emulator /proc/cpuinfo describes
// the host, not the processor the program runs on.
bool linuxFeaturePresent(uint32_t code) {
  switch (code) {
    case kFeatureSSE:
      // The kernel must also save the SSE state. Not every kernel fills AT_HWCAP with the
      // CPUID feature bits; the flags always name it.
      return cpuidEdxBit(1, 25) && (cpuinfoHasFlag("sse") || ((getauxval(AT_HWCAP) >> 25) & 1));
    case kFeature3DNow:
      // The 3DNow registers are the x87 registers, whose state every kernel saves.
      return cpuidEdxBit(0x80000001u, 31);
    default:
      return false;
  }
}

#else

bool linuxFeaturePresent(uint32_t) { return false; }

#endif

#if defined(__aarch64__)
bool linuxHwcaps(uint64_t* caps) {
  *caps = getauxval(AT_HWCAP);
  return true;
}
#else
bool linuxHwcaps(uint64_t*) { return false; }
#endif

constexpr Platform kLinux = {linuxReadSetting,    linuxProfileInt, linuxDebugOutput,     linuxOSVersion,
                             linuxFeaturePresent, processorCpuid,  processorSavedStates, linuxHwcaps};

constinit std::atomic<const Platform*> g_platform{&kLinux};

}  // namespace

const Platform& platform() { return *g_platform.load(std::memory_order_relaxed); }

void setPlatform(const Platform* layer) { g_platform.store(layer ? layer : &kLinux, std::memory_order_relaxed); }

const Platform& linuxPlatform() { return kLinux; }

}  // namespace mx
