#!/usr/bin/env bash
# Builds and runs the suite under every preset that `make test` covers, then says how many
# tests passed under each and what the fault sweeps and the fuzzers did.
#   default  GCC, optimised with debug info
#   asan     AddressSanitizer and UndefinedBehaviorSanitizer
#   i386     i686 without SSE, its programs under the user-mode emulator
#   aarch64  64-bit ARM: the engine, plug-ins, towerhost and math library, under the emulator
#   tsan     ThreadSanitizer, only the racing first calls and towers updated from threads
#   fuzz     libFuzzer: each target replays its seeds, then fuzzes for ACTTOWER_FUZZ_SECONDS
#   windows-x86, windows-x64  MinGW-w64 DLLs and programs, their tests under Wine
# and then builds the API reference (scripts/docs.sh).
# The tsan and fuzz presets pick their own targets and labels (CMakePresets.json).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs=$(nproc)
presets=(default asan i386 aarch64 tsan fuzz windows-x86 windows-x64)
declare -A passed skipped
for preset in "${presets[@]}"; do
  echo "=== preset: $preset ==="
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  log="build/$preset/ctest.log"
  ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$log"
  # "100% tests passed, 0 tests failed out of N", which counts the skipped ones as passed;
  # those are listed as "  55 - Name (Skipped)".
  ran=$(sed -n 's/^[0-9]*% tests passed, 0 tests failed out of \([0-9]*\)$/\1/p' "$log")
  if [[ -z "$ran" ]]; then
    echo "test.sh: ctest under the $preset preset ended without its count of passed tests (see $log)" >&2
    exit 1
  fi
  skipped[$preset]=$(grep -c -E '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$log" || true)
  passed[$preset]=$((ran - skipped[$preset]))
  # The Wine server of a Windows preset's tests, which would linger otherwise.
  case "$preset" in
    windows-x86) cmake/windows/wineRun.sh win32 "build/$preset/wine" --stop ;;
    windows-x64) cmake/windows/wineRun.sh win64 "build/$preset/wine" --stop ;;
  esac
done

# The API reference of the installed headers: an undocumented public declaration fails it.
echo "=== API reference ==="
scripts/docs.sh

# Each kind of line must be there: a sweep or fuzzer that printed nothing did not run.
echo "=== failure points and fuzz executions ==="
missing=0
report() {
  local what=$1 pattern=$2 log=$3
  # From the match on: a test's console message without a closing newline may precede it.
  if ! grep -h -o -e "$pattern.*" "$log"; then
    echo "test.sh: no $what in $log" >&2
    missing=1
  fi
}
report "allocation sweep" "allocation sweep of " build/default/Testing/Temporary/LastTest.log
report "file output failure loop" "file output failure loop " build/default/Testing/Temporary/LastTest.log
report "fuzz run" "^fuzz [A-Za-z]*: " build/fuzz/Testing/Temporary/LastTest.log
if [[ $missing -ne 0 ]]; then
  echo "test.sh: FAILED: the summary above is missing lines that the suite must print" >&2
  exit 1
fi

echo "=== tests passed ==="
total=0
for preset in "${presets[@]}"; do
  echo "$preset: ${passed[$preset]} passed, 0 failed, ${skipped[$preset]} skipped"
  total=$((total + passed[$preset]))
done
echo "total: $total passed, 0 failed"
