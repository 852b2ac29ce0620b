// A child for the runner's tests: does what its arguments say, in order.
//   args A B ...  prints each later argument in brackets, one a line, and stops
//   out TEXT      TEXT on standard output      err TEXT  TEXT on standard error
//   env NAME      NAME=VALUE, or "NAME unset"  stdin     copies standard input to output
//   exit N        exits with N                 signal N  raises signal N
//   sleep S       sleeps S seconds
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* what = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (std::strcmp(what, "args") == 0) {
      for (int k = i + 1; k < argc; ++k) std::printf("[%s]\n", argv[k]);
      return 0;
    }
    if (std::strcmp(what, "stdin") == 0) {
      for (int c; (c = std::getchar()) != EOF;) std::putchar(c);
      continue;
    }
    ++i;
    if (std::strcmp(what, "out") == 0) {
      std::printf("%s", value);
      std::fflush(stdout);
    } else if (std::strcmp(what, "err") == 0) {
      std::fprintf(stderr, "%s", value);
    } else if (std::strcmp(what, "env") == 0) {
      const char* set = std::getenv(value);
      set ? std::printf("%s=%s\n", value, set) : std::printf("%s unset\n", value);
    } else if (std::strcmp(what, "exit") == 0) {
      return std::atoi(value);
    } else if (std::strcmp(what, "signal") == 0) {
      std::fflush(stdout);
      ::raise(std::atoi(value));
    } else if (std::strcmp(what, "sleep") == 0) {
      ::sleep(static_cast<unsigned>(std::atoi(value)));
    } else {
      std::fprintf(stderr, "childProbe: unknown step '%s'\n", what);
      return 2;
    }
  }
  return 0;
}
