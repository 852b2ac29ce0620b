// A module whose DllMain makes the process's first math calls, under the loader lock, as an
// engine module's could: it releases the probe's threads waiting for it (the event the probe
// named after its process), so that their first calls race its own, and keeps whether its
// results were right for the probe to read (mxAttachCallResult).
#include <windows.h>

#include <cstdio>

#include "mxmath.h"

extern "C" {
__declspec(dllexport) int mxAttachCallResult = -1;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  char name[64];
  std::snprintf(name, sizeof name, "mxAttachRace%lu", GetCurrentProcessId());
  if (HANDLE release = OpenEventA(EVENT_MODIFY_STATE, FALSE, name)) {
    SetEvent(release);
    CloseHandle(release);
  }
  MXMATRIX t, s, m;
  MXMatrixTranslation(&t, 1, 2, 3);
  MXMatrixScaling(&s, 2, 2, 2);
  MXMatrixMultiply(&m, &t, &s);
  const MXVECTOR3 v = {3, 4, 0};
  MXVECTOR3 n;
  MXVec3Normalize(&n, &v);
  mxAttachCallResult = m.m[3][0] == 2 && m.m[3][2] == 6 && n.x > 0.5999f && n.x < 0.6001f;
  return TRUE;
}
