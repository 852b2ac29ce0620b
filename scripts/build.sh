#!/usr/bin/env bash
# Builds every program, shared library and plug-in module of the default preset, not the
# tests (the target `programs`), after installing the Debian packages that building and
# running them need (scripts/deps.sh run). What make demo, make view and make install share:
# after any of them, every command of the README and the guides finds what it runs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
cmake --preset default
cmake --build --preset default -j "$(nproc)" --target programs
