// 3DNow routines of the rotation, shadow, reflection and composed transforms.
#include "mx3DNow.h"
#include "mx3DNowCompose.h"
#include "mx3DNowKernels.h"
#include "mx3DNowMath.h"

namespace mx::MX_PAIR_SET {

using namespace mx::pair;

namespace {

struct Rotation {
  MX3D_INLINE void store(MXMATRIX* out, const MXQUATERNION* q) {
    storeRotation(out, q, [](V4 v) MX3D_LAMBDA { return rotationOfQuaternion(v); });
  }
};

}  // namespace

MXMATRIX* MXMatrixRotationQuaternion(MXMATRIX* out, const MXQUATERNION* q) {
  if (!out || !q) return nullptr;
  Rotation::store(out, q);
  return out;
}

MXMATRIX* MXMatrixRotationYawPitchRoll(MXMATRIX* out, float yaw, float pitch, float roll) {
  if (!out) return nullptr;
  if (!fastAngles(yaw, pitch, roll)) return x87::MXMatrixRotationYawPitchRoll(out, yaw, pitch, roll);
  storeMatrix(out, rotationOfQuaternion(quaternionYawPitchRoll(&yaw, &pitch, &roll)));
  femms();
  return out;
}

MXMATRIX* MXMatrixRotationAxis(MXMATRIX* out, const MXVECTOR3* axis, float angle) {
  if (!out || !axis) return nullptr;
  // A non-finite axis: the x87 routine's infinities and NaNs, which the unit's flushing of a
  // denormal sine to 0 would turn from infinities into NaNs.
  if (!range::fastAngle(&angle) || !range::allFinite(&axis->x, 3)) return x87::MXMatrixRotationAxis(out, axis, angle);
  MXVECTOR3 n;
  mx::table::MXVec3Normalize(&n, axis);
  const V3 v = load3(&n);
  const R sc = sincos(load1(&angle));
  const R c = splatHi(sc), s = splatLo(sc), t = MX3D_K(1.0f) - c, zero = splatBits(0);
  const R x = splatLo(v.xy), y = splatHi(v.xy), z = splatLo(v.z);
  const R txy = t * x * y, txz = t * x * z, tyz = t * y * z;
  const M4 m = {{gather(t * x * x + c, txy + s * z, txz - s * y, zero),
                 gather(txy - s * z, t * y * y + c, tyz + s * x, zero),
                 gather(txz + s * y, tyz - s * x, t * z * z + c, zero),
                 {zero, pairBits(0, bitsOf(1.0f))}}};
  storeMatrix(out, m);
  femms();
  return out;
}

MXMATRIX* MXMatrixShadow(MXMATRIX* out, const MXVECTOR4* light, const MXPLANE* plane) {
  if (!out || !light || !plane) return nullptr;
  MXPLANE p;
  mx::table::MXPlaneNormalize(&p, plane);
  const V4 pl = load4(&p.a), l = load4(&light->x);
  const R d = dot4(pl.xy, pl.zw, l.xy, l.zw), zero = splatBits(0);
  const R pr[4] = {splatLo(pl.xy), splatHi(pl.xy), splatLo(pl.zw), splatHi(pl.zw)};
  // Row r: the dot product on the diagonal, minus p[r] times the light.
  const R dLo = unpackLo(d, zero), dHi = unpackLo(zero, d);
  const V4 diag[4] = {{dLo, zero}, {dHi, zero}, {zero, dLo}, {zero, dHi}};
  M4 m;
  for (int r = 0; r < 4; ++r) m.r[r] = diag[r] - pr[r] * l;
  storeMatrix(out, m);
  femms();
  return out;
}

MXMATRIX* MXMatrixReflect(MXMATRIX* out, const MXPLANE* plane) {
  if (!out || !plane) return nullptr;
  MXPLANE p;
  mx::table::MXPlaneNormalize(&p, plane);
  const V4 pl = load4(&p.a);
  // -2 times each of a, b, c, d, times the normal (a, b, c); the fourth column is (0, 0, 0, 1)
  // whatever the plane, so that lane of each product is cleared (it would be NaN for an
  // infinite or NaN plane).
  const R m2 = MX3D_K(-2.0f), keepZ = pairBits(0xFFFFFFFFu, 0);
  const R k[4] = {m2 * splatLo(pl.xy), m2 * splatHi(pl.xy), m2 * splatLo(pl.zw), m2 * splatHi(pl.zw)};
  const M4 id = identity();
  M4 m;
  for (int r = 0; r < 4; ++r) {
    const V4 t = k[r] * pl;
    m.r[r] = id.r[r] + V4{t.xy, bitAnd(t.zw, keepZ)};
  }
  storeMatrix(out, m);
  femms();
  return out;
}

MXMATRIX* MXMatrixTransformation(MXMATRIX* out, const MXVECTOR3* scalingCenter, const MXQUATERNION* scalingRotation,
                                 const MXVECTOR3* scaling, const MXVECTOR3* rotationCenter,
                                 const MXQUATERNION* rotation, const MXVECTOR3* translation) {
  return compose::guardedTransformation<ComposeSteps<Rotation>>(out, scalingCenter, scalingRotation, scaling,
                                                                           rotationCenter, rotation, translation);
}

MXMATRIX* MXMatrixAffineTransformation(MXMATRIX* out, float scaling, const MXVECTOR3* rotationCenter,
                                       const MXQUATERNION* rotation, const MXVECTOR3* translation) {
  return compose::guardedAffineTransformation<ComposeSteps<Rotation>>(out, scaling, rotationCenter, rotation,
                                                                                 translation);
}

}  // namespace mx::MX_PAIR_SET
