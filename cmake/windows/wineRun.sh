#!/usr/bin/env bash
# Runs a Windows program of a cross build under Wine, in the build folder's own Wine prefix.
#   wineRun.sh ARCH PREFIX PROGRAM [ARGUMENTS...]   run PROGRAM, exit with its status
#   wineRun.sh ARCH PREFIX --stop                   stop the prefix's Wine server now
# ARCH is win32 or win64. The prefix is made on first use, under a lock, so that programs
# started together make it once. One Wine server serves the prefix while programs keep
# coming: it starts with the first and stops by itself 30 seconds after the last has ended
# (a test run stops it at once with --stop), so that no program waits for one to start.
# The server and the system processes Wine starts with it (services.exe and the rest) are
# brought up with their output on /dev/null: started by the program, they would hold on to
# its output until the server stops, and a caller that reads that output to its end (ctest)
# would wait the 30 seconds after every program.
set -euo pipefail
# Wine takes an absolute prefix only; the docs and make test give one relative to the clone.
arch=$1 prefix=$(realpath -m -- "$2")
shift 2
export WINEPREFIX=$prefix WINEARCH=$arch
# No message of Wine's own among the programs' output but the loader's errors: a DLL a program
# needs and does not find ("err:module:import_dll Library rxMemLeak.dll (which is needed by
# ...) not found") is named, where the program itself only ends with status 53. No offer to
# install browser or .NET runtimes while the prefix is made.
export WINEDEBUG=${WINEDEBUG:--all,err+module} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

make_prefix() {
  [ -f "$prefix/.made" ] && return 0
  mkdir -p "$(dirname "$prefix")"
  exec 9>"$prefix.lock"
  flock 9
  if [ ! -f "$prefix/.made" ]; then
    rm -rf "$prefix"
    if ! wineboot --init >"$prefix.log" 2>&1; then
      echo "wineRun.sh: cannot make the Wine prefix $prefix (see $prefix.log)" >&2
      exit 1
    fi
    wineserver --wait
    touch "$prefix/.made"
  fi
  exec 9>&-
}

case "${1:-}" in
  "") echo "usage: wineRun.sh ARCH PREFIX (PROGRAM [ARGUMENTS...] | --stop)" >&2; exit 2 ;;
  --stop) if [ -d "$prefix" ]; then wineserver --kill || true; fi; exit 0 ;;
esac
# Under a lock, so that programs started together bring them up once.
start_server() {
  exec 9>"$prefix.lock"
  flock 9
  # Fails (status 2) when the prefix's server is up already, with its system processes. They
  # are not given the lock's descriptor, which would hold the lock for as long as they run.
  if wineserver --persistent=30 </dev/null >/dev/null 2>&1 9>&-; then
    wineboot </dev/null >/dev/null 2>&1 9>&- || true
  fi
  exec 9>&-
}

make_prefix
start_server
exec wine "$@"
