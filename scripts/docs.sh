#!/usr/bin/env bash
# The API reference (make docs): Doxygen (docs/Doxyfile) over the public headers, read from
# the source tree, into build/docs/html/ (or OUTPUT/html/). It builds nothing and needs only
# Doxygen (scripts/deps.sh docs). Any Doxygen warning fails it, an undocumented public
# declaration among them, and so does what Doxygen garbles without a warning
# (scripts/checkReference.py).
#   scripts/docs.sh [OUTPUT]    default build/docs; its html/, xml/ and include/ are replaced
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh docs
export ACTTOWER_DOCS=${1:-build/docs}
rm -rf "$ACTTOWER_DOCS/html" "$ACTTOWER_DOCS/xml" "$ACTTOWER_DOCS/include"
mkdir -p "$ACTTOWER_DOCS/include"
# The version header, which the build writes from the project's version, written the same way.
version=$(sed -n 's/^project(actTower VERSION \([0-9]*\)\.\([0-9]*\)\.\([0-9]*\)[ )].*/\1 \2 \3/p' CMakeLists.txt)
read -r major minor patch <<<"$version"
if [[ -z $patch ]]; then
  echo "docs.sh: no 'project(actTower VERSION MAJOR.MINOR.PATCH ...)' in CMakeLists.txt" >&2
  exit 1
fi
export ACTTOWER_VERSION="$major.$minor.$patch"
sed -e "s/@PROJECT_VERSION@/$ACTTOWER_VERSION/g" -e "s/@PROJECT_VERSION_MAJOR@/$major/g" \
  -e "s/@PROJECT_VERSION_MINOR@/$minor/g" -e "s/@PROJECT_VERSION_PATCH@/$patch/g" \
  sdk/include/actTowerVersion.h.in >"$ACTTOWER_DOCS/include/actTowerVersion.h"
doxygen docs/Doxyfile
python3 scripts/checkReference.py "$ACTTOWER_DOCS/xml"
echo "API reference: $ACTTOWER_DOCS/html/index.html"
