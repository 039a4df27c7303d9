#!/usr/bin/env bash
# Installs the dependencies, builds a release and launches Quillwright.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQW_BUILD_TESTS=OFF -DQW_BUILD_BENCH=OFF
cmake --build build-release -j "$(nproc)"
exec ./build-release/src/quillwright "$@"
