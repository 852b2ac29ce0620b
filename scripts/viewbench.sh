#!/usr/bin/env bash
# towerview's frame time at 1280x720 on Mesa's software rasterizer, in an X server of its
# own (Xvfb): 100, 1000 and 10000 towers in a grid, three runs each, vsync off, seen from the
# first view, which frames the whole grid. Each run prints towerview's closing line: the mean
# frame time and rate, the processor time a frame, the plug-in's calls per frame and per
# tower, and the draws and triangles a frame.
#   scripts/viewbench.sh [PROGRAM [FRAMES]]   default build/bench/bin/towerview, 60 frames
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build/bench/bin/towerview}
frames=${2:-60}
work=$(mktemp -d)
xvfb=""
cleanup() {
  if [[ -n "$xvfb" ]]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb writes the display it took into the file once it takes clients.
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 300); do [[ -s "$work/display" ]] && break; sleep 0.1; done
if [[ ! -s "$work/display" ]]; then
  echo "viewbench.sh: Xvfb did not start within 30 s" >&2
  exit 1
fi
display=":$(head -n1 "$work/display")"

for towers in 100 1000 10000; do
  for run in 1 2 3; do
    DISPLAY=$display "$program" --grid --towers "$towers" --frames "$frames" --no-vsync --window 1280x720 \
      --out "$work/out" | grep '^towerview: [0-9]* frames of ' | sed "s/^towerview: /run $run: /"
  done
done
