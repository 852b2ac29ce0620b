#!/usr/bin/env bash
# Builds the programs (scripts/build.sh) and opens towerview's window on the scene.
# Arguments go to towerview: scripts/view.sh --towers 20, or make view ARGS="--towers 20".
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
mkdir -p build/default/view-out
exec build/default/bin/towerview --out build/default/view-out "$@"
