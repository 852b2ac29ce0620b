// x87 routines of the matrix operations.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "mxCompose.h"
#include "mxExact.h"
#include "mxRange.h"
#include "mxTable.h"
#include "mxX87.h"

namespace mx::x87 {

namespace {

using F = float;

// Four floats stored as one row. The compiler's generic vectors let it build the row in a
// register and store it at once where the processor has vector registers; elsewhere they
// are four plain stores.
typedef float Row __attribute__((vector_size(16)));

void storeRow(float* dst, float a, float b, float c, float d) {
  const Row row = {a, b, c, d};
  std::memcpy(dst, &row, sizeof row);
}

// The matrices whose arguments are copied bit for bit are written as integers, so that no
// floating-point unit (which would quiet a signalling NaN) handles them; like storeRow, one
// store per row.
typedef uint32_t BitRow __attribute__((vector_size(16)));

void storeBits(float* dst, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  const BitRow row = {a, b, c, d};
  std::memcpy(dst, &row, sizeof row);
}

constexpr uint32_t kOneBits = 0x3F800000u;

void loadMatrix(double d[4][4], const MXMATRIX* m) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) d[r][c] = m->m[r][c];
}

void storeMatrix(MXMATRIX* out, const double d[4][4]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out->m[r][c] = static_cast<F>(d[r][c]);
}

void setIdentity(MXMATRIX* out) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out->m[r][c] = r == c ? 1.0f : 0.0f;
}

// The rotation that turns axis i towards axis j: the identity with cos at [i][i] and [j][j],
// sin at [i][j] and -sin at [j][i].
MXMATRIX* rotationInPlane(MXMATRIX* out, float angle, int i, int j) {
  if (!out) return nullptr;
  const F c = static_cast<F>(cosNearest(static_cast<double>(angle)));
  const F s = static_cast<F>(sinNearest(static_cast<double>(angle)));
  setIdentity(out);
  out->m[i][i] = c;
  out->m[i][j] = s;
  out->m[j][i] = -s;
  out->m[j][j] = c;
  return out;
}

// m1 * m2, or its transpose: every entry formed before out is written, so that out may lie
// over either input, wholly or in part.
template <bool kTransposed>
MXMATRIX* product(MXMATRIX* out, const MXMATRIX* m1, const MXMATRIX* m2) {
  MXMATRIX p;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) (kTransposed ? p.m[c][r] : p.m[r][c]) = exact::dot4(m1->m[r], &m2->m[0][c], 4);
  *out = p;
  return out;
}

// Whether two rows or two columns are equal, every entry finite: the matrix is singular,
// which the sums below find exactly only where the equal lines fall in one pair of rows
// (rows 0 and 2 equal leave a rounding error), so its determinant is taken as 0. The
// other sets leave every determinant within its rounding error of 0 to this routine.
bool repeatedLine(const double a[4][4]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (!std::isfinite(a[r][c])) return false;
  for (int i = 0; i < 4; ++i) {
    for (int j = i + 1; j < 4; ++j) {
      bool rows = true, columns = true;
      for (int k = 0; k < 4; ++k) {
        rows = rows && a[i][k] == a[j][k];
        columns = columns && a[k][i] == a[k][j];
      }
      if (rows || columns) return true;
    }
  }
  return false;
}

// Determinant and, when asked, the adjugate (transposed cofactors) of a 4x4 matrix.
double determinant(const double a[4][4], double adj[4][4]) {
  const double s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
  const double s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
  const double s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
  const double s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
  const double s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
  const double s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
  const double c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
  const double c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
  const double c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
  const double c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
  const double c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
  const double c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];
  const double det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
  if (adj) {
    adj[0][0] = a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3;
    adj[0][1] = -a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3;
    adj[0][2] = a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3;
    adj[0][3] = -a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3;
    adj[1][0] = -a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1;
    adj[1][1] = a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1;
    adj[1][2] = -a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1;
    adj[1][3] = a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1;
    adj[2][0] = a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0;
    adj[2][1] = -a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0;
    adj[2][2] = a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0;
    adj[2][3] = -a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0;
    adj[3][0] = -a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0;
    adj[3][1] = a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0;
    adj[3][2] = -a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0;
    adj[3][3] = a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0;
  }
  return det;
}

