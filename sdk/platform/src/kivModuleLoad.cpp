#include "kivModuleLoad.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

#include "kivFileCheck.h"
#include "kivForever.h"
#include "kivPluginCode.h"

namespace {

void Set(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

// The loader names the file by the name it was given; the user knows it by their own.
std::string LoaderReason(const std::string& loaded, const std::string& path) {
  const char* why = dlerror();
  std::string reason = why != nullptr ? why : "unknown error";
  for (size_t at = reason.find(loaded); at != std::string::npos; at = reason.find(loaded, at + path.size()))
    reason.replace(at, loaded.size(), path);
  return reason;
}

// True when a loaded object goes by `name` as its own name. dlopen hands back such an object
// for the name without opening anything, and a module loaded through a descriptor number
// that has since been closed (and reused) may still be loaded: unloading is up to the loader.
bool NameTaken(const std::string& name) {
  return dl_iterate_phdr(
             [](dl_phdr_info* info, size_t, void* wanted) {
               return static_cast<int>(info->dlpi_name != nullptr && *static_cast<const std::string*>(wanted) ==
                                                                         info->dlpi_name);
             },
             const_cast<std::string*>(&name)) != 0;
}

// A name under /proc/self/fd that reaches what is open as `fd`, followed by `rest`, and by
// which nothing was loaded before in this process. An object that was asked for by a second
// name (the same file loaded again) answers to that name too, although only its first one is
// listed, so no name is handed out twice: load k (from 0) goes through the binary digits of k
// written as "./" (0) and ".//" (1) steps, which stays short however many modules are loaded.
std::string DescriptorName(int fd, const std::string& rest = "") {
  static std::atomic<unsigned long long> loads{0};
  for (;;) {
    std::string steps;
    for (unsigned long long k = loads++; k != 0; k >>= 1) steps.insert(0, (k & 1) != 0 ? ".//" : "./");
    const std::string name = "/proc/self/fd/" + steps + std::to_string(fd) + rest;
    if (!NameTaken(name)) return name;
  }
}

bool Same(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when `name` is a way to the file open as `fd` (the same device and inode).
bool SameFile(const std::string& name, int fd) {
  struct stat byName, byFd;
  return ::stat(name.c_str(), &byName) == 0 && ::fstat(fd, &byFd) == 0 && Same(byName, byFd);
}

// A descriptor of the folder `folder`, kept open for the rest of the process: a module loaded
// through it takes it for $ORIGIN, which the loader may expand again later (a dlopen of the
// module's own). One per folder; -1 when it cannot be opened.
int FolderDescriptor(const std::string& folder) {
  static std::mutex lock;
  std::vector<int>* const kept = &kivForever<std::vector<int>, struct KeptTag>();
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return -1;
  }
  const std::lock_guard<std::mutex> guard(lock);
  for (int known : *kept) {
    struct stat other;
    if (::fstat(known, &other) == 0 && Same(st, other)) {
      ::close(fd);
      return known;
    }
  }
  kept->push_back(fd);
  return fd;
}

// True when the object `handle` the loader mapped is the file open as `fd`: the mapping that
// holds its dynamic section is of that device and inode (/proc/self/maps).
bool MappedFrom(void* handle, int fd) {
  link_map* map = nullptr;
  struct stat st;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || ::fstat(fd, &st) != 0) return false;
  const auto at = reinterpret_cast<uintptr_t>(map->l_ld);
  FILE* maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return false;
  bool same = false;
  char line[4096];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long long start = 0, end = 0, inode = 0;
    unsigned deviceMajor = 0, deviceMinor = 0;
    if (std::sscanf(line, "%llx-%llx %*s %*s %x:%x %llu", &start, &end, &deviceMajor, &deviceMinor, &inode) != 5)
      continue;
    if (at < start || at >= end) continue;
    same = deviceMajor == major(st.st_dev) && deviceMinor == minor(st.st_dev) && inode == st.st_ino;
    break;
  }
  std::fclose(maps);
  return same;
}

// While the loader opens a module by its name in a folder, another process may put a FIFO
// there, on whose open the loader would wait for a writer for ever. For as long as the load
// runs, a thread of the watch opens any FIFO at the name for writing, writes nothing and
// closes it: the loader's open returns, its read finds the FIFO's end, and the load fails at
// once, to be refused as a file that was replaced. Where no thread can be had, the load runs
// unwatched, as it would without a FIFO.
class FifoWatch {
 public:
  FifoWatch(int folderFd, const std::string& name) : folderFd_(folderFd), name_(name) {
    started_ = pthread_create(&thread_, nullptr, &FifoWatch::Run, this) == 0;
  }
  ~FifoWatch() {
    if (!started_) return;
    {
      const std::lock_guard<std::mutex> guard(lock_);
      stopped_ = true;
    }
    stop_.notify_one();
    pthread_join(thread_, nullptr);
  }
  FifoWatch(const FifoWatch&) = delete;
  FifoWatch& operator=(const FifoWatch&) = delete;

