#!/usr/bin/env bash
# Runs one test program of a Windows build for ctest, with a time limit that says where the
# program stopped: past SECONDS the program, and whatever it started, is ended, and a last
# line names the test it had started last (GoogleTest's last "[ RUN      ]" line).
#   runTest.sh NAME SECONDS COMMAND [ARGUMENTS...]
# COMMAND is the program under its emulator (cmake/windows/wineRun.sh ...). The output
# passes through as it comes. The status is the program's, or 1 when the limit ended it.
set -uo pipefail
if [ $# -lt 3 ]; then
  echo "usage: runTest.sh NAME SECONDS COMMAND [ARGUMENTS...]" >&2
  exit 2
fi
name=$1 limit=$2
shift 2
out=$(mktemp "${TMPDIR:-/tmp}/runTest.XXXXXX") || exit 1
trap 'rm -f "$out"' EXIT
# timeout runs the program in a process group of its own and signals the whole group; the
# prefix's Wine server and its system processes run in sessions of their own and are left
# alone (other programs may be using them).
start=$SECONDS
timeout --kill-after=10 "$limit" "$@" >"$out" 2>&1 </dev/null &
pid=$!
tail -s 0.2 -n +1 --pid=$pid -f "$out" &
tailer=$!
wait $pid
status=$?
wait $tailer
if { [ $status -eq 124 ] || [ $status -eq 137 ]; } && [ $((SECONDS - start)) -ge "$limit" ]; then
  last=$(grep -a '^\[ RUN      \] ' "$out" | tail -n 1)
  last=${last#'[ RUN      ] '}
  printf '\nrunTest.sh: %s was still running after %s s and was stopped; the last test it started: %s\n' \
    "$name" "$limit" "${last:-none (no test had started)}"
  exit 1
fi
exit $status