// Translation by t as a matrix (identity when t is null); sign -1 gives the inverse.
void translationMatrix(MXMATRIX* out, const MXVECTOR3* t, float sign) {
  setIdentity(out);
  if (t) {
    out->m[3][0] = sign * t->x;
    out->m[3][1] = sign * t->y;
    out->m[3][2] = sign * t->z;
  }
}

// The x87 set's primitives of the composed transforms: the other steps through the table.
struct ComposeSteps {
  using Matrix = MXMATRIX;
  static void translation(MXMATRIX* out, const MXVECTOR3* t, bool inverse) { translationMatrix(out, t, inverse ? -1.0f : 1.0f); }
  static void rotation(MXMATRIX* out, const MXQUATERNION* q) { mx::table::MXMatrixRotationQuaternion(out, q); }
  static void scaling(MXMATRIX* out, float x, float y, float z) { mx::table::MXMatrixScaling(out, x, y, z); }
  static void transposed(MXMATRIX* out, const MXMATRIX& m) { mx::table::MXMatrixTranspose(out, &m); }
  static void multiply(MXMATRIX* out, const MXMATRIX& a, const MXMATRIX& b) { mx::table::MXMatrixMultiply(out, &a, &b); }
  static void multiplyOut(MXMATRIX* out, const MXMATRIX& a, const MXMATRIX& b) { mx::table::MXMatrixMultiply(out, &a, &b); }
};

// The same steps with this set's own routines.
struct OwnSteps {
  using Matrix = MXMATRIX;
  static void translation(MXMATRIX* out, const MXVECTOR3* t, bool inverse) { translationMatrix(out, t, inverse ? -1.0f : 1.0f); }
  static void rotation(MXMATRIX* out, const MXQUATERNION* q) { x87::MXMatrixRotationQuaternion(out, q); }
  static void scaling(MXMATRIX* out, float x, float y, float z) { x87::MXMatrixScaling(out, x, y, z); }
  static void transposed(MXMATRIX* out, const MXMATRIX& m) { x87::MXMatrixTranspose(out, &m); }
  static void multiply(MXMATRIX* out, const MXMATRIX& a, const MXMATRIX& b) { x87::MXMatrixMultiply(out, &a, &b); }
  static void multiplyOut(MXMATRIX* out, const MXMATRIX& a, const MXMATRIX& b) { x87::MXMatrixMultiply(out, &a, &b); }
};

}  // namespace

MXMATRIX* MXMatrixMultiply(MXMATRIX* out, const MXMATRIX* m1, const MXMATRIX* m2) {
  if (!out || !m1 || !m2) return nullptr;
  return product<false>(out, m1, m2);
}

MXMATRIX* MXMatrixMultiplyTranspose(MXMATRIX* out, const MXMATRIX* m1, const MXMATRIX* m2) {
  if (!out || !m1 || !m2) return nullptr;
  return product<true>(out, m1, m2);
}

float MXMatrixDeterminant(const MXMATRIX* m) {
  if (!m) return 0.0f;
  double a[4][4];
  loadMatrix(a, m);
  if (repeatedLine(a)) return 0.0f;
  return static_cast<F>(determinant(a, nullptr));
}

MXMATRIX* MXMatrixInverse(MXMATRIX* out, float* pDet, const MXMATRIX* m) {
  if (!out || !m) return nullptr;
  double a[4][4], adj[4][4];
  loadMatrix(a, m);
  if (repeatedLine(a)) {
    if (pDet) *pDet = 0.0f;
    return nullptr;
  }
  const double det = determinant(a, adj);
  const F detF = static_cast<F>(det);
  if (pDet) *pDet = detF;
  // Null when the single-precision reciprocal of the determinant is not finite: for a zero or
  // NaN determinant and for every one not above 2^-128 in magnitude. Decided on the stored
  // bits, so that no build's extended precision can move the boundary.
  const uint32_t magnitude = range::magnitudeBits(&detF);
  if (magnitude <= 0x00200000u || magnitude > 0x7F800000u) return nullptr;
  const double inv = 1.0 / det;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) adj[r][c] *= inv;
  storeMatrix(out, adj);
  return out;
}

