// Preloaded into towerhost (LD_PRELOAD) to make the host's own `operator new` fail in turn.
//
//   KIV_NEW_FAULT_NTH=N      the Nth operator new called from the program's own code throws
//                            std::bad_alloc (the nothrow forms return null)
//   KIV_NEW_FAULT_REPORT=F   at exit: "news N failed F", N the calls counted, F those failed
//
// Only calls made from the program's own code, once its main has begun and with no other
// module on the way there, count: the host, its renderer and what is linked into it. The graphics driver and its compiler, which the program loads,
// end the process on a failed allocation by their own design, and are left alone.
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <link.h>
#include <sys/auxv.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <new>

namespace {

std::atomic<unsigned long> g_counted{0}, g_failed{0};
unsigned long g_nth = 0;
// The program's code, where counted calls come from; and whether its main has begun (a
// static initialiser that fails ends any program).
uintptr_t g_codeBegin = 0, g_codeEnd = 0;
std::atomic<bool> g_inMain{false};
int (*g_main)(int, char**, char**) = nullptr;

struct Setup {
  Setup() {
    if (const char* nth = std::getenv("KIV_NEW_FAULT_NTH")) g_nth = std::strtoul(nth, nullptr, 10);
    // The program's executable segments, from its program headers.
    const auto* headers = reinterpret_cast<const ElfW(Phdr)*>(getauxval(AT_PHDR));
    const auto count = static_cast<size_t>(getauxval(AT_PHNUM));
    uintptr_t bias = 0;
    for (size_t i = 0; i < count; ++i)
      if (headers[i].p_type == PT_PHDR) bias = reinterpret_cast<uintptr_t>(headers) - headers[i].p_vaddr;
    for (size_t i = 0; i < count; ++i) {
      if (headers[i].p_type != PT_LOAD || (headers[i].p_flags & PF_X) == 0) continue;
      g_codeBegin = bias + headers[i].p_vaddr;
      g_codeEnd = g_codeBegin + headers[i].p_memsz;
    }
    // The first backtrace loads the unwinder, which must not happen inside operator new.
    void* frames[4];
    backtrace(frames, 4);
  }
  ~Setup() {
    const char* report = std::getenv("KIV_NEW_FAULT_REPORT");
    if (report == nullptr) return;
    if (FILE* f = std::fopen(report, "w")) {
      std::fprintf(f, "news %lu failed %lu\n", g_counted.load(), g_failed.load());
      std::fclose(f);
    }
  }
} setup;

int MainStarted(int argc, char** argv, char** env) {
  g_inMain = true;
  return g_main(argc, argv, env);
}

// The module holding `address`, or null.
void* ModuleOf(const void* address) {
  Dl_info info{};
  return dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}

// Whether the whole call chain is the program's own: an engine library or the plug-in that
// calls a template the program instantiated (the program's copy is the one every module
// uses) is not the host, and takes its failures itself.
bool HostCallChain() {
  static void* const allowed[] = {ModuleOf(reinterpret_cast<void*>(getauxval(AT_PHDR))),
                                  ModuleOf(reinterpret_cast<void*>(&ModuleOf)),
                                  ModuleOf(reinterpret_cast<void*>(&std::terminate)),
                                  ModuleOf(reinterpret_cast<void*>(&std::fopen)),
                                  // a sanitizer's runtime, which wraps malloc and main's start
                                  ModuleOf(dlsym(RTLD_DEFAULT, "malloc")),
                                  ModuleOf(dlsym(RTLD_NEXT, "__libc_start_main"))};
  void* frames[64];
  const int count = backtrace(frames, 64);
  for (int i = 0; i < count; ++i) {
    void* module = ModuleOf(frames[i]);
    if (std::find(std::begin(allowed), std::end(allowed), module) == std::end(allowed)) return false;
  }
  return true;
}

// Whether this call, made from `caller`, is the one to fail.
bool Fails(void* caller) {
  const auto at = reinterpret_cast<uintptr_t>(caller);
  if (!g_inMain || at < g_codeBegin || at >= g_codeEnd || !HostCallChain()) return false;
  const unsigned long n = ++g_counted;
  if (n != g_nth) return false;
  ++g_failed;
  return true;
}

void* Allocate(std::size_t bytes, void* caller) {
  if (Fails(caller)) throw std::bad_alloc();
  if (void* block = std::malloc(bytes != 0 ? bytes : 1)) return block;
  throw std::bad_alloc();
}

void* AllocateOrNull(std::size_t bytes, void* caller) noexcept {
  if (Fails(caller)) return nullptr;
  return std::malloc(bytes != 0 ? bytes : 1);
}

}  // namespace

// The C library's entry to main, wrapped so that counting begins with main.
extern "C" int __libc_start_main(int (*main)(int, char**, char**), int argc, char** argv, void (*init)(),
                                 void (*fini)(), void (*rtldFini)(), void* stackEnd) {
  using Start = int (*)(int (*)(int, char**, char**), int, char**, void (*)(), void (*)(), void (*)(), void*);
  const auto real = reinterpret_cast<Start>(dlsym(RTLD_NEXT, "__libc_start_main"));
  g_main = main;
  return real(&MainStarted, argc, argv, init, fini, rtldFini, stackEnd);
}

void* operator new(std::size_t bytes) { return Allocate(bytes, __builtin_return_address(0)); }
void* operator new[](std::size_t bytes) { return Allocate(bytes, __builtin_return_address(0)); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  return AllocateOrNull(bytes, __builtin_return_address(0));
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  return AllocateOrNull(bytes, __builtin_return_address(0));
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
