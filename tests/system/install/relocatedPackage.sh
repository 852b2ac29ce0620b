#!/usr/bin/env bash
# The installed package as a user has it: installed, then moved to another folder, with the
# source tree and the build out of reach.
#   relocatedPackage.sh [--sanitized] SOURCE BUILD [EMULATOR...]
# 1. No shipped binary (every ELF or PE file and archive of the prefix) holds the source
#    tree's, the build's or the install's folder: `strings`, in 8-bit and in UTF-16 texts.
#    Not for a sanitizer's build (--sanitized), which ships nothing: GCC 12's sanitizers
#    record each compiled file's path as the compiler was given it, past the prefix maps.
#    Its libraries carry the SDK version as SOVERSION, its Windows DLLs and programs a version
#    resource; the README it carries lists every target it exports.
# 2. In a mount namespace of its own, where an empty file system covers the source tree (and
#    the build, when it lies elsewhere), every program of the package runs from the moved
#    prefix and finds its plug-in and its models relative to itself: towerhost's default
#    scene from an unrelated working folder, with no arguments (its save file written there),
#    towermodels, towerview (where built, in an X server of its own) for a few frames.
#    A Windows package (towerhost.exe) runs under Wine through the runner it ships, and the
#    example plug-in is built against it with its toolchain file and CMAKE_PREFIX_PATH, then
#    run in its towerhost.exe.
# EMULATOR is the build's CMAKE_CROSSCOMPILING_EMULATOR, when it has one.
set -euo pipefail

fail() {
  echo "relocatedPackage.sh: $*" >&2
  exit 1
}

# Runs a program of the package; its output is kept in $out, and shown if it fails.
run() {
  local what=$1
  shift
  if ! out=$("$@" 2>&1); then
    fail "$what failed: $*"$'\n'"$out"
  fi
}

# Runs a program that must fail with status 1; its output is kept in $out.
run_fails() {
  local what=$1 status=0
  shift
  out=$("$@" 2>&1) || status=$?
  [ "$status" -eq 1 ] || fail "$what ended with status $status, not 1: $*"$'\n'"$out"
}

expect() {
  local what=$1
  shift
  for pattern in "$@"; do
    grep -qE -- "$pattern" <<<"$out" || fail "$what did not say /$pattern/:"$'\n'"$out"
  done
}

