// The shipped library's first call in a process of its own, as a debugger sees it: its
// lines reach only the debugger output. The machine-wide key HKEY_LOCAL_MACHINE stands, for
// this process alone, for the key of the current user's that the first argument names, so
// that a test writes the library's settings without touching the machine's.
//   mxWindowsProbe KEY [misaligned]
// With "misaligned", one more product of matrices that are not 16-byte aligned.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "mxmath.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  HKEY machine = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, argv[1], 0, nullptr, 0, KEY_READ, nullptr, &machine, nullptr) !=
          ERROR_SUCCESS ||
      RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine) != ERROR_SUCCESS)
    return 3;
  MXMATRIX t, s, m;
  MXMatrixTranslation(&t, 1, 2, 3);
  MXMatrixScaling(&s, 2, 2, 2);
  MXMatrixMultiply(&m, &t, &s);
  const MXVECTOR3 origin = {0, 0, 0};
  MXVECTOR3 r;
  MXVec3TransformCoord(&r, &origin, &m);
  if (argc > 2 && std::strcmp(argv[2], "misaligned") == 0) {
    alignas(16) unsigned char bytes[4 * sizeof(MXMATRIX) + 16];
    MXMATRIX* odd[3];
    for (int i = 0; i < 3; ++i) {
      odd[i] = reinterpret_cast<MXMATRIX*>(bytes + 4 + i * sizeof(MXMATRIX));
      std::memcpy(static_cast<void*>(odd[i]), &m, sizeof m);
    }
    MXMatrixMultiply(odd[0], odd[1], odd[2]);
  }
  std::printf("result %g %g %g\n", r.x, r.y, r.z);
  return 0;
}
