/* A C99 client of the installed math library: a product through the entries and a call through
   the table. */
#include <mxmath.h>
#include <stdio.h>

int main(void) {
  MXMATRIX a, b, p;
  MXMatrixScaling(&a, 2, 3, 4);
  MXOpTable->MXMatrixTranslation(&b, 1, 2, 3);
  MXMatrixMultiply(&p, &a, &b);
  if (p.m[0][0] != 2 || p.m[2][2] != 4 || p.m[3][2] != 3) {
    printf("C99: the product is wrong\n");
    return 1;
  }
  printf("C99: ok\n");
  return 0;
}
