#!/usr/bin/env bash
# The one list of Debian packages the project needs, and their installation.
# Installs what is missing when run as root; otherwise prints the apt-get line and fails.
set -euo pipefail

# `scripts/deps.sh run` installs only what building and running the programs needs (make
# demo, make view, make install: the default preset, whose configuration finds the test
# framework too); `bench` that and the benchmarks' own (make bench: Google Benchmark, the math
# peers, the X server of the viewer's benchmark); `docs` only what the API reference needs
# (make docs); `validator` the glTF validator (docs/guide-models.md); `windows` the MinGW-w64
# compilers and Wine alone, for the Windows builds (README, docs/windows.md); without an
# argument, everything, the tests' tools included (make test, CI).
case "${1:-all}" in
  run) scope=run ;;
  bench) scope=bench ;;
  all) scope=all ;;
  docs) scope=docs ;;
  validator) scope=validator ;;
  windows) scope=windows ;;
  *) echo "usage: scripts/deps.sh [run|bench|docs|validator|windows|all]" >&2; exit 2 ;;
esac

packages=(
  # toolchain
  cmake ninja-build g++ python3
  # the default preset's configuration finds the test framework even for one program
  libgtest-dev libgmock-dev
  # model library (header-only glTF loader and its JSON parser, the decoders of compressed
  # meshes)
  libtinygltf-dev nlohmann-json3-dev libdraco-dev libmeshoptimizer-dev
  # host pictures: offscreen OpenGL ES 3 on Mesa's software rasterizer, PNG files
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri libpng-dev
  # towerview: its window and panels (the panels' GL loader opens libGL, Mesa's GLX behind it)
  pkgconf libsdl2-dev libimgui-dev libgl1 libglx-mesa0 libx11-dev
)
if [ "$scope" = docs ]; then
  # Doxygen, and Python for the check of what it wrote (scripts/checkReference.py)
  packages=(doxygen python3)
elif [ "$scope" = validator ]; then
  packages=()
fi
# The Windows builds: 32- and 64-bit x86 DLLs and programs (GoogleTest built from its sources
# for them), and Wine, which runs them and their tests; clang, lld-link and llvm-dlltool build
# the test engine of the platform compiler's ABI (tests/system/platformAbi).
windows_packages=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 googletest wine wine32:i386 wine64 clang-14 lld-14 llvm-14)
if [ "$scope" = windows ]; then
  packages=(cmake ninja-build "${windows_packages[@]}")
fi
if [ "$scope" = all ] || [ "$scope" = bench ]; then
  packages+=(
    # the benchmarks, and the math peers measured beside the math library
    libbenchmark-dev libglm-dev libeigen3-dev libcglm-dev
    # the viewer's benchmark draws in an X server of its own (scripts/viewbench.sh)
    xvfb
  )
fi
if [ "$scope" = all ]; then
  packages+=(
    # the sanitizer and fuzzing builds
    clang-14 libclang-rt-14-dev
    # tests (prlimit of util-linux sets a child's address-space limit)
    util-linux
    # the tools that write the compressed, packed and exported files the model tests load;
    # Blender, with the Python library its glTF exporter needs, writes the artists' files of
    # tests/rxModel/blender (tools/blenderFixtures/make.py)
    draco gltfpack assimp-utils blender python3-numpy
    # the API reference (make docs)
    doxygen
    # towerview's tests: their input and their close request (their X server: above)
    xdotool
    # the 32-bit x86 build (GoogleTest built from its sources), its 32-bit libraries of the
    # host pictures, and the user-mode emulator that runs it and the processor matrix. The
    # versioned multilib package: the metapackage g++-multilib (gcc-multilib) conflicts with
    # the aarch64 cross compiler below, and apt would remove one to install the other.
    g++-12-multilib googletest libpng-dev:i386 libegl-dev:i386 libgles-dev:i386 libegl-mesa0:i386
    libgl1-mesa-dri:i386 libdraco-dev:i386 libmeshoptimizer-dev:i386 qemu-user
    # the aarch64 build (cross compiler, GoogleTest built from the sources above, Debian's
    # arm64 libraries of the model library's decoders, run by the same user-mode emulator)
    g++-aarch64-linux-gnu libdraco-dev:arm64 libmeshoptimizer-dev:arm64
    # the Windows builds and Wine (above)
    "${windows_packages[@]}"
  )
fi
if [ "$scope" = all ] || [ "$scope" = validator ]; then
  # the glTF validator's runtime (a Node.js that carries its own npm serves as it is)
  if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    packages+=(nodejs npm)
  fi
fi

# The glTF validator the tests and docs/guide-models.md run, and (for the tests only) the
# glTF-Transform packages that make and read their corpus of artists' files and three.js,
# whose reader the Blender files are compared with, at the versions
# their lock files pin, into tools/gltfValidator/node_modules and
# tools/gltfReference/node_modules (ignored by git).
install_npm_tools() {
  local root dir dirs
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  case "$scope" in
    all) dirs=("$root/tools/gltfValidator" "$root/tools/gltfReference") ;;
    validator) dirs=("$root/tools/gltfValidator") ;;
    *) return 0 ;;
  esac
  for dir in "${dirs[@]}"; do
    if ! npm ls --prefix "$dir" --depth=0 >/dev/null 2>&1; then
      echo "Installing the test tools of $dir into $dir/node_modules"
      npm ci --prefix "$dir" --no-audit --no-fund
    fi
  done
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then install_npm_tools; fi
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# The :i386 and :arm64 packages need their architecture known to dpkg.
for arch in i386 arm64; do
  if printf '%s\n' "${missing[@]}" | grep -q ":$arch\$" && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    dpkg --add-architecture "$arch"
  fi
done
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
install_npm_tools
