#!/usr/bin/env bash
# Builds towerview (and the plug-in it loads) and opens its window on the scene.
# Arguments go to towerview, e.g. scripts/view.sh --towers 20.
set -euo pipefail
cd "$(dirname "$0")/.."
# Only what building and running it needs, not the tests' tools.
scripts/deps.sh run
cmake --preset default
cmake --build --preset default -j "$(nproc)" --target towerview
mkdir -p build/default/view-out
exec build/default/bin/towerview --out build/default/view-out "$@"
