// The differential comparison of the math sets over a fixed corpus, on whatever processor
// runs it (the processor matrix runs it on emulated 3DNow processors): every threshold seed,
// then every file of the given corpus folders, through every set the processor has.
//
//   mxdiffreplay <corpus folder>...        compare; exit status 1 on any disagreement
//   mxdiffreplay --write-seeds <folder>    write the threshold seeds as corpus files
//   mxdiffreplay --search <first> <count> [<folder>]
//                                          compare the cancellation inputs of seeds first to
//                                          first + count - 1 in every rounding mode and flush
//                                          mode; write those that disagree to the folder
#include <cerrno>
#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "mxDifferential.h"

namespace fs = std::filesystem;

namespace {

// File names from the seed names: letters and digits kept, anything else one '_'.
std::string fileName(const std::string& name) {
  std::string s;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (plain) s += c;
    else if (!s.empty() && s.back() != '_') s += '_';
  }
  return s;
}

int writeSeeds(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    std::fprintf(stderr, "cannot create \"%s\": %s\n", folder.c_str(), ec.message().c_str());
    return 1;
  }
  for (const mxdiff::Seed& seed : mxdiff::thresholdSeeds()) {
    const fs::path path = folder / fileName(seed.name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
    out.close();
    if (!out) {
      std::fprintf(stderr, "cannot write \"%s\": %s\n", path.c_str(), std::strerror(errno));
      return 1;
    }
  }
  return 0;
}

}  // namespace

// The search: each input under the four rounding modes, with every flush mode.
int search(uint32_t first, uint32_t count, const char* folder) {
  const std::vector<mxtest::Set> sets = mxdiff::setsOfThisProcessor();
  const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
  const char* const modeNames[] = {"to nearest", "up", "down", "toward zero"};
  uint32_t failed = 0;
  for (uint32_t seed = first; seed - first < count; ++seed) {
    const std::vector<uint8_t> input = mxdiff::cancellationInput(seed);
    for (int m = 0; m < 4; ++m) {
      std::fesetround(modes[m]);
      const std::string report = mxdiff::compare(input.data(), input.size(), sets);
      std::fesetround(FE_TONEAREST);
      if (report.empty()) continue;
      ++failed;
      std::printf("FAILED seed %u, rounding %s:\n%s", seed, modeNames[m], report.c_str());
      if (folder) {
        const fs::path path = fs::path(folder) / ("cancellation_" + std::to_string(seed));
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
      }
      break;
    }
  }
  std::printf("%u inputs of the search, each in 4 rounding modes: %u passed, %u failed\n", count, count - failed, failed);
  return failed ? 1 : 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-seeds") == 0) return writeSeeds(argv[2]);
  if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--search") == 0)
    return search(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)),
                  static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)), argc == 5 ? argv[4] : nullptr);
  if (argc < 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: mxdiffreplay <corpus folder>... | --write-seeds <folder> | --search <first> <count> [<folder>]\n");
    return 2;
  }
  const std::vector<mxtest::Set> sets = mxdiff::setsOfThisProcessor();
  std::printf("sets:");
  for (mxtest::Set s : sets) std::printf(" %s", mxtest::setName(s).c_str());
  std::printf("\n");

  int passed = 0, failed = 0;
  auto check = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string report = mxdiff::compare(bytes.data(), bytes.size(), sets, mxdiff::Flush::kNone);
    if (report.empty()) {
      ++passed;
    } else {
      ++failed;
      std::printf("FAILED %s:\n%s", name.c_str(), report.c_str());
    }
  };
  for (const mxdiff::Seed& seed : mxdiff::thresholdSeeds()) check(seed.name, seed.bytes);
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    fs::directory_iterator it(argv[i], ec);
    if (ec) {
      std::fprintf(stderr, "cannot read the corpus \"%s\": %s\n", argv[i], ec.message().c_str());
      return 1;
    }
    for (const fs::directory_entry& entry : it) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (in.bad()) {
        std::fprintf(stderr, "cannot read \"%s\": %s\n", entry.path().c_str(), std::strerror(errno));
        return 1;
      }
      check(entry.path().string(), bytes);
    }
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
