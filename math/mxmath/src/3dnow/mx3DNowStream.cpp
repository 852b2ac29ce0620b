// The 3DNow set's stream forms: each element as the set's routine of one element computes
// it, the MMX state cleared once, after the last element.
#include "../mxStream.h"
#include "mx3DNow.h"
#include "mx3DNowKernels.h"

namespace mx::MX_PAIR_SET {

using namespace mx::pair;

namespace {

template <typename Out, typename In, typename Kernel>
MX3D_INLINE Out* transformAll(Out* out, uint32_t outStride, const In* v, uint32_t vStride, const MXMATRIX* m,
                              uint32_t n, Kernel kernel) {
  if (!out || !v || !m || !stream::valid(out, outStride, sizeof(Out), v, vStride, sizeof(In), n)) return nullptr;
  // The matrix may lie among the outputs.
  const MXMATRIX copy = *m;
  for (uint32_t i = 0; i < n; ++i) kernel(stream::element(out, outStride, i), stream::element(v, vStride, i), &copy);
  femms();
  return out;
}

}  // namespace

MXVECTOR3* MXVec3TransformCoordArray(MXVECTOR3* out, uint32_t outStride, const MXVECTOR3* v, uint32_t vStride,
                                     const MXMATRIX* m, uint32_t n) {
  return transformAll(out, outStride, v, vStride, m, n,
                      [](MXVECTOR3* o, const MXVECTOR3* p, const MXMATRIX* c) MX3D_LAMBDA { transformCoord(o, p, c); });
}

MXVECTOR4* MXVec3TransformArray(MXVECTOR4* out, uint32_t outStride, const MXVECTOR3* v, uint32_t vStride,
                                const MXMATRIX* m, uint32_t n) {
  return transformAll(out, outStride, v, vStride, m, n,
                      [](MXVECTOR4* o, const MXVECTOR3* p, const MXMATRIX* c) MX3D_LAMBDA {
                        store4(&o->x, transformPoint(load2(&p->x), load1(&p->z), c));
                      });
}

MXVECTOR3* MXVec3TransformNormalArray(MXVECTOR3* out, uint32_t outStride, const MXVECTOR3* v, uint32_t vStride,
                                      const MXMATRIX* m, uint32_t n) {
  return transformAll(out, outStride, v, vStride, m, n,
                      [](MXVECTOR3* o, const MXVECTOR3* p, const MXMATRIX* c) MX3D_LAMBDA {
                        const R xy = load2(&p->x), z = splatLo(load1(&p->z));
                        const V4 r = scaledRow(splatLo(xy), c, 0) + scaledRow(splatHi(xy), c, 1) + scaledRow(z, c, 2);
                        store2(&o->x, r.xy);
                        store1(&o->z, r.zw);
                      });
}

MXVECTOR4* MXVec4TransformArray(MXVECTOR4* out, uint32_t outStride, const MXVECTOR4* v, uint32_t vStride,
                                const MXMATRIX* m, uint32_t n) {
  return transformAll(out, outStride, v, vStride, m, n, [](MXVECTOR4* o, const MXVECTOR4* p, const MXMATRIX* c)
                                                            MX3D_LAMBDA { store4(&o->x, transform4(load4(&p->x), c)); });
}

}  // namespace mx::MX_PAIR_SET