MXMATRIX* MXMatrixTranspose(MXMATRIX* out, const MXMATRIX* m) {
  if (!out || !m) return nullptr;
  // Moved as bits: on 32-bit x86 a float copied through the x87 unit loses a signalling NaN.
  uint32_t bits[16];
  std::memcpy(bits, m, sizeof bits);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) std::memcpy(&out->m[r][c], &bits[c * 4 + r], sizeof(uint32_t));
  return out;
}

MXMATRIX* MXMatrixTranslation(MXMATRIX* out, float x, float y, float z) {
  if (!out) return nullptr;
  storeBits(out->m[0], kOneBits, 0, 0, 0);
  storeBits(out->m[1], 0, kOneBits, 0, 0);
  storeBits(out->m[2], 0, 0, kOneBits, 0);
  storeBits(out->m[3], range::bitsOf(&x), range::bitsOf(&y), range::bitsOf(&z), kOneBits);
  return out;
}

MXMATRIX* MXMatrixScaling(MXMATRIX* out, float sx, float sy, float sz) {
  if (!out) return nullptr;
  storeBits(out->m[0], range::bitsOf(&sx), 0, 0, 0);
  storeBits(out->m[1], 0, range::bitsOf(&sy), 0, 0);
  storeBits(out->m[2], 0, 0, range::bitsOf(&sz), 0);
  storeBits(out->m[3], 0, 0, 0, kOneBits);
  return out;
}

MXMATRIX* MXMatrixRotationX(MXMATRIX* out, float angle) { return rotationInPlane(out, angle, 1, 2); }
MXMATRIX* MXMatrixRotationY(MXMATRIX* out, float angle) { return rotationInPlane(out, angle, 2, 0); }
MXMATRIX* MXMatrixRotationZ(MXMATRIX* out, float angle) { return rotationInPlane(out, angle, 0, 1); }

MXMATRIX* MXMatrixRotationQuaternion(MXMATRIX* out, const MXQUATERNION* q) {
  if (!out || !q) return nullptr;
  const double x = q->x, y = q->y, z = q->z, w = q->w;
  const double xx = 2 * x * x, yy = 2 * y * y, zz = 2 * z * z;
  const double xy = 2 * x * y, xz = 2 * x * z, yz = 2 * y * z, wx = 2 * w * x, wy = 2 * w * y, wz = 2 * w * z;
  storeRow(out->m[0], static_cast<F>(1 - yy - zz), static_cast<F>(xy + wz), static_cast<F>(xz - wy), 0);
  storeRow(out->m[1], static_cast<F>(xy - wz), static_cast<F>(1 - xx - zz), static_cast<F>(yz + wx), 0);
  storeRow(out->m[2], static_cast<F>(xz + wy), static_cast<F>(yz - wx), static_cast<F>(1 - xx - yy), 0);
  storeRow(out->m[3], 0, 0, 0, 1);
  return out;
}

MXMATRIX* MXMatrixRotationYawPitchRoll(MXMATRIX* out, float yaw, float pitch, float roll) {
  if (!out) return nullptr;
  MXQUATERNION q;
  mx::table::MXQuaternionRotationYawPitchRoll(&q, yaw, pitch, roll);
  return mx::table::MXMatrixRotationQuaternion(out, &q);
}

