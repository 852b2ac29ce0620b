#!/usr/bin/env bash
# The racing first calls of the math library under full load: Threads.RacingFirstCallsSelectOnce
# (16 threads, each round from the load state: a fresh selection) for ROUNDS rounds in all
# under each preset named, with a busy loop on every core throughout. The rounds are split
# into runs of the program, two copies at a time; under the Windows presets (under Wine) the
# prefix's Wine server is stopped after every pair of runs, so that each pair starts it anew.
# Every run has a time limit that names the test and the threads that never finished.
#   scripts/stressFirstCalls.sh [--rounds N] [--runs N] [--no-build] [PRESET...]
# Defaults: 10000 rounds in 10 pairs of runs, presets default, windows-x86 and windows-x64.
# Builds the test program of each preset first, unless --no-build (the programs as built). Prints, per preset, the rounds, the time and
# the result, and ends non-zero if any run failed.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=10000 runs=10 build=1
while [[ $# -gt 0 && $1 == --* ]]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    *) echo "usage: stressFirstCalls.sh [--rounds N] [--runs N] [--no-build] [PRESET...]" >&2; exit 2 ;;
  esac
done
presets=("$@")
[[ ${#presets[@]} -eq 0 ]] && presets=(default windows-x86 windows-x64)
# Each run of a pair takes its share; the remainder goes to the first runs.
perPair=$((rounds / runs))

busy=()
stop_load() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_load EXIT
for ((core = 0; core < $(nproc); core++)); do
  bash -c 'while :; do :; done' &
  busy+=($!)
done

echo "processor: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), $(nproc) cores," \
  "a busy loop on each"
failed=0
for preset in "${presets[@]}"; do
  if [[ $build -eq 1 ]]; then
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target mxmath_threads_tests >/dev/null
  fi
  program=build/$preset/bin/mxmath_threads_tests
  emulator=()
  case "$preset" in
    windows-x86) emulator=(cmake/windows/wineRun.sh win32 "build/$preset/wine"); program+=.exe ;;
    windows-x64) emulator=(cmake/windows/wineRun.sh win64 "build/$preset/wine"); program+=.exe ;;
    i386) emulator=(qemu-i386 -cpu max) ;;
  esac
  start=$SECONDS done=0 presetFailed=0
  for ((run = 0; run < runs; run++)); do
    share=$((perPair + (run < rounds % runs ? 1 : 0)))
    pids=()
    for copy in 0 1; do
      copyRounds=$(((share + 1 - copy) / 2))
      [[ $copyRounds -eq 0 ]] && continue
      log=build/$preset/stressFirstCalls.$copy.log
      MXMATH_RACE_ROUNDS=$copyRounds cmake/windows/runTest.sh mxmath_threads_tests 3600 \
        "${emulator[@]}" "$program" --gtest_filter=Threads.RacingFirstCallsSelectOnce >"$log" 2>&1 &
      pids+=("$!:$log:$copyRounds")
    done
    for entry in "${pids[@]}"; do
      IFS=: read -r pid log copyRounds <<<"$entry"
      if wait "$pid"; then
        done=$((done + copyRounds))
      else
        presetFailed=1
        echo "$preset: a run of $copyRounds rounds failed:" >&2
        tail -n 20 "$log" >&2
      fi
    done
    if [[ ${#emulator[@]} -gt 0 && ${emulator[0]} == cmake/windows/wineRun.sh ]]; then
      "${emulator[@]}" --stop
    fi
  done
  echo "$preset: $done of $rounds rounds ended in $((SECONDS - start)) s, load average" \
    "$(cut -d' ' -f1-3 /proc/loadavg): $([[ $presetFailed -eq 0 ]] && echo passed || echo FAILED)"
  [[ $presetFailed -eq 0 ]] || failed=1
done
exit $failed
