// Message text for the model library's refusals.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace rxmodel {

inline std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string Format(const char* fmt, ...) {
  char text[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}

}  // namespace rxmodel
