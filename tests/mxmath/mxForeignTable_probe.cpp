// The shipped library in a process that exports a table pointer named like the library's
// (mxForeignTable.c): the routines that build on other operations (projection, yaw/pitch/roll
// in the x87 and SSE2 sets, squad, the axis rotations that normalise) must call through the
// library's own table. Exits 0 when every result is right; names the first wrong one.
#include <cmath>
#include <cstdio>

#define MXMATH_NO_NAME_MACROS
#include "mxmath.h"

namespace {

int failures = 0;

void expect(const char* what, const float* got, const float* want, int n) {
  for (int i = 0; i < n; ++i)
    if (!(std::fabs(got[i] - want[i]) <= 1e-5f)) {
      std::printf("%s: component %d is %g, want %g\n", what, i, got[i], want[i]);
      ++failures;
      return;
    }
}

}  // namespace

int main() {
  MXMATRIX id;
  MXMatrixScaling(&id, 1, 1, 1);
  const MXVIEWPORT vp = {0, 0, 640, 480, 0, 1};
  const MXVECTOR3 p = {0.5f, -0.25f, 0.75f};
  MXVECTOR3 screen;
  if (!MXVec3Project(&screen, &p, &vp, &id, &id, &id)) std::printf("project: null\n"), ++failures;
  const float wantScreen[3] = {480, 300, 0.75f};
  expect("project", &screen.x, wantScreen, 3);

  MXMATRIX ypr, yaw, pitch, roll, yp, want;
  MXMatrixRotationYawPitchRoll(&ypr, 0.5f, 0.25f, 0.125f);
  MXMatrixRotationY(&yaw, 0.5f);
  MXMatrixRotationX(&pitch, 0.25f);
  MXMatrixRotationZ(&roll, 0.125f);
  MXMatrixMultiply(&yp, &roll, &pitch);
  MXMatrixMultiply(&want, &yp, &yaw);
  expect("yaw/pitch/roll", &ypr.m[0][0], &want.m[0][0], 16);

  const MXQUATERNION q = {0, 0.6f, 0, 0.8f};
  MXQUATERNION squad;
  MXQuaternionSquad(&squad, &q, &q, &q, &q, 0.4f);
  expect("squad of four equal keys", &squad.x, &q.x, 4);

  const MXVECTOR3 axis = {0, 0, 2};
  MXQUATERNION half;
  MXQuaternionRotationAxis(&half, &axis, 1.0f);
  const float wantHalf[4] = {0, 0, std::sin(0.5f), std::cos(0.5f)};
  expect("rotation about a long axis", &half.x, wantHalf, 4);

  if (failures == 0) std::printf("every result right\n");
  return failures == 0 ? 0 : 1;
}
