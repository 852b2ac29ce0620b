#!/usr/bin/env bash
# The API reference: installs the default build into build/docs/prefix and runs Doxygen over
# the installed headers (docs/Doxyfile), writing build/docs/html/. Any warning, an
# undocumented public declaration among them, fails it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
rm -rf build/docs
cmake --install build/default --prefix build/docs/prefix >/dev/null
doxygen docs/Doxyfile
echo "API reference: build/docs/html/index.html"
