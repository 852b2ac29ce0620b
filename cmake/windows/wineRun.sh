#!/usr/bin/env bash
# Runs a Windows program of a cross build under Wine, in the build folder's own Wine prefix.
#   wineRun.sh ARCH PREFIX PROGRAM [ARGUMENTS...]   run PROGRAM, exit with its status
#   wineRun.sh ARCH PREFIX --stop                   stop the prefix's Wine server now
# ARCH is win32 or win64. The prefix is made on first use, under a lock, so that programs
# started together make it once. One Wine server serves the prefix while programs keep
# coming: it starts with the first and stops by itself 30 seconds after the last has ended
# (a test run stops it at once with --stop), so that no program waits for one to start.
set -euo pipefail
arch=$1 prefix=$2
shift 2
export WINEPREFIX=$prefix WINEARCH=$arch
# No message of Wine's own among the programs' output; no offer to install browser or .NET
# runtimes while the prefix is made.
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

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
make_prefix
# Fails harmlessly when the prefix's server is up already.
wineserver --persistent=30 2>/dev/null || true
exec wine "$@"
