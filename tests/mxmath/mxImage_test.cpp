// The image reducers: every routine this processor runs gives the bytes of the formula for
// every size up to 33 by 33, at any pitch, touching nothing beyond the image; the public
// entries' argument rules; and the choice of the routine on the first use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "mxFakePlatform.h"
#include "mxImage.h"
#include "mxTestSupport.h"
#include "mxmath.h"

using mx::image::Kind;

namespace {

constexpr unsigned char kUntouched = 0xA5;

// The formula, byte by byte: output (r, j) from input rows 2r and 2r + 1 and columns 2j and
// 2j + 1, each taken as the last one beyond the edge.
std::vector<unsigned char> halved(const std::vector<unsigned char>& in, uint32_t inPitch, uint32_t width,
                                  uint32_t height, bool opaque) {
  const uint32_t w = (width + 1) / 2, h = (height + 1) / 2;
  std::vector<unsigned char> out(size_t{w} * h * 4);
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t j = 0; j < w; ++j)
      for (uint32_t c = 0; c < 4; ++c) {
        unsigned sum = 2;
        for (const uint32_t y : {2 * r, std::min(2 * r + 1, height - 1)})
          for (const uint32_t x : {2 * j, std::min(2 * j + 1, width - 1)}) sum += in[size_t{y} * inPitch + x * 4 + c];
        out[(size_t{r} * w + j) * 4 + c] = c == 3 && opaque ? 255 : static_cast<unsigned char>(sum / 4);
      }
  return out;
}

std::vector<Kind> routinesOfThisProcessor() {
  std::vector<Kind> kinds;
  for (const Kind k : {Kind::Portable, Kind::MMX, Kind::SSE2, Kind::AVX2, Kind::NEON})
    if (mx::image::processorRuns(k)) kinds.push_back(k);
  return kinds;
}

// Runs one routine over an input at the given pitch, into an output of the given padding
// per row; fails where a byte differs from the formula or a byte between or after the rows
// changed.
void expectHalved(Kind kind, const std::vector<unsigned char>& in, uint32_t inPitch, uint32_t width, uint32_t height,
                  uint32_t outPad, bool opaque, const std::string& what) {
  const uint32_t w = (width + 1) / 2, h = (height + 1) / 2, outPitch = w * 4 + outPad;
  std::vector<unsigned char> out(size_t{h} * outPitch + 16, kUntouched);
  mx::image::routine(kind)(out.data(), outPitch, in.data(), inPitch, width, height, opaque ? 0xFF000000u : 0);
  const std::vector<unsigned char> want = halved(in, inPitch, width, height, opaque);
  bool same = true, untouched = true;
  for (uint32_t r = 0; r < h; ++r) {
    same = same && (w == 0 || std::memcmp(out.data() + size_t{r} * outPitch, want.data() + size_t{r} * w * 4, size_t{w} * 4) == 0);
    for (uint32_t k = w * 4; k < outPitch; ++k) untouched = untouched && out[size_t{r} * outPitch + k] == kUntouched;
  }
  for (size_t k = size_t{h} * outPitch; k < out.size(); ++k) untouched = untouched && out[k] == kUntouched;
  EXPECT_TRUE(same) << mx::image::kindName(kind) << ", " << what;
  EXPECT_TRUE(untouched) << mx::image::kindName(kind) << ", " << what << ": a byte outside the output changed";
}

// Every size from 0 by 0 to 33 by 33, random bytes, tight and odd pitches.
TEST(ImageHalve, EveryRoutineEverySizeEveryPitch) {
  std::mt19937 gen(35);
  for (const Kind kind : routinesOfThisProcessor())
    for (uint32_t height = 0; height <= 33; ++height)
      for (uint32_t width = 0; width <= 33; ++width) {
        const uint32_t pad = (width + height) % 7;  // 0 to 6 bytes: odd pitches among them
        const uint32_t inPitch = width * 4 + pad;
        std::vector<unsigned char> in(size_t{height} * inPitch + 1);
        for (unsigned char& b : in) b = static_cast<unsigned char>(gen());
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        expectHalved(kind, in, inPitch, width, height, pad % 3, (width ^ height) & 1, size);
        if (HasFailure()) return;
      }
}

// The rounding of every sum of four bytes, through each routine: every block of a 64 by 2
// image a byte pattern where the sums 0 to 1020 all occur, with and without the alpha byte.
TEST(ImageHalve, RoundingOfEverySum) {
  const uint32_t width = 512, height = 2;
  std::vector<unsigned char> in(width * height * 4);
  for (uint32_t p = 0; p < width; ++p)
    for (uint32_t c = 0; c < 4; ++c) {
      // Pixel p and its neighbours below hold four bytes summing to (p * 4 + c) % 1021.
      const unsigned sum = (p / 2 * 4 + c) % 1021;
      const unsigned a = std::min(sum, 255u), b = std::min(sum - a, 255u), d = std::min(sum - a - b, 255u);
      in[p * 4 + c] = static_cast<unsigned char>(p % 2 ? b : a);
      in[(width + p) * 4 + c] = static_cast<unsigned char>(p % 2 ? sum - a - b - d : d);
    }
  for (const Kind kind : routinesOfThisProcessor())
    for (const bool opaque : {false, true}) expectHalved(kind, in, width * 4, width, height, 0, opaque, "sums 0 to 1020");
}

