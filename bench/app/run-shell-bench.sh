#!/usr/bin/env bash
# Runs the shell's benchmarks inside a fresh desktop session (X server, window manager, tray host,
# D-Bus, keyring) and prints the figures.
#   bench/app/run-shell-bench.sh [BUILD_DIR] [benchmark options...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
shift || true
exec "$here/../../tests/support/session.sh" "$build/bench/app/bench_shell" "$@"
