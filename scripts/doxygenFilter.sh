#!/bin/sh
# Doxygen's input filter: lets it read the headers' own comments, which are written as
# plain // comments (docs/CONVENTIONS.md). The comment that opens a header documents the
# file; a comment line before a declaration documents it; a comment after a declaration
# (or a macro) on its line documents that declaration, and one after a line declaring
# several fields (float x, y, z;) each of them. "// @{" and "// @}" around members give
# them one comment together. Rules (// ----), section titles (// [SECTION] ...) and the
# comment after a closing brace (}  // extern "C") stay plain comments. Escapes (\n) and
# <words> in comments are shown as written, not taken for commands or tags. Lines are
# never added or removed, so warnings name the header's own lines. The math library's list of
# operations (mxmathOps.h) is read as the declarations it makes, and the lines that build
# other things from that list inside a header are left out. A comment that stands apart from
# any declaration (a blank line, an #include or #pragma, or the brace of an extern "C" block
# or a namespace after it) adds to the description of the file, rather than to the next
# declaration's, where it would not belong.
awk '
function flush(apart,   i) {
  if (apart && start > 1) { sub(/\/\/ ?/, "// @details ", block[1]); block[1] = block[1] " @file" }
  for (i = 1; i <= n; i++) print block[i]
  n = 0
}
/^[[:space:]]*\/\/[[:space:]]*(---|===|\[SECTION\]|@[{}])/ { flush(0); print; next }
/^[[:space:]]*\/\// { if (n == 0) start = NR; block[++n] = $0; next }
{
  if (n > 0) flush($0 ~ /^[[:space:]]*$/ || $0 ~ /^[[:space:]]*#[[:space:]]*(include|pragma)/ || $0 ~ /^(extern "C"|namespace|})/)
  print
}
END { flush(1) }
' "$1" | sed -E \
  -e 's#^MX_OP\(([0-9]+), ([A-Za-z0-9_]+), ([^,]+), (\(.*\)), \([^()]*\)\)$#\3 \2\4;#' \
  -e 's#^(\#define MX_OP\(.*|\#undef MX_OP|\#include "mxmathOps.h")$##' \
  -e '1s#^//(.*)$#//\1 @file#' \
  -e '/^[[:space:]]*\/\/[[:space:]]*(-{3,}|={3,}|\[SECTION\])/b' \
  -e '/^[[:space:]]*}[[:space:]]*\/\//b' \
  -e 's#^([[:space:]]*)//([^/]|$)#\1///\2#' \
  -e 's#([;,{}])([[:space:]]+)//([^/])#\1\2///<\3#' \
  -e 's#^(\#define[[:space:]].*[^[:space:]])([[:space:]]+)//([^/])#\1\2///<\3#' \
  -e 's#^([[:space:]]*)([A-Za-z_][^/;(]*,[^/;(]*;)[[:space:]]*///<(.*)$#\1/** \3 @{ */ \2 /** @} */#' \
  -e '/^[[:space:]]*\/\/\//s#\\([A-Za-z])#\\\\\1#g' \
  -e '/^[[:space:]]*\/\/\//s#<([A-Za-z_]+)>#\\<\1\\>#g'
