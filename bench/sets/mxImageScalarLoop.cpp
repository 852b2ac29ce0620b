// The plain loop the image reducers are measured against: each byte of each 2x2 block summed
// and rounded, as a C++ compiler makes of it. Built twice, for baseline x86-64 and for
// x86-64-v3, each as a function of its own name.
#include <cstddef>
#include <cstdint>

extern "C" void MXBENCH_SCALAR_LOOP(unsigned char* out, const unsigned char* in, uint32_t width, uint32_t height) {
  const uint32_t outWidth = width / 2, pitch = width * 4;
  for (uint32_t r = 0; r < height / 2; ++r) {
    const unsigned char* a = in + size_t{2} * r * pitch;
    const unsigned char* b = a + pitch;
    unsigned char* o = out + size_t{r} * outWidth * 4;
    for (uint32_t j = 0; j < outWidth * 4; ++j) {
      const uint32_t c = j % 4, x = j / 4 * 8 + c;
      o[j] = static_cast<unsigned char>((a[x] + a[x + 4] + b[x] + b[x + 4] + 2) / 4);
    }
  }
}
