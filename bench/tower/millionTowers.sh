#!/usr/bin/env bash
# A million towers made, drawn once, saved and loaded again by towerhost on one core
# (`towerhost --towers 1000000 --frames 1`: the default scene's save and reload), with its
# processor time (user and system) and peak resident size, beside a baseline of 100,000
# towers measured in the same run: the ratios per tower show whether the cost grows with
# the scene alone. The goal is at most 60 s of processor time and 2.5 GB (2.5 x 10^9 bytes;
# the peaks are printed in MiB, 2^20 bytes, as time(1) counts them, and in GB).
#
#   bench/tower/millionTowers.sh [TOWERHOST] [TOWERS]
set -euo pipefail
towerhost="${1:-build/bench/bin/towerhost}"
towers="${2:-1000000}"
baseline=$((towers / 10))
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "processor: $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1), pinned to core 0"
run() {
  local n=$1
  /usr/bin/time -f '%U %S %M' -o "$work/time" taskset -c 0 "$towerhost" --towers "$n" --frames 1 \
    --out "$work/out-$n" >/dev/null 2>"$work/err-$n" || { cat "$work/err-$n" >&2; exit 1; }
  read -r user system peak <"$work/time"
  echo "$n $user $system $peak"
}
read -r _ bu bs bp < <(run "$baseline")
read -r _ u s p < <(run "$towers")
awk -v n="$towers" -v b="$baseline" -v u="$u" -v s="$s" -v p="$p" -v bu="$bu" -v bs="$bs" -v bp="$bp" 'BEGIN {
  printf "%9d towers: %6.1f s processor time (%.1f user, %.1f system), peak %6.0f MiB (%.3f GB)\n", b, bu + bs, bu, bs, bp / 1024, bp * 1024 / 1e9
  printf "%9d towers: %6.1f s processor time (%.1f user, %.1f system), peak %6.0f MiB (%.3f GB)\n", n, u + s, u, s, p / 1024, p * 1024 / 1e9
  printf "per tower over the baseline'\''s: time %.2f, memory %.2f\n", ((u + s) / n) / ((bu + bs) / b), (p / n) / (bp / b)
  printf "goal: at most 60 s and 2.5 GB: time %s, memory %s\n", (u + s <= 60 ? "met" : "missed"), (p * 1024 <= 2.5e9 ? "met" : "missed")
}'
