// The differential comparison of the math sets over a fixed corpus, on whatever processor
// runs it (the processor matrix runs it on emulated 3DNow processors): every threshold seed,
// then every file of the given corpus folders, through every set the processor has.
//
//   mxdiffreplay <corpus folder>...        compare; exit status 1 on any disagreement
//   mxdiffreplay --write-seeds <folder>    write the threshold seeds as corpus files
#include <cerrno>
#include <cstdio>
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

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-seeds") == 0) return writeSeeds(argv[2]);
  if (argc < 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: mxdiffreplay <corpus folder>... | --write-seeds <folder>\n");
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
