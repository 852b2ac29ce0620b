// 3DNow routines of the vector operations.
#include "mx3DNow.h"
#include "mx3DNowKernels.h"

namespace mx::MX_PAIR_SET {

using namespace mx::pair;

namespace {

// Zero, tiny, huge, non-finite and nearly unit vectors (as nearOne says) follow the x87
// routine's rules.
template <typename V, int N>
MX3D_INLINE V* normalize(V* out, const V* v, range::Band nearOne, V* (*x87Routine)(V*, const V*)) {
  if (!out || !v) return nullptr;
  const VN<N> a = loadN<N>(&v->x);
  const R sq = squaredLength(a);
  if (!fastSquaredLength(sq, nearOne)) {
    femms();
    return x87Routine(out, v);
  }
  storeN<N>(&out->x, scaled(rsqrt(sq), a));
  femms();
  return out;
}

// k1*a + k2*b + k3*c + k4*d, component by component, the weights in both lanes.
template <typename V, int N>
MX3D_INLINE void weighted(V* out, const V* a, const V* b, const V* c, const V* d, R k1, R k2, R k3, R k4) {
  const VN<N> va = loadN<N>(&a->x), vb = loadN<N>(&b->x), vc = loadN<N>(&c->x), vd = loadN<N>(&d->x);
  VN<N> r;
  for (int i = 0; i < (N + 1) / 2; ++i) r.p[i] = k1 * va.p[i] + k2 * vb.p[i] + k3 * vc.p[i] + k4 * vd.p[i];
  storeN<N>(&out->x, r);
}

template <typename V, int N>
MX3D_INLINE V* hermite(V* out, const V* v1, const V* t1, const V* v2, const V* t2, float s) {
  if (!out || !v1 || !t1 || !v2 || !t2) return nullptr;
  // Parameters whose powers the unit would flush or overflow: the x87 routine's weights.
  if (!range::fastSplineParameter(&s)) return x87::hermiteOf(out, v1, t1, v2, t2, s);
  const R sd = splatLo(load1(&s)), s2 = sd * sd, s3 = s2 * sd;
  const R two = MX3D_K(2.0f), three = MX3D_K(3.0f);
  weighted<V, N>(out, v1, t1, v2, t2, two * s3 - three * s2 + MX3D_K(1.0f), s3 - two * s2 + sd,
                 three * s2 - two * s3, s3 - s2);
  femms();
  return out;
}

template <typename V, int N>
MX3D_INLINE V* catmullRom(V* out, const V* v0, const V* v1, const V* v2, const V* v3, float s) {
  if (!out || !v0 || !v1 || !v2 || !v3) return nullptr;
  if (!range::fastSplineParameter(&s)) return x87::catmullRomOf(out, v0, v1, v2, v3, s);
  const R sd = splatLo(load1(&s)), s2 = sd * sd, s3 = s2 * sd;
  const R half = MX3D_K(0.5f);
  const R k0 = MX3D_K(2.0f) * s2 - s3 - sd;
  const R k1 = MX3D_K(3.0f) * s3 - MX3D_K(5.0f) * s2 + MX3D_K(2.0f);
  const R k2 = MX3D_K(4.0f) * s2 + sd - MX3D_K(3.0f) * s3;
  const R k3 = s3 - s2;
  weighted<V, N>(out, v0, v1, v2, v3, half * k0, half * k1, half * k2, half * k3);
  femms();
  return out;
}

template <typename V, int N>
MX3D_INLINE V* baryCentric(V* out, const V* v1, const V* v2, const V* v3, float f, float g) {
  if (!out || !v1 || !v2 || !v3) return nullptr;
  // Differences that could lie below the normal range, which the unit flushes and the weights
  // would scale up: the x87 routine.
  if (range::differenceMayFlush(&v2->x, &v1->x, N) || range::differenceMayFlush(&v3->x, &v1->x, N))
    return x87::baryCentricOf(out, v1, v2, v3, f, g);
  const R kf = splatLo(load1(&f)), kg = splatLo(load1(&g));
  const VN<N> a = loadN<N>(&v1->x), b = loadN<N>(&v2->x), c = loadN<N>(&v3->x);
  VN<N> r;
  for (int i = 0; i < (N + 1) / 2; ++i) r.p[i] = a.p[i] + kf * (b.p[i] - a.p[i]) + kg * (c.p[i] - a.p[i]);
  storeN<N>(&out->x, r);
  femms();
  return out;
}

}  // namespace

MXVECTOR4* MXVec2Transform(MXVECTOR4* out, const MXVECTOR2* v, const MXMATRIX* m) {
  if (!out || !v || !m) return nullptr;
  // Factors whose products or sums could overflow (the unit saturates, and a later sum cancels
  // the largest float): the x87 routine's exact sums, without the third row, which the
  // point's z of 0 leaves out.
  if (!range::productRange(&v->x, 2) || !range::productRange(&m->m[0][0], 8) || !range::productRange(&m->m[3][0], 4)) {
    MXMATRIX rows = *m;
    rows.m[2][0] = rows.m[2][1] = rows.m[2][2] = rows.m[2][3] = 0;
    return x87::MXVec2Transform(out, v, &rows);
  }
  const R xy = load2(&v->x);
  store4(&out->x, scaledRow(splatLo(xy), m, 0) + scaledRow(splatHi(xy), m, 1) + row(m, 3));
  femms();
  return out;
}

MXVECTOR4* MXVec3Transform(MXVECTOR4* out, const MXVECTOR3* v, const MXMATRIX* m) {
  if (!out || !v || !m) return nullptr;
  if (!range::productRange(&v->x, 3) || !range::productRange(&m->m[0][0], 16)) return x87::MXVec3Transform(out, v, m);
  store4(&out->x, transformPoint(load2(&v->x), load1(&v->z), m));
  femms();
  return out;
}

MXVECTOR4* MXVec4Transform(MXVECTOR4* out, const MXVECTOR4* v, const MXMATRIX* m) {
  if (!out || !v || !m) return nullptr;
  if (!range::productRange(&v->x, 4) || !range::productRange(&m->m[0][0], 16)) return x87::MXVec4Transform(out, v, m);
  store4(&out->x, transform4(load4(&v->x), m));
  femms();
  return out;
}

MXVECTOR2* MXVec2TransformNormal(MXVECTOR2* out, const MXVECTOR2* v, const MXMATRIX* m) {
  if (!out || !v || !m) return nullptr;
  if (!range::productRange(&v->x, 2) || !range::productRange(&m->m[0][0], 8)) {
    MXMATRIX rows = *m;
    for (int i = 2; i < 4; ++i) rows.m[i][0] = rows.m[i][1] = rows.m[i][2] = rows.m[i][3] = 0;
    return x87::MXVec2TransformNormal(out, v, &rows);
  }
  const R xy = load2(&v->x);
  store2(&out->x, splatLo(xy) * load2(&m->m[0][0]) + splatHi(xy) * load2(&m->m[1][0]));
  femms();
  return out;
}

MXVECTOR3* MXVec3TransformNormal(MXVECTOR3* out, const MXVECTOR3* v, const MXMATRIX* m) {
  if (!out || !v || !m) return nullptr;
  // The fourth row is not read (the x87 routine multiplies it by the direction's w of 0).
  if (!range::productRange(&v->x, 3) || !range::productRange(&m->m[0][0], 12)) {
    MXMATRIX three = *m;
    three.m[3][0] = three.m[3][1] = three.m[3][2] = three.m[3][3] = 0;
    return x87::MXVec3TransformNormal(out, v, &three);
  }
  const R xy = load2(&v->x), z = splatLo(load1(&v->z));
  const V4 r = scaledRow(splatLo(xy), m, 0) + scaledRow(splatHi(xy), m, 1) + scaledRow(z, m, 2);
  store2(&out->x, r.xy);
  store1(&out->z, r.zw);
  femms();
  return out;
}

MXVECTOR2* MXVec2TransformCoord(MXVECTOR2* out, const MXVECTOR2* v, const MXMATRIX* m) {
  if (!out || !v || !m) return nullptr;
  // The x87 routine multiplies the third row by the point's z of 0, which an infinite or
  // NaN entry there turns into NaN.
  if (!range::allFinite(&m->m[2][0], 4)) return x87::MXVec2TransformCoord(out, v, m);
  const R xy = load2(&v->x);
  const V4 px = scaledRow(splatLo(xy), m, 0), py = scaledRow(splatHi(xy), m, 1), r3 = row(m, 3);
  const V4 r = px + py + r3;
  if (!fastQuotient(r) || termsTooLarge(max(largest(px), largest(py))) ||
      cancelledW(r.zw, max(max(abs(px.zw), abs(py.zw)), abs(r3.zw))) || smallNumerator(r, 2)) {
    femms();
    return x87::MXVec2TransformCoord(out, v, m);
  }
  // A quotient beyond the float range saturates in the unit, where the other sets give infinity,
  // and one near it may be an overflow that the refined reciprocal fell short of.
  const R q = r.xy * rcp(splatHi(r.zw));
  if (nearFloatMax(max(abs(q), splatHi(abs(q))))) {
    femms();
    return x87::MXVec2TransformCoord(out, v, m);
  }
  store2(&out->x, q);
  femms();
  return out;
}

MXVECTOR3* MXVec3TransformCoord(MXVECTOR3* out, const MXVECTOR3* v, const MXMATRIX* m) {
  if (!out || !v || !m) return nullptr;
  transformCoord(out, v, m);
  femms();
  return out;
}

MXVECTOR3* MXVec3Normalize(MXVECTOR3* out, const MXVECTOR3* v) {
  return normalize<MXVECTOR3, 3>(out, v, range::kNearOne3, &x87::MXVec3Normalize);
}
MXVECTOR4* MXVec4Normalize(MXVECTOR4* out, const MXVECTOR4* v) {
  return normalize<MXVECTOR4, 4>(out, v, range::kNearOne4, &x87::MXVec4Normalize);
}
MXVECTOR2* MXVec2Normalize(MXVECTOR2* out, const MXVECTOR2* v) {
  return normalize<MXVECTOR2, 2>(out, v, range::kNoBand, &x87::MXVec2Normalize);
}

MXVECTOR4* MXVec4Cross(MXVECTOR4* out, const MXVECTOR4* v1, const MXVECTOR4* v2, const MXVECTOR4* v3) {
  if (!out || !v1 || !v2 || !v3) return nullptr;
  // Products of three entries: the determinant's range.
  if (!range::fastEntries(&v1->x, 4) || !range::fastEntries(&v2->x, 4) || !range::fastEntries(&v3->x, 4))
    return x87::MXVec4Cross(out, v1, v2, v3);
  const V4 a = load4(&v1->x), b = load4(&v2->x), c = load4(&v3->x);
  const R bx = splatLo(b.xy), by = splatHi(b.xy), bz = splatLo(b.zw), bw = splatHi(b.zw);
  const R cx = splatLo(c.xy), cy = splatHi(c.xy), cz = splatLo(c.zw), cw = splatHi(c.zw);
  // The six 2x2 minors of rows b and c, in pairs: (xy, xz), (xw, yz), (yw, zw).
  const R m01 = bx * unpackLo(cy, cz) - unpackLo(by, bz) * cx;
  const R m23 = unpackLo(bx, by) * unpackLo(cw, cz) - unpackLo(bw, bz) * unpackLo(cx, cy);
  const R m45 = unpackLo(by, bz) * cw - bw * unpackLo(cy, cz);
  const R ax = splatLo(a.xy), ay = splatHi(a.xy), az = splatLo(a.zw), aw = splatHi(a.zw);
  const R mxy = splatLo(m01), mxz = splatHi(m01), mxw = splatLo(m23), myz = splatHi(m23), myw = splatLo(m45),
          mzw = splatHi(m45);
  const R x = ay * mzw - az * myw + aw * myz;
  const R y = az * mxw - ax * mzw - aw * mxz;
  const R z = ax * myw - ay * mxw + aw * mxy;
  const R w = ay * mxz - ax * myz - az * mxy;
  store4(&out->x, {unpackLo(x, y), unpackLo(z, w)});
  femms();
  return out;
}

MXVECTOR3* MXVec3Project(MXVECTOR3* out, const MXVECTOR3* v, const MXVIEWPORT* vp, const MXMATRIX* projection,
                         const MXMATRIX* view, const MXMATRIX* world) {
  if (!out || !v || !vp || !projection || !view || !world) return nullptr;
  if (!range::fastComposition(&world->m[0][0], &view->m[0][0], &projection->m[0][0]))
    return x87::projectByOwnRoutines(out, v, vp, projection, view, world);
  MXMATRIX m;
  mx::table::MXMatrixMultiply(&m, world, view);
  mx::table::MXMatrixMultiply(&m, &m, projection);
  MXVECTOR3 p;
  mx::table::MXVec3TransformCoord(&p, v, &m);
  if (!range::belowFloatMax(&p.x, 3)) return x87::projectByOwnRoutines(out, v, vp, projection, view, world);
  const R origin = toFloatUnsigned(load2(reinterpret_cast<const float*>(&vp->X)));
  const R size = toFloatUnsigned(load2(reinterpret_cast<const float*>(&vp->Width)));
  const R minZ = load1(&vp->MinZ), maxZ = load1(&vp->MaxZ);
  const V3 q = load3(&p);
  // (1 + x, 1 - y) times half the size, from the origin.
  const R ndc = MX3D_K(1.0f) + bitXor(q.xy, pairBits(0, 0x80000000u));
  const R depth = maxZ - minZ, z = q.z * depth;
  // The point, the depth range and its part, and the point's scaled coordinates before they
  // are halved: the unit saturates an overflow to the largest float, which MinZ can then
  // cancel to a finite wrong depth and halving can bring below it, and the other sets'
  // results are infinite there. The x87 routine computes those in double precision.
  const R scaled = ndc * size;
  float f[7];
  store2(f, origin + scaled * MX3D_K(0.5f));
  store1(f + 2, minZ + z);
  store1(f + 3, depth);
  store1(f + 4, z);
  store2(f + 5, scaled);
  femms();
  if (!range::belowFloatMax(f, 7)) return x87::projectByOwnRoutines(out, v, vp, projection, view, world);
  std::memcpy(out, f, sizeof(MXVECTOR3));
  return out;
}

MXVECTOR3* MXVec3Unproject(MXVECTOR3* out, const MXVECTOR3* v, const MXVIEWPORT* vp, const MXMATRIX* projection,
                           const MXMATRIX* view, const MXMATRIX* world) {
  if (!out || !v || !vp || !projection || !view || !world) return nullptr;
  MXMATRIX m;
  if (!unprojection(&m, projection, view, world)) return x87::unprojectByOwnRoutines(out, v, vp, projection, view, world);
  float f[7];
  {
    const R origin = toFloatUnsigned(load2(reinterpret_cast<const float*>(&vp->X)));
    const R size = toFloatUnsigned(load2(reinterpret_cast<const float*>(&vp->Width)));
    const R minZ = load1(&vp->MinZ), maxZ = load1(&vp->MaxZ);
    const V3 p = load3(v);
    // (2(x - X)/W - 1, 1 - 2(y - Y)/H), then (z - MinZ)/(MaxZ - MinZ).
    const R twice = (p.xy - origin) * MX3D_K(2.0f), dz = p.z - minZ, depth = maxZ - minZ;
    const R t = twice * rcp2(size) - MX3D_K(1.0f);
    store2(f, twice);
    store1(f + 2, dz);
    store1(f + 3, depth);
    store2(f + 4, bitXor(t, pairBits(0, 0x80000000u)));
    store1(f + 6, dz * rcp(depth));
    femms();
  }
  if (!fastFromViewport(vp, f)) return x87::unprojectByOwnRoutines(out, v, vp, projection, view, world);
  MXVECTOR3 ndc;
  std::memcpy(&ndc, f + 4, sizeof ndc);
  return mx::table::MXVec3TransformCoord(out, &ndc, &m);
}

#include "../mxSplineEntries.inl"

}  // namespace mx::MX_PAIR_SET
