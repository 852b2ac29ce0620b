#!/usr/bin/env bash
# make install PREFIX=...: builds the programs (scripts/build.sh) and installs the package
# into PREFIX: programs, libraries, plug-in modules, headers, CMake package, models,
# examples, docs and licence. The install leaves the list of what it wrote in
# PREFIX/share/actTower/install_manifest.txt, from which make uninstall removes it.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $# -ne 1 || -z $1 ]]; then
  echo "usage: scripts/install.sh PREFIX" >&2
  exit 2
fi
scripts/build.sh
cmake --install build/default --prefix "$1"
