// The shipped library's first call in a process of its own, as a debugger sees it: its
// lines reach only the debugger output. The machine-wide key HKEY_LOCAL_MACHINE stands, for
// this process alone, for the key of the current user's that the first argument names, so
// that a test writes the library's settings without touching the machine's.
//   mxWindowsProbe KEY [misaligned | attach]
// With "misaligned", one more product of matrices that are not 16-byte aligned. With
// "attach", the first calls are made by the DllMain of mxAttachCall.dll, racing fifteen
// threads of the probe's (below).
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "mxmath.h"

namespace {

struct RaceThread {
  HANDLE release;
  HANDLE started;
  bool right = false;
};

DWORD WINAPI RaceThreadRun(void* arg) {
  auto& me = *static_cast<RaceThread*>(arg);
  SetEvent(me.started);
  if (WaitForSingleObject(me.release, 60000) != WAIT_OBJECT_0) return 1;
  MXMATRIX t, s, m;
  MXMatrixTranslation(&t, 1, 2, 3);
  MXMatrixScaling(&s, 2, 2, 2);
  MXMatrixMultiply(&m, &t, &s);
  me.right = m.m[3][0] == 2 && m.m[3][2] == 6 && MXMatrixDeterminant(&s) == 8;
  return 0;
}

// Fifteen threads, started and waiting, make their first calls as soon as the DllMain of
// mxAttachCall.dll, loaded now, makes its own under the loader lock: every call must end and
// be right. Every wait is bounded; exit status 4 says which one failed.
int AttachRace() {
  char name[64];
  std::snprintf(name, sizeof name, "mxAttachRace%lu", GetCurrentProcessId());
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, name);
  if (!release) return 3;
  constexpr int kThreads = 15;
  RaceThread threads[kThreads];
  HANDLE handles[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    threads[i].release = release;
    threads[i].started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    handles[i] = CreateThread(nullptr, 0, RaceThreadRun, &threads[i], 0, nullptr);
    // Running before the DLL is loaded: a thread that starts later waits for the loader lock.
    if (!handles[i] || WaitForSingleObject(threads[i].started, 60000) != WAIT_OBJECT_0) return 3;
  }
  HMODULE module = LoadLibraryA("mxAttachCall.dll");
  if (!module) return 3;
  const auto* result = reinterpret_cast<const int*>(GetProcAddress(module, "mxAttachCallResult"));
  if (!result || *result != 1) {
    std::printf("the DllMain's first calls were wrong\n");
    return 4;
  }
  if (WaitForMultipleObjects(kThreads, handles, TRUE, 60000) != WAIT_OBJECT_0) {
    std::printf("a thread's first calls did not end within a minute\n");
    return 4;
  }
  for (const RaceThread& thread : threads)
    if (!thread.right) {
      std::printf("a thread's first calls were wrong\n");
      return 4;
    }
  std::printf("attach race: the DllMain's and 15 threads' first calls ended right\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  HKEY machine = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, argv[1], 0, nullptr, 0, KEY_READ, nullptr, &machine, nullptr) !=
          ERROR_SUCCESS ||
      RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine) != ERROR_SUCCESS)
    return 3;
  if (argc > 2 && std::strcmp(argv[2], "attach") == 0) return AttachRace();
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