// An image that ends where the memory does: a routine reads the bytes of the image and no
// further, for every width of a block's size around each routine's.
TEST(ImageHalve, ImagesEndingAtAnUnmappedPage) {
  for (const Kind kind : routinesOfThisProcessor())
    for (uint32_t width = 1; width <= 40; ++width)
      for (const uint32_t height : {1u, 2u, 3u}) {
        const uint32_t pitch = width * 4 + width % 3;
        const size_t bytes = size_t{height - 1} * pitch + width * 4;
        mxtest::GuardPage guard;
        unsigned char* in = guard.last(bytes);
        for (size_t k = 0; k < bytes; ++k) in[k] = static_cast<unsigned char>(k * 7);
        std::vector<unsigned char> copy(in, in + bytes);
        copy.resize(size_t{height} * pitch);
        expectHalved(kind, copy, pitch, width, height, 0, false, std::to_string(width) + "x" + std::to_string(height));
        // In place, the output ending where the input does.
        mx::image::routine(kind)(in, pitch, in, pitch, width, height, 0);
        const std::vector<unsigned char> want = halved(copy, pitch, width, height, false);
        const uint32_t w = (width + 1) / 2;
        for (uint32_t r = 0; r < (height + 1) / 2; ++r)
          EXPECT_EQ(std::memcmp(in + size_t{r} * pitch, want.data() + size_t{r} * w * 4, w * 4), 0)
              << mx::image::kindName(kind) << ", in place, " << width << "x" << height << ", row " << r;
      }
}

// The public entries: what they accept and what they refuse (null, writing nothing).
TEST(ImageHalve, EntriesCheckTheirArguments) {
  std::vector<unsigned char> buffer(4096, kUntouched);
  unsigned char* base = buffer.data();
  const auto untouched = [&] { return std::all_of(buffer.begin(), buffer.end(), [](unsigned char b) { return b == kUntouched; }); };
  const uintptr_t top = UINTPTR_MAX - 64;
  struct Case {
    const char* name;
    void* out;
    uint32_t outPitch;
    const void* in;
    uint32_t inPitch, width, height;
  };
  const Case refused[] = {
      {"null output", nullptr, 16, base + 2048, 32, 8, 8},
      {"null input", base, 16, nullptr, 32, 8, 8},
      {"output rows overlapping", base, 12, base + 2048, 32, 8, 8},
      {"output over the input", base + 2048 + 4, 16, base + 2048, 32, 8, 8},
      {"input over the output", base, 16, base + 8, 32, 8, 8},
      {"same address, other pitches", base, 16, base, 32, 8, 8},
      {"in place, input rows overlapping", base, 16, base, 16, 8, 8},
      {"input past the end of memory", base, 16, reinterpret_cast<const void*>(top), 32, 8, 8},
      {"output past the end of memory", reinterpret_cast<void*>(top), 64, base, 32, 8, 8},
      {"a width past the end of memory", base, 16, reinterpret_cast<const void*>(top - 4096), 32, 0xFFFFFFFFu, 2},
      {"rows past the end of memory", base, 16, base + 2048, 0xFFFFFFFFu, 8, 0xFFFFFFFFu},
  };
  for (const auto entry : {&MXImageHalveARGB, &MXImageHalveXRGB})
    for (const Case& c : refused) {
      EXPECT_EQ(entry(c.out, c.outPitch, c.in, c.inPitch, c.width, c.height), nullptr) << c.name;
      EXPECT_TRUE(untouched()) << c.name;
    }
  for (const auto entry : {&MXImageHalveARGB, &MXImageHalveXRGB}) {
    EXPECT_EQ(entry(base, 16, base + 2048, 32, 0, 8), base) << "no columns";
    EXPECT_EQ(entry(base, 16, base + 2048, 32, 8, 0), base) << "no rows";
    EXPECT_TRUE(untouched());
  }
  // One output row at any pitch; input rows may overlap (pitch 0: one row over and over).
  const unsigned char pixels[8] = {10, 20, 30, 40, 11, 21, 31, 41};
  unsigned char out[4];
  ASSERT_EQ(MXImageHalveARGB(out, 0, pixels, 0, 2, 2), out);
  EXPECT_EQ(std::memcmp(out, "\x0B\x15\x1F\x29", 4), 0);  // (10 + 11 + 10 + 11 + 2) / 4 = 11, ...
  ASSERT_EQ(MXImageHalveXRGB(out, 0, pixels, 0, 2, 2), out);
  EXPECT_EQ(out[3], 255);
}

