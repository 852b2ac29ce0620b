// Text services of the runtime that the engine and its plug-ins share.
#pragma once

#include <cstddef>
#include <cstring>

extern "C" {

// Compares two names the way the engine does (parameter, console variable and actor class
// names): byte by byte as unsigned values, with A-Z taken as a-z whatever the locale; a
// name that begins a longer one comes first. <0, 0 or >0.
int kivName_Compare(const char* a, const char* b);

}  // extern "C"

// How a text of others (a plug-in's, a file's) is shown on a line: here, below the engine,
// so that a host can show it as the process ends too.

// How many bytes at `text` (`length` of them left, at least 1) stand for themselves in a text
// that must stay on its line and show no control to a terminal: 1 for a printable ASCII
// character, the whole sequence of a well-formed UTF-8 character from U+00A0 on; 0 for a
// byte to be escaped: a control character (below 0x20, 0x7F, a C1 control U+0080 to U+009F,
// which a terminal of 8-bit controls also takes from its last byte alone, 0x9B being "CSI")
// or a byte that begins no well-formed character.
inline size_t kivSettings_PlainLength(const unsigned char* text, size_t length) {
  const unsigned char c = text[0];
  if (c < 0x80) return c >= 0x20 && c != 0x7F ? 1 : 0;
  const size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (n == 0 || n > length) return 0;
  for (size_t i = 1; i < n; ++i)
    if ((text[i] & 0xC0) != 0x80) return 0;
  // C1 controls; overlong forms, UTF-16 surrogates and code points past U+10FFFF, which are no
  // characters.
  const unsigned char next = text[1];
  if ((c == 0xC2 && next < 0xA0) || (c == 0xE0 && next < 0xA0) || (c == 0xED && next >= 0xA0) ||
      (c == 0xF0 && next < 0x90) || (c == 0xF4 && next >= 0x90))
    return 0;
  return n;
}

// The escape of one byte of a text that must stay on its line and read back unambiguously:
// a backslash is \\, a line feed \n, a carriage return \r, a tab \t, every other control
// byte and every byte from 0x80 \x and two upper-case hex digits; in a name (`isName`), '='
// is \x3D too, so the first " = " of a line always ends the name. A printable ASCII byte
// stands for itself. Writes at most 4 characters to `out` and returns how many.
inline size_t kivSettings_EscapeByte(unsigned char c, bool isName, char* out) {
  static const char hex[] = "0123456789ABCDEF";
  const char named = c == '\\' ? '\\' : c == '\n' ? 'n' : c == '\r' ? 'r' : c == '\t' ? 't' : '\0';
  if (named != '\0') {
    out[0] = '\\';
    out[1] = named;
    return 2;
  }
  if (c < 0x20 || c >= 0x7F || (isName && c == '=')) {
    out[0] = '\\';
    out[1] = 'x';
    out[2] = hex[c >> 4];
    out[3] = hex[c & 0xF];
    return 4;
  }
  out[0] = static_cast<char>(c);
  return 1;
}

// The character that begins `text` (`length` bytes left, at least 1) shown: a well-formed
// character (kivSettings_PlainLength) of at least `keptFrom` (1 or more) bytes stands for
// itself, whole; any other byte is escaped alone (kivSettings_EscapeByte, `isName` as there). Writes at most
// 4 characters to `out`, returns how many, and sets `*taken` to the bytes of `text` it stands
// for. Allocates nothing, for a message printed as the process ends.
inline size_t kivSettings_ShowNext(const char* text, size_t length, size_t keptFrom, bool isName, char* out,
                                   size_t* taken) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const size_t plain = kivSettings_PlainLength(p, length);
  if (plain >= keptFrom) {
    std::memcpy(out, text, plain);
    *taken = plain;
    return plain;
  }
  *taken = 1;
  return kivSettings_EscapeByte(p[0], isName, out);
}

// As kivSettings_Visible shows it: every well-formed character as it is, a backslash too.
inline size_t kivSettings_VisibleNext(const char* text, size_t length, char* out, size_t* taken) {
  return kivSettings_ShowNext(text, length, 1, false, out, taken);
}
