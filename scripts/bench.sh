#!/usr/bin/env bash
# Builds and installs the package (-O2, the distribution's baseline x86-64), then builds the
# outside client project bench/client against the installed package and runs the math
# library (its selected set, the selection capped at the older sets, the x87 set) beside GLM,
# Eigen and cglm, each built for baseline x86-64 and for x86-64-v3, ending with one table of
# ratios to the fastest peer of each build; then the image reducers and the tower's frame.
# Extra arguments go to the benchmark program (e.g. --benchmark_filter=Multiply). With `math`
# first, only the math library's client runs (its two tables of ratios are those of
# docs/benchmarks.md).
set -euo pipefail
cd "$(dirname "$0")/.."
only_math=false
if [ "${1:-}" = math ]; then
  only_math=true
  shift
fi
scripts/deps.sh bench

build=build/bench
cmake --preset bench
cmake --build --preset bench -j "$(nproc)"
cmake --install "$build" --prefix "$build/prefix"

cmake -S bench/client -B "$build/client" -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release \
  "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" -DCMAKE_PREFIX_PATH="$PWD/$build/prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
cmake --build "$build/client"
"$build/client/mxmath_bench" --benchmark_min_time=0.1 --benchmark_repetitions=5 \
  --benchmark_enable_random_interleaving=true "$@"
if $only_math; then
  exit 0
fi

# The image reducers' routines beside a plain scalar loop built for baseline x86-64 and for
# x86-64-v3, in megabytes a second.
"$build/bin/mxImage_bench" --benchmark_min_time=0.1 --benchmark_repetitions=5 \
  --benchmark_enable_random_interleaving=true

# The tower's frame from one tower to a million, with the null and the reference model
# library: frame cost per tower beside its math alone, GLM inlined and the memory floor,
# creation time and peak memory per tower.
for frame in towerFrame_bench towerFrameRef_bench; do
  "$build/bin/$frame" --benchmark_min_time=0.2 --benchmark_counters_tabular=true
done

# A saved state block's guard zones beside the block's own calls.
"$build/bin/actorState_bench" --benchmark_min_time=0.2 --benchmark_counters_tabular=true

# A million towers made, drawn, saved and loaded again by towerhost on one core.
bench/tower/millionTowers.sh "$build/bin/towerhost"

# towerview's frame time in a window, on the software rasterizer under Xvfb.
scripts/viewbench.sh "$build/bin/towerview"
