#!/usr/bin/env bash
# Builds the default preset and runs the main job: towerhost's default scene.
set -euo pipefail
cd "$(dirname "$0")/.."
# Only what building and running it needs, not the tests' tools.
scripts/deps.sh run
cmake --preset default
# Only what the scene runs: towerhost and the plug-in it loads, not the tests.
cmake --build --preset default -j "$(nproc)" --target towerhost
out=build/default/demo-out
mkdir -p "$out"
# The pictures of every 30th frame and their contact sheet go to $out/pictures.
build/default/bin/towerhost --out "$out" --png "$out/pictures"
