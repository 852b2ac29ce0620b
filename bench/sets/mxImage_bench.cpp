// The image reducers' routines (portable, MMX, SSE2, AVX2: each one this processor runs),
// halving a 640x360 picture of 32-bit pixels, beside a plain scalar loop built for baseline
// x86-64 and for x86-64-v3, in megabytes of input a second. Run with
// --benchmark_enable_random_interleaving=true and repetitions: the table at the end takes
// each one's best repetition, since other work on the machine only ever adds time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "mxImage.h"

// Both take the signature of MXBENCH_SCALAR_LOOP, whose macro gives each build of the scalar loop
// its own function name.
extern "C" void mxbenchScalarLoopBaseline(unsigned char* out, const unsigned char* in, uint32_t width, uint32_t height);
extern "C" void mxbenchScalarLoopV3(unsigned char* out, const unsigned char* in, uint32_t width, uint32_t height);

namespace {

// 640x360 pixels of 4 bytes make 921,600 input bytes, halved to 320x180 pixels, or 230,400 output
// bytes.
constexpr uint32_t kWidth = 640, kHeight = 360;
// This string is both the registered benchmark's name and the key the table divides every rate by,
// so the two must match.
const char* const kScalarBaseline = "scalar loop x86-64";

struct Picture {
  std::vector<unsigned char> in, out;
  // Each 2x2 block of 4-byte pixels becomes one pixel, so the output is a quarter of the input.
  // The fixed seed gives every run and routine the same bytes.
  Picture() : in(size_t{kWidth} * kHeight * 4), out(in.size() / 4) {
    std::mt19937 gen(5);
    for (unsigned char& b : in) b = static_cast<unsigned char>(gen());
  }
};

// Built on the first call and shared by every benchmark, so the fill stays outside the timed
// loops.
Picture& picture() {
  static Picture p;
  return p;
}

void routine(benchmark::State& state, mx::image::Routine halve) {
  Picture& p = picture();
  for (auto _ : state) {
    // The output pitch is kWidth*2 = 1280 bytes (320 pixels of 4 bytes), and the input pitch is
    // 2560.
    halve(p.out.data(), kWidth * 2, p.in.data(), kWidth * 4, kWidth, kHeight, 0);
    benchmark::ClobberMemory();
  }
  // Counts input bytes, 921,600 per iteration, so the rate is in bytes of input a second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.in.size()));
}

void scalar(benchmark::State& state, void (*loop)(unsigned char*, const unsigned char*, uint32_t, uint32_t)) {
  Picture& p = picture();
  for (auto _ : state) {
    loop(p.out.data(), p.in.data(), kWidth, kHeight);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.in.size()));
}

class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // Skips aggregate rows and failed runs, so only single repetitions compete for the best.
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      const auto rate = r.counters.find("bytes_per_second");
      if (rate == r.counters.end()) continue;
      // operator[] inserts 0.0 the first time a name is seen, so the max starts from zero.
      double& best = rates_[r.benchmark_name()];
      best = std::max(best, static_cast<double>(rate->second));
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void printTable() const {
    const auto base = rates_.find(kScalarBaseline);
    std::printf("\nImage reducers, %ux%u pixels: megabytes of input a second (best repetition), and that over the\n"
                "plain scalar loop built for baseline x86-64. The entries choose the %s routine here.\n\n",
                kWidth, kHeight, mx::image::kindName(mx::image::selected()));
    std::printf("| %-22s | %9s | %8s |\n|------------------------|-----------|----------|\n", "routine", "MB/s", "ratio");
    for (const auto& [name, rate] : rates_) {
      // Without the baseline entry, every ratio prints as 0.
      const double ratio = base == rates_.end() ? 0 : rate / base->second;
      std::printf("| %-22s | %9.0f | %8.2f |\n", name.c_str(), rate / 1e6, ratio);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int k = 0; k < mx::image::kKindCount; ++k) {
    const auto kind = static_cast<mx::image::Kind>(k);
    // Kinds this processor cannot run get no benchmark at all.
    if (!mx::image::processorRuns(kind)) continue;
    const std::string name = std::string("MXImageHalve ") + mx::image::kindName(kind);
    benchmark::RegisterBenchmark(name.c_str(), routine, mx::image::routine(kind));
  }
  benchmark::RegisterBenchmark(kScalarBaseline, scalar, &mxbenchScalarLoopBaseline);
  __builtin_cpu_init();
  // The x86-64-v3 loop is registered only where both features are reported.
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
    benchmark::RegisterBenchmark("scalar loop x86-64-v3", scalar, &mxbenchScalarLoopV3);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Printed after every run, since rates_ keeps the best across all repetitions.
  reporter.printTable();
  benchmark::Shutdown();
  return 0;
}