// In place with the same pitch, through the entries, every routine's result.
TEST(ImageHalve, InPlace) {
  std::mt19937 gen(7);
  const uint32_t width = 37, height = 21, pitch = width * 4 + 3;
  std::vector<unsigned char> image(size_t{height} * pitch);
  for (unsigned char& b : image) b = static_cast<unsigned char>(gen());
  const std::vector<unsigned char> want = halved(image, pitch, width, height, true);
  ASSERT_EQ(MXImageHalveXRGB(image.data(), pitch, image.data(), pitch, width, height), image.data());
  for (uint32_t r = 0; r < 11; ++r)
    EXPECT_EQ(std::memcmp(&image[size_t{r} * pitch], &want[size_t{r} * 19 * 4], 19 * 4), 0) << "row " << r;
}

// The routine is chosen on the first use, from the processor and the settings.
class ImageSelection : public ::testing::Test {
 protected:
  void SetUp() override {
    mxtest::g_fake = &fake;
    fake.sse2Processor();
    fake.leaves[0] = {7, 0, 0, 0};
    mx::setPlatform(&mxtest::fakePlatform());
    mx::image::forgetSelection();
  }
  void TearDown() override {
    mx::image::forgetSelection();
    mx::setPlatform(nullptr);
    mxtest::g_fake = nullptr;
  }
  static void avx2Processor(mxtest::FakeState& state) {
    state.leaves[1][2] |= (1u << 28) | (1u << 12) | (1u << 27);
    state.leaves[7] = {0, 1u << 5, 0, 0};
    state.savedStates = 6;
  }
  mxtest::FakeState fake;
};

TEST_F(ImageSelection, TheProcessorAndTheSettingsChoose) {
  struct Case {
    const char* what;
    std::function<void(mxtest::FakeState&)> set;
    bool avx2;
    Kind want;
  };
  const Case cases[] = {
#if defined(__aarch64__)
      {"NEON", [](mxtest::FakeState&) {}, false, Kind::NEON},
      {"NEON capped", [](mxtest::FakeState& f) { f.settings["DisableMXNEON"] = 1; }, false, Kind::Portable},
      {"NEON capped by 0", [](mxtest::FakeState& f) { f.settings["DisableMXNEON"] = 0; }, false, Kind::NEON},
      {"no ASIMD bit", [](mxtest::FakeState& f) { f.hwcaps = 1; }, false, Kind::Portable},
      {"no bits reported", [](mxtest::FakeState& f) { f.hwcaps.reset(); }, false, Kind::Portable},
      {"DisableMMX", [](mxtest::FakeState& f) { f.settings["DisableMMX"] = 1; }, false, Kind::Portable},
      {"the x86 sets' cap", [](mxtest::FakeState& f) { f.settings["DisableMXAVX2"] = 1; }, false, Kind::NEON},
#else
      {"AVX2", [](mxtest::FakeState&) {}, true, Kind::AVX2},
      {"AVX2 capped", [](mxtest::FakeState& f) { f.settings["DisableMXAVX2"] = 1; }, true, Kind::SSE2},
      {"SSE2", [](mxtest::FakeState&) {}, false, Kind::SSE2},
      {"SSE2 of an old system", [](mxtest::FakeState& f) { f.version = {4, 0, 950, mx::kPlatformWindows}; }, false, Kind::MMX},
      {"MMX alone", [](mxtest::FakeState& f) { f.leaves[1][3] = 1u << 23; }, false, Kind::MMX},
      {"no MMX", [](mxtest::FakeState& f) { f.leaves[1][3] = 0; }, false, Kind::Portable},
      {"DisableMMX", [](mxtest::FakeState& f) { f.settings["DisableMMX"] = 1; }, true, Kind::Portable},
      {"DisableMMX 0", [](mxtest::FakeState& f) { f.settings["DisableMMX"] = 0; }, false, Kind::SSE2},
      {"DisableMMX on an MMX processor", [](mxtest::FakeState& f) { f.leaves[1][3] = 1u << 23; f.settings["DisableMMX"] = 7; }, false, Kind::Portable},
#endif
  };
  for (const Case& c : cases) {
    mxtest::FakeState state;
    mxtest::g_fake = &state;
    state.sse2Processor();
    state.leaves[0] = {7, 0, 0, 0};
    if (c.avx2) avx2Processor(state);
    c.set(state);
    mx::image::forgetSelection();
    EXPECT_EQ(mx::image::selected(), c.want) << c.what;
  }
  mxtest::g_fake = &fake;
}

TEST_F(ImageSelection, ChosenOnceOnTheFirstUse) {
#if defined(__aarch64__)
  const Kind fastest = Kind::NEON;
#else
  const Kind fastest = Kind::SSE2;
#endif
  EXPECT_EQ(mx::image::selected(), fastest);
  fake.settings["DisableMMX"] = 1;
  EXPECT_EQ(mx::image::selected(), fastest) << "the choice is made once";
  mx::image::forgetSelection();
  EXPECT_EQ(mx::image::selected(), Kind::Portable);
}

}  // namespace
