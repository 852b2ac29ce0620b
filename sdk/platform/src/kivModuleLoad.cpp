#include "kivModuleLoad.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "kivFileCheck.h"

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

// A name under /proc/self/fd that reaches the file open as `fd` and by which nothing was
// loaded before in this process. An object that was asked for by a second name (the same
// file loaded again) answers to that name too, although only its first one is listed, so
// no name is handed out twice: load k (from 0) goes through the binary digits of k written
// as "./" (0) and ".//" (1) steps, which stays short however many modules are loaded.
std::string DescriptorName(int fd) {
  static std::atomic<unsigned long long> loads{0};
  for (;;) {
    std::string steps;
    for (unsigned long long k = loads++; k != 0; k >>= 1) steps.insert(0, (k & 1) != 0 ? ".//" : "./");
    const std::string name = "/proc/self/fd/" + steps + std::to_string(fd);
    if (!NameTaken(name)) return name;
  }
}

// True when `name` is a way to the file open as `fd` (the same device and inode).
bool SameFile(const std::string& name, int fd) {
  struct stat byName, byFd;
  return ::stat(name.c_str(), &byName) == 0 && ::fstat(fd, &byFd) == 0 && byName.st_dev == byFd.st_dev &&
         byName.st_ino == byFd.st_ino;
}

}  // namespace

void* kivModuleLoad_OpenDescriptor(int fd, const std::string& path, int flags, std::string* error) {
  const std::string viaFd = DescriptorName(fd);
  const bool byFd = SameFile(viaFd, fd);
  // A name without a slash would be looked for on the library path, not in this folder.
  const std::string loaded = byFd ? viaFd : path.find('/') == std::string::npos ? "./" + path : path;
  void* handle = dlopen(loaded.c_str(), flags);
  if (handle == nullptr)
    Set(error, "cannot load the plug-in '" + path + "': " + LoaderReason(loaded, path) +
                   (byFd ? "" : " (no /proc/self/fd here: the module was opened again by its name)"));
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

void kivModuleLoad_Close(void* handle) {
  if (handle != nullptr) dlclose(handle);
}

int kivModuleLoad_PluginFlags() { return RTLD_NOW | RTLD_LOCAL; }
