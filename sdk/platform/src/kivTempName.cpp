/*
 * Builds names of the form ".kiv", the process id, "_" and six letters or digits, and reads the id
 * back from such a name. A process-wide atomic counter varies the name from call to call.
 */
#include "kivTempName.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>

#include "kivFileOut.h"

namespace kivTemp {

namespace {

std::atomic<unsigned long long> sequence{0};

}  // namespace

std::string UniqueName() {
  // Six characters from a 62-letter alphabet.
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const unsigned long pid = static_cast<unsigned long>(::getpid());
  const unsigned long long now =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  // The counter is incremented atomically, so callers on different threads each mix in a different
  // value.
  unsigned long long mix = now ^ (static_cast<unsigned long long>(pid) << 32) ^ (sequence++ * 0x9E3779B97F4A7C15ull);
  mix ^= mix >> 29;
  mix *= 0xBF58476D1CE4E5B9ull;
  mix ^= mix >> 32;
  std::string letters(6, 'x');
  for (char& c : letters) {
    c = alphabet[mix % 62];
    mix /= 62;
  }
  return ".kiv" + std::to_string(pid) + "_" + letters;
}

}  // namespace kivTemp

long kivFileOut_TemporaryPid(const char* fileName) {
  if (std::strncmp(fileName, ".kiv", 4) != 0) return 0;
  const char* p = fileName + 4;
  const char* digits = p;
  long pid = 0;
  while (*p >= '0' && *p <= '9' && p - digits < 9) pid = pid * 10 + (*p++ - '0');
  // At most nine digits are read, so the pid cannot overflow a long. A name with no digits, or
  // with no "_" right after them, gives 0.
  if (p == digits || *p != '_') return 0;
  const char* letters = ++p;
  while (std::isalnum(static_cast<unsigned char>(*p))) ++p;
  // Exactly six alphanumerics must end the name, so ".kiv42_aB3xY9" gives 42. A pid of zero also
  // gives 0.
  return p - letters == 6 && *p == '\0' && pid > 0 ? pid : 0;
}