 private:
  static void* Run(void* self) {
    auto* watch = static_cast<FifoWatch*>(self);
    std::unique_lock<std::mutex> guard(watch->lock_);
    while (!watch->stop_.wait_for(guard, std::chrono::milliseconds(5), [watch] { return watch->stopped_; })) {
      struct stat st;
      if (::fstatat(watch->folderFd_, watch->name_.c_str(), &st, 0) != 0 || !S_ISFIFO(st.st_mode)) continue;
      // Fails (ENXIO) until a reader waits on it.
      const int fd = ::openat(watch->folderFd_, watch->name_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
    return nullptr;
  }

  const int folderFd_;
  const std::string name_;
  std::mutex lock_;
  std::condition_variable stop_;
  bool stopped_ = false;
  bool started_ = false;
  pthread_t thread_{};
};

// Notes the span of the module's executable segments as a plug-in's code.
void NoteCode(void* handle) {
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return;
  struct Span {
    ElfW(Addr) base;
    uintptr_t begin = UINTPTR_MAX, end = 0;
  } span{map->l_addr};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Span*>(data);
        if (info->dlpi_addr != s->base) return 0;
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
          s->begin = std::min<uintptr_t>(s->begin, info->dlpi_addr + segment.p_vaddr);
          s->end = std::max<uintptr_t>(s->end, info->dlpi_addr + segment.p_vaddr + segment.p_memsz);
        }
        return 1;
      },
      &span);
  if (span.begin < span.end) kivPluginCode_Note(handle, span.begin, span.end);
}

}  // namespace

void* kivModuleLoad_OpenDescriptor(int fd, const std::string& path, int flags, std::string* error) {
  // Through the module's own folder while its name there still gives the file checked, so
  // that $ORIGIN in its search path names that folder, as for a plain dlopen of the path;
  // otherwise through the descriptor itself, whatever the name gives by now.
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string viaFolder;
  struct stat byName, byFd;
  const int folderFd = base.empty() ? -1 : FolderDescriptor(folder);
  if (folderFd >= 0 && ::fstatat(folderFd, base.c_str(), &byName, 0) == 0 && ::fstat(fd, &byFd) == 0 &&
      S_ISREG(byName.st_mode) && Same(byName, byFd)) {
    viaFolder = DescriptorName(folderFd, "/" + base);
    if (!SameFile(viaFolder, fd)) viaFolder.clear();
  }
  const std::string viaFd = viaFolder.empty() ? DescriptorName(fd) : std::string();
  const bool byDescriptor = !viaFolder.empty() || SameFile(viaFd, fd);
  // A name without a slash would be looked for on the library path, not in this folder.
  const std::string loaded = !viaFolder.empty() ? viaFolder
                             : byDescriptor   ? viaFd
                             : path.find('/') == std::string::npos ? "./" + path
                                                                  : path;
  void* handle = nullptr;
  {
    // A name in the folder, not the descriptor itself, may be swapped while the loader runs.
    std::optional<FifoWatch> watch;
    if (loaded != viaFd && folderFd >= 0) watch.emplace(folderFd, base);
    handle = dlopen(loaded.c_str(), flags);
  }
  if (handle == nullptr && !viaFolder.empty() && !SameFile(viaFolder, fd)) {
    dlerror();  // the loader's reason names what was put there, not the module
    Set(error, "cannot load the plug-in '" + path + "': it was replaced while it was loaded");
    return nullptr;
  }
  if (handle == nullptr) {
    Set(error, "cannot load the plug-in '" + path + "': " + LoaderReason(loaded, path) +
                   (byDescriptor ? "" : " (no /proc/self/fd here: the module was opened again by its name)"));
    return nullptr;
  }
  // The name was looked up once more by the loader: a file put in its place in between is
  // refused, not used.
  if (!viaFolder.empty() && !MappedFrom(handle, fd)) {
    dlclose(handle);
    Set(error, "cannot load the plug-in '" + path + "': it was replaced while it was loaded");
    return nullptr;
  }
  NoteCode(handle);
  return handle;
}

void* kivModuleLoad_Open(const std::string& path, int flags, std::string* error) {
  std::string why;
  const int fd = kivFile_OpenChecked(path, O_RDONLY, 0, kivFileKinds::Regular, &why);
  if (fd < 0) {
    Set(error, "cannot load the plug-in: " + why);
    return nullptr;
  }
  void* handle = kivModuleLoad_OpenDescriptor(fd, path, flags, error);
  ::close(fd);
  return handle;
}

bool kivModuleLoad_Function(void* handle, const char* name, void** function, std::string* error) {
  *function = nullptr;
  Set(error, "");
  void* address = dlsym(handle, name);
  if (address == nullptr) return false;
  Dl_info info;
  void* entry = nullptr;
  if (dladdr1(address, &info, &entry, RTLD_DL_SYMENT) != 0 && entry != nullptr) {
    // The type's bits are the same in 32- and 64-bit symbols.
    const unsigned type = ELF64_ST_TYPE(static_cast<const ElfW(Sym)*>(entry)->st_info);
    if (type != STT_FUNC && type != STT_GNU_IFUNC) {
      Set(error, std::string("exports ") + name + " as data, not as a function");
      return false;
    }
  }
  *function = address;
  return true;
}

std::string kivModuleLoad_UserPath(const std::string& path) {
  return path.empty() || path.find('/') != std::string::npos ? path : "./" + path;
}

void kivModuleLoad_Close(void* handle) {
  if (handle == nullptr) return;
  kivPluginCode_Forget(handle);
  dlclose(handle);
}

int kivModuleLoad_PluginFlags() { return RTLD_NOW | RTLD_LOCAL; }
