#!/usr/bin/env bash
# Builds the benchmarks (-O2, the distribution's baseline x86-64), installs that build and
# runs the math library as an outside client of the installed package sees it (bench/client)
# beside GLM, Eigen and cglm, ending with the table of ratios to the fastest peer.
# Extra arguments go to the benchmark program (e.g. --benchmark_filter=Multiply).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

cmake --preset bench
cmake --build --preset bench -j "$(nproc)"
prefix=build/bench/prefix
cmake --install build/bench --prefix "$prefix"
client=build/bench/client
cmake -S bench/client -B "$client" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
  -DCMAKE_PREFIX_PATH="$PWD/$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
cmake --build "$client"
"$client/mxmath_bench" --benchmark_min_time=0.1 --benchmark_repetitions=5 \
  --benchmark_enable_random_interleaving=true "$@"