MXMATRIX* MXMatrixRotationAxis(MXMATRIX* out, const MXVECTOR3* axis, float angle) {
  if (!out || !axis) return nullptr;
  MXVECTOR3 n;
  mx::table::MXVec3Normalize(&n, axis);
  const double x = n.x, y = n.y, z = n.z;
  const double c = cosNearest(static_cast<double>(angle)), s = sinNearest(static_cast<double>(angle));
  const double t = 1 - c;
  const double d[4][4] = {
      {t * x * x + c, t * x * y + s * z, t * x * z - s * y, 0},
      {t * x * y - s * z, t * y * y + c, t * y * z + s * x, 0},
      {t * x * z + s * y, t * y * z - s * x, t * z * z + c, 0},
      {0, 0, 0, 1},
  };
  storeMatrix(out, d);
  return out;
}

MXMATRIX* MXMatrixShadow(MXMATRIX* out, const MXVECTOR4* light, const MXPLANE* plane) {
  if (!out || !light || !plane) return nullptr;
  MXPLANE p;
  mx::table::MXPlaneNormalize(&p, plane);
  return shadowOfNormalized(out, light, &p);
}

MXMATRIX* shadowOfNormalized(MXMATRIX* out, const MXVECTOR4* light, const MXPLANE* normalized) {
  const MXPLANE& p = *normalized;
  const double pl[4] = {p.a, p.b, p.c, p.d};
  const double l[4] = {light->x, light->y, light->z, light->w};
  const double dot = pl[0] * l[0] + pl[1] * l[1] + pl[2] * l[2] + pl[3] * l[3];
  double d[4][4];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) d[r][c] = (r == c ? dot : 0.0) - pl[r] * l[c];
  storeMatrix(out, d);
  return out;
}

MXMATRIX* MXMatrixReflect(MXMATRIX* out, const MXPLANE* plane) {
  if (!out || !plane) return nullptr;
  MXPLANE p;
  mx::table::MXPlaneNormalize(&p, plane);
  return reflectOfNormalized(out, &p);
}

MXMATRIX* reflectOfNormalized(MXMATRIX* out, const MXPLANE* normalized) {
  const MXPLANE& p = *normalized;
  const double n[4] = {p.a, p.b, p.c, p.d};
  double d[4][4];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) d[r][c] = (r == c ? 1.0 : 0.0) - 2 * n[r] * n[c];
    d[r][3] = 0;
  }
  for (int c = 0; c < 3; ++c) d[3][c] = -2 * n[3] * n[c];
  d[3][3] = 1;
  storeMatrix(out, d);
  return out;
}

MXMATRIX* MXMatrixTransformation(MXMATRIX* out, const MXVECTOR3* scalingCenter,
                                 const MXQUATERNION* scalingRotation, const MXVECTOR3* scaling,
                                 const MXVECTOR3* rotationCenter, const MXQUATERNION* rotation,
                                 const MXVECTOR3* translation) {
  return compose::guardedTransformation<ComposeSteps>(out, scalingCenter, scalingRotation, scaling, rotationCenter, rotation,
                                               translation);
}

MXMATRIX* MXMatrixAffineTransformation(MXMATRIX* out, float scaling, const MXVECTOR3* rotationCenter,
                                       const MXQUATERNION* rotation, const MXVECTOR3* translation) {
  return compose::guardedAffineTransformation<ComposeSteps>(out, scaling, rotationCenter, rotation, translation);
}

MXMATRIX* transformationByOwnRoutines(MXMATRIX* out, const MXVECTOR3* scalingCenter, const MXQUATERNION* scalingRotation,
                                      const MXVECTOR3* scaling, const MXVECTOR3* rotationCenter,
                                      const MXQUATERNION* rotation, const MXVECTOR3* translation) {
  return compose::transformation<OwnSteps>(out, scalingCenter, scalingRotation, scaling, rotationCenter, rotation,
                                           translation);
}

MXMATRIX* affineTransformationByOwnRoutines(MXMATRIX* out, float scaling, const MXVECTOR3* rotationCenter,
                                            const MXQUATERNION* rotation, const MXVECTOR3* translation) {
  return compose::affineTransformation<OwnSteps>(out, scaling, rotationCenter, rotation, translation);
}

}  // namespace mx::x87
