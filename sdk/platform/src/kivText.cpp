/*
 * Compares two names with ASCII letters folded to lowercase, giving negative, zero or positive as
 * strcmp does.
 */
#include "kivText.h"

extern "C" int kivName_Compare(const char* a, const char* b) {
  auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
  for (;; ++a, ++b) {
    const int ca = lower(static_cast<unsigned char>(*a));
    const int cb = lower(static_cast<unsigned char>(*b));
    // "Ab" against "aC" returns 'b' minus 'c', which is -1.
    if (ca != cb || ca == 0) return ca - cb;
  }
}
