// Message text for the model library's refusals.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "kivTypes.h"

namespace rxmodel {

inline std::string Format(const char* fmt, ...) KIV_PRINTF_FORMAT(1, 2);
inline std::string Format(const char* fmt, ...) {
  char text[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}

}  // namespace rxmodel
