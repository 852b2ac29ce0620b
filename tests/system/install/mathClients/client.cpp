// A C++ client of the installed math library, built in C++98, C++11 and C++17: a product
// through the inline forms and a call through the table.
#include <mxmath.h>

#include <cstdio>

int main() {
#if __cplusplus >= 201103L && __cplusplus < 202002L
  // From C++11 to C++17 a u8 string is an array of char; C++20 made it one of char8_t.
  const char* what = u8"C++ product";
#else
  const char* what = "C++ product";
#endif
  MXMATRIX a, b, p;
  MXMatrixScaling(&a, 2, 3, 4);
  MXOpTable->MXMatrixTranslation(&b, 1, 2, 3);
  MXMatrixMultiply(&p, &a, &b);
  if (p.m[0][0] != 2 || p.m[2][2] != 4 || p.m[3][2] != 3) {
    std::printf("%s %ld: wrong\n", what, static_cast<long>(__cplusplus));
    return 1;
  }
  std::printf("%s %ld: ok\n", what, static_cast<long>(__cplusplus));
  return 0;
}
