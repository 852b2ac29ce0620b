/* The public header compiled as C, calling operations through the shipped library. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "mxmath.h"

static int failures = 0;

/* Counts a failure when got and want differ by more than 1e-5; the negated comparison also counts
   a NaN, since every comparison with NaN is false. */
static void expectNear(const char* what, float got, float want) {
  if (!(fabsf(got - want) <= 1e-5f)) {
    fprintf(stderr, "%s: got %.9g, want %.9g\n", what, (double)got, (double)want);
    ++failures;
  }
}

int main(void) {
  MXMATRIX t, s, m, inverse;
  MXVECTOR3 origin = {0.0f, 0.0f, 0.0f};
  MXVECTOR3 r, n;
  MXVECTOR3 v = {3.0f, 0.0f, 4.0f};
  MXQUATERNION q;
  float det = 0.0f;

  MXMatrixTranslation(&t, 1.0f, 2.0f, 3.0f);
  MXMatrixScaling(&s, 2.0f, 2.0f, 2.0f);
  /* The origin reaches (2, 4, 6) only if t applies before s: moved to (1, 2, 3), then doubled. */
  MXMatrixMultiply(&m, &t, &s);
  MXVec3TransformCoord(&r, &origin, &m);
  expectNear("translation then scaling, x", r.x, 2.0f);
  expectNear("translation then scaling, y", r.y, 4.0f);
  expectNear("translation then scaling, z", r.z, 6.0f);

  /* A refused inverse shows as null; det should get 2·2·2 = 8, and each diagonal entry 1/2. */
  if (MXMatrixInverse(&inverse, &det, &s) == NULL) {
    fprintf(stderr, "inverse of Scaling(2, 2, 2) refused\n");
    ++failures;
  } else {
    expectNear("determinant of Scaling(2, 2, 2)", det, 8.0f);
    expectNear("inverse of Scaling(2, 2, 2)", inverse.m[0][0], 0.5f);
  }

  /* (3, 0, 4) has length 5, so the unit vector is (0.6, 0, 0.8). */
  MXVec3Normalize(&n, &v);
  expectNear("normalised (3, 0, 4), x", n.x, 0.6f);
  expectNear("normalised (3, 0, 4), z", n.z, 0.8f);

  MXQuaternionRotationYawPitchRoll(&q, 0.0f, 0.0f, 0.0f);
  expectNear("quaternion of no rotation, w", q.w, 1.0f);

  /* The operation table, called directly. */
  if (MXOpTable->MXMatrixTranslation(&m, 4.0f, 5.0f, 6.0f) != &m) {
    fprintf(stderr, "a call through the table did not return its output\n");
    ++failures;
  }
  /* The translation sits in the fourth row, so z is m[3][2]. */
  expectNear("translation through the table, z", m.m[3][2], 6.0f);

  /* A null output must give null back. */
  if (MXMatrixMultiply(NULL, &t, &s) != NULL) {
    fprintf(stderr, "a null output gave a result\n");
    ++failures;
  }

  return failures == 0 ? 0 : 1;
}
