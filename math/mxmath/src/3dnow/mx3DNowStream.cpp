// The pair family's stream forms: each element as the set's routine of one element computes
// it, the MMX state cleared once, after the last element (on the 3DNow unit).
#include <cstring>

#include "../mxStream.h"
#include "mx3DNow.h"
#include "mx3DNowKernels.h"

namespace mx::MX_PAIR_SET {

using namespace mx::pair;

namespace {

// Whether a float of the element is NaN, told from its bits (no float is touched as a float
// while the MMX state is set).
template <typename T>
MX3D_INLINE bool holdsNaN(const T& element) {
  uint32_t bits[sizeof(T) / 4];
  std::memcpy(bits, &element, sizeof bits);
  bool nan = false;
  for (const uint32_t b : bits) nan |= (b & 0x7FFFFFFFu) > 0x7F800000u;
  return nan;
}

// Each element by the kernel, the routine of one element's computation inlined. An element
// whose result holds a NaN goes again through that routine itself, the one the table holds:
// which of two NaNs an operation passes on follows the order of its operands, which the
// compiler may choose otherwise in the loop than in the routine (NEON's arithmetic is the
// compiler's to reorder; 3DNow's, in assembly, keeps its order).
template <typename Out, typename In, typename Kernel>
MX3D_INLINE Out* transformAll(Out* out, uint32_t outStride, const In* v, uint32_t vStride, const MXMATRIX* m,
                              uint32_t n, Kernel kernel, Out* (*one)(Out*, const In*, const MXMATRIX*)) {
  if (!out || !v || !m || !stream::valid(out, outStride, sizeof(Out), v, vStride, sizeof(In), n)) return nullptr;
  // The matrix may lie among the outputs.
  const MXMATRIX copy = *m;
  Out* (*volatile const routine)(Out*, const In*, const MXMATRIX*) = one;
  for (uint32_t i = 0; i < n; ++i) {
    Out* o = stream::element(out, outStride, i);
    const In* p = stream::element(v, vStride, i);
    // Read whole before the element is written: the stream may be in place.
    Out element;
    kernel(&element, p, &copy);
    if (holdsNaN(element)) [[unlikely]] {
      femms();
      routine(o, p, &copy);
      continue;
    }
    std::memcpy(static_cast<void*>(o), &element, sizeof element);
  }
  femms();
  return out;
}

// The products' range (range::productRange) of the transforms: an element outside it, or any
// under a matrix whose first kEntries entries are outside it, goes through the routine of one
// element, which leaves it to the x87 routine; the others through the kernel.
template <int kEntries, typename Out, typename In, typename Kernel>
MX3D_INLINE Out* transformInRange(Out* out, uint32_t outStride, const In* v, uint32_t vStride, const MXMATRIX* m,
                                  uint32_t n, Out* (*one)(Out*, const In*, const MXMATRIX*), Kernel kernel) {
  const bool inRange = m && range::productRange(&m->m[0][0], kEntries);
  return transformAll(
      out, outStride, v, vStride, m, n,
      [&](Out* o, const In* p, const MXMATRIX* c) MX3D_LAMBDA {
        if (!inRange || !range::productRange(&p->x, sizeof(In) / sizeof(float))) {
          femms();
          one(o, p, c);
          return;
        }
        kernel(o, p, c);
      },
      one);
}

}  // namespace

MXVECTOR3* MXVec3TransformCoordArray(MXVECTOR3* out, uint32_t outStride, const MXVECTOR3* v, uint32_t vStride,
                                     const MXMATRIX* m, uint32_t n) {
  return transformAll(out, outStride, v, vStride, m, n,
                      [](MXVECTOR3* o, const MXVECTOR3* p, const MXMATRIX* c) MX3D_LAMBDA { transformCoord(o, p, c); },
                      &MXVec3TransformCoord);
}

MXVECTOR4* MXVec3TransformArray(MXVECTOR4* out, uint32_t outStride, const MXVECTOR3* v, uint32_t vStride,
                                const MXMATRIX* m, uint32_t n) {
  return transformInRange<16>(out, outStride, v, vStride, m, n, &MX_PAIR_SET::MXVec3Transform,
                              [](MXVECTOR4* o, const MXVECTOR3* p, const MXMATRIX* c) MX3D_LAMBDA {
                                store4(&o->x, transformPoint(load2(&p->x), load1(&p->z), c));
                              });
}

MXVECTOR3* MXVec3TransformNormalArray(MXVECTOR3* out, uint32_t outStride, const MXVECTOR3* v, uint32_t vStride,
                                      const MXMATRIX* m, uint32_t n) {
  return transformInRange<12>(out, outStride, v, vStride, m, n, &MX_PAIR_SET::MXVec3TransformNormal,
                              [](MXVECTOR3* o, const MXVECTOR3* p, const MXMATRIX* c) MX3D_LAMBDA {
                                const R xy = load2(&p->x), z = splatLo(load1(&p->z));
                                const V4 r = scaledRow(splatLo(xy), c, 0) + scaledRow(splatHi(xy), c, 1) +
                                             scaledRow(z, c, 2);
                                store2(&o->x, r.xy);
                                store1(&o->z, r.zw);
                              });
}

MXVECTOR4* MXVec4TransformArray(MXVECTOR4* out, uint32_t outStride, const MXVECTOR4* v, uint32_t vStride,
                                const MXMATRIX* m, uint32_t n) {
  return transformInRange<16>(out, outStride, v, vStride, m, n, &MX_PAIR_SET::MXVec4Transform,
                              [](MXVECTOR4* o, const MXVECTOR4* p, const MXMATRIX* c) MX3D_LAMBDA {
                                store4(&o->x, transform4(load4(&p->x), c));
                              });
}

}  // namespace mx::MX_PAIR_SET