# The second part, inside the namespace: SOURCE BUILD WORK WINEPREFIX [EMULATOR...].
if [ "${1:-}" = --inside ]; then
  source=$2 build=$3 work=$4 wineprefix=$5
  shift 5
  emulator=("$@")
  # The build's Wine prefix stays where it is, alone: its Wine server, started outside, finds
  # the prefix's files by the same paths as the programs in here.
  if [ -n "$wineprefix" ]; then
    mkdir "$work/wine"
    mount --bind "$wineprefix" "$work/wine"
  fi
  mount -t tmpfs -o size=1m actTowerHidden "$source"
  case "$build/" in
    "$source"/*) ;;
    *) mount -t tmpfs -o size=1m actTowerHidden "$build" ;;
  esac
  if [ -n "$wineprefix" ]; then
    mkdir -p "$wineprefix"
    mount --bind "$work/wine" "$wineprefix"
  fi
  for kept in "$source/CMakeLists.txt" "$build/CMakeCache.txt" "$build/bin"; do
    [ ! -e "$kept" ] || fail "$kept is still reachable"
  done
  package=$work/package
  mkdir "$work/run" "$work/models"
  cd "$work/run"
  if [ -e "$package/bin/towerhost.exe" ]; then
    # The runner the package ships, with the build's Wine prefix.
    arch=${emulator[1]}
    emulator=("$package/lib/cmake/actTower/windows/wineRun.sh" "$arch" "$wineprefix")
    run "the moved towerhost.exe" "${emulator[@]}" "$package/bin/towerhost.exe"
    expect "the moved towerhost.exe" "plug-in .*package[\\/]+lib[\\/]+actTower\.dll" \
      "models .*package[\\/]+share[\\/]+actTower[\\/]+models" "state identical" "kivMemLeak: no leaks"
    [ -s "$work/run/towerhost-out/towers.sav" ] || fail "the moved towerhost.exe wrote no save file in its working folder"
    run "the moved towermodels.exe" "${emulator[@]}" "$package/bin/towermodels.exe" "$work/models"
    [ -s "$work/models/tower.gltf" ] || fail "towermodels.exe wrote no tower.gltf:"$'\n'"$out"
    # A plug-in built against the package alone, with its toolchain file, found as on Linux.
    case "$arch" in
      win32) toolchain=mingw-i686.cmake ;;
      *) toolchain=mingw-x86_64.cmake ;;
    esac
    run "configuring the example plug-in" cmake -S "$package/share/actTower/examples/actBeacon" -B "$work/beacon" \
      -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$package/lib/cmake/actTower/$toolchain" \
      -DCMAKE_PREFIX_PATH="$package" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    run "building the example plug-in" cmake --build "$work/beacon"
    run "the example plug-in in the moved towerhost.exe" "${emulator[@]}" "$package/bin/towerhost.exe" \
      --plugin "$work/beacon/actBeacon.dll" --towers 2 --frames 20 --out "$work/beacon-out"
    expect "the example plug-in" "part 0: Beacon" "reloaded 2 new actors" "kivMemLeak: no leaks"
    # Without its models the package names the folder it looked for, and never falls back to another.
    mv "$package/share/actTower/models" "$work/models.away"
    run_fails "the moved towerhost.exe without its models" "${emulator[@]}" "$package/bin/towerhost.exe"
    expect "the moved towerhost.exe without its models" \
      "the shipped models are not beside the program: no model folder '.*package[\\/]+share[\\/]+actTower[\\/]+models' \(looked for as \.\./share/actTower/models from the program's folder '.*package[\\/]+bin'\)"
    exit 0
  fi
  run "the moved towerhost" "${emulator[@]}" "$package/bin/towerhost"
  expect "the moved towerhost" "plug-in $package/lib/actTower\.so" "models $package/share/actTower/models" \
    "state identical" "kivMemLeak: no leaks"
  [ -s "$work/run/towerhost-out/towers.sav" ] || fail "the moved towerhost wrote no save file in its working folder"
  run "the moved towermodels" "${emulator[@]}" "$package/bin/towermodels" "$work/models"
  [ -s "$work/models/tower.gltf" ] || fail "towermodels wrote no tower.gltf:"$'\n'"$out"
  if [ -e "$package/bin/towerview" ]; then
    # An X server of its own, on the display it picks and writes out.
    Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb=$!
    trap 'kill "$xvfb" 2>/dev/null || true' EXIT
    for _ in $(seq 100); do
      [ -s "$work/display" ] && break
      sleep 0.1
    done
    [ -s "$work/display" ] || fail "Xvfb did not start:"$'\n'"$(cat "$work/xvfb.log")"
    run "the moved towerview" env DISPLAY=":$(cat "$work/display")" \
      "${emulator[@]}" "$package/bin/towerview" --frames 5 --out "$work/view-out"
    expect "the moved towerview" "models $package/share/actTower/models"
    kill "$xvfb"
    wait "$xvfb" || true
  fi
  # Without its models the package names the folder it looked for, and never falls back to another.
  mv "$package/share/actTower/models" "$work/models.away"
  run_fails "the moved towerhost without its models" "${emulator[@]}" "$package/bin/towerhost"
  expect "the moved towerhost without its models" \
    "the shipped models are not beside the program: no model folder '$package/share/actTower/models' \(looked for as \.\./share/actTower/models from the program's folder '$package/bin'\): No such file or directory"
  exit 0
fi

sanitized=false
if [ "${1:-}" = --sanitized ]; then
  sanitized=true
  shift
fi
[ $# -ge 2 ] || fail "usage: relocatedPackage.sh [--sanitized] SOURCE BUILD [EMULATOR...]"
source=$(realpath -- "$1") build=$(realpath -- "$2")
shift 2
work=$(mktemp -d "${TMPDIR:-/tmp}/actTowerRelocated.XXXXXX")
trap 'rm -rf "$work"' EXIT
case "$work/" in
  "$source"/* | "$build"/*) fail "the scratch folder $work lies in the tree it hides" ;;
esac

installed=$work/installed
run "cmake --install" cmake --install "$build" --prefix "$installed"
package=$work/package
mv "$installed" "$package"

# 1. No build machine's folder in a shipped binary.
found=""
while IFS= read -r -d '' file; do
  case "$(head -c 4 "$file" | od -An -tx1 | tr -d ' \n')" in
    7f454c46 | 4d5a* | 213c6172) ;;  # ELF, PE ("MZ"), archive ("!<ar")
    *) continue ;;
  esac
  hits=$( { strings -a "$file"; strings -a -e l "$file"; } |
    grep -F -e "$source" -e "$build" -e "$installed" | sort -u | head -n 5 || true)
  if [ -n "$hits" ]; then
    found+="${file#"$work/"}:"$'\n'"$hits"$'\n'
  fi
done < <($sanitized || find "$package" -type f -print0)
[ -z "$found" ] || fail "shipped binaries hold the build machine's folders ($source, $build, $installed):"$'\n'"$found"

# The versions its binaries carry, those of its version header: each Linux library's SONAME
# is lib<name>.so.<SDK version>; each Windows DLL and program of its own has a version
# resource with the package's version.
header=$package/include/actTower/actTowerVersion.h
version=$(sed -n 's/^#define ACTTOWER_VERSION "\([0-9.]*\)".*/\1/p' "$header")
sdk=$(sed -n 's/^#define KIV_SDK_VERSION \([0-9]*\)u.*/\1/p' "$header")
[ -n "$version" ] && [ -n "$sdk" ] || fail "no ACTTOWER_VERSION or KIV_SDK_VERSION in $header"
unversioned=""
while IFS= read -r -d '' file; do
  name=$(basename "$file")
  case "$name" in
    libstdc++-6.dll | libgcc_s_*.dll | libwinpthread-1.dll) continue ;;  # the compiler's runtime
    *.dll | *.exe)
      strings -a -e l "$file" | grep -A1 -x FileVersion | grep -qx "$version" || unversioned+=" $name (no version resource of $version)" ;;
    lib*.so.*)
      soname=$(readelf -d "$file" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
      [ "$soname" = "${name%%.so.*}.so.$sdk" ] || unversioned+=" $name (SONAME '$soname', not ${name%%.so.*}.so.$sdk)" ;;
  esac
done < <(find "$package/bin" "$package/lib" -maxdepth 1 -type f -print0)
[ -z "$unversioned" ] || fail "binaries without the package's versions:$unversioned"

# The README the package carries names every target it exports.
exported=$(find "$package" -name actTowerTargets.cmake -exec grep -oh 'add_library(actTower::[A-Za-z0-9_]*' {} + |
  sed 's/^add_library(//' | sort -u)
[ -n "$exported" ] || fail "the package exports no target (actTowerTargets.cmake)"
targets=$(sed -n "/^The package's targets:/,/^\$/p" "$package/share/doc/actTower/README.md")
missing=""
for target in $exported; do
  grep -qF "\`$target\`" <<<"$targets" || missing+=" $target"
done
[ -z "$missing" ] || fail "the README's list of the package's targets leaves out:$missing"

# 2. The programs, in a mount namespace: as root directly, otherwise as root of a user namespace.
wineprefix=""
if [ -e "$package/bin/towerhost.exe" ]; then
  [ $# -eq 3 ] || fail "a Windows package runs under the build's Wine runner: wineRun.sh ARCH PREFIX"
  wineprefix=$(realpath -m -- "$3")
  # The build's Wine server, started out here, serves the programs in there.
  run "towerhost.exe --version" "$@" "$build/bin/towerhost.exe" --version
fi
namespace=(unshare --mount)
[ "$(id -u)" -eq 0 ] || namespace=(unshare --mount --map-root-user)
"${namespace[@]}" bash "$(realpath -- "$0")" --inside "$source" "$build" "$work" "$wineprefix" "$@"
echo "relocatedPackage.sh: the moved package ran every program, and no shipped binary names $source"
