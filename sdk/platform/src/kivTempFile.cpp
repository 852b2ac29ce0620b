#include "kivTempFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "kivFileOut.h"

namespace kivTemp {

namespace {

std::atomic<unsigned long long> sequence{0};

// Six characters from a 62-letter alphabet, different for every call in every process.
std::string UniqueLetters() {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const unsigned long long now =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  unsigned long long mix = now ^ (static_cast<unsigned long long>(::getpid()) << 32) ^ (sequence++ * 0x9E3779B97F4A7C15ull);
  mix ^= mix >> 29;
  mix *= 0xBF58476D1CE4E5B9ull;
  mix ^= mix >> 32;
  std::string letters(6, 'x');
  for (char& c : letters) {
    c = alphabet[mix % 62];
    mix /= 62;
  }
  return letters;
}

}  // namespace

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int Create(const std::string& dir, int mode, int (*open)(const char* path, int flags, int mode),
           std::string* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = dir + "/.kiv" + std::to_string(::getpid()) + "_" + UniqueLetters();
    const int fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  name->clear();
  return -1;
}

void TakeOwnerAndMode(int fd, const struct stat& like) {
  struct stat now;
  if (::fstat(fd, &now) == 0 && (now.st_uid != like.st_uid || now.st_gid != like.st_gid)) {
    // Another owner is for root only; otherwise the file stays the writer's own, with
    // the group kept where the writer belongs to it.
    const bool given =
        ::fchown(fd, like.st_uid, like.st_gid) == 0 || ::fchown(fd, static_cast<uid_t>(-1), like.st_gid) == 0;
    (void)given;
  }
  (void)::fchmod(fd, like.st_mode & 07777);
}

void SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace kivTemp

long kivFileOut_TemporaryPid(const char* fileName) {
  if (std::strncmp(fileName, ".kiv", 4) != 0) return 0;
  const char* p = fileName + 4;
  const char* digits = p;
  long pid = 0;
  while (*p >= '0' && *p <= '9' && p - digits < 9) pid = pid * 10 + (*p++ - '0');
  if (p == digits || *p != '_') return 0;
  const char* letters = ++p;
  while (std::isalnum(static_cast<unsigned char>(*p))) ++p;
  return p - letters == 6 && *p == '\0' && pid > 0 ? pid : 0;
}
