#!/usr/bin/env bash
# Installs the dependencies, builds, and runs every test: the unit and end-to-end tests on a
# warnings-as-errors build, then the unit tests and fuzz targets again under AddressSanitizer,
# LeakSanitizer and UndefinedBehaviorSanitizer (clang). The screenshot runs render windows to PNG
# files under build/screenshots for a person to look at; they are not tests, and a failure there
# is reported without failing the script.
set -euo pipefail
cd "$(dirname "$0")/.."
# No include runs against the layer order (foundation, then desktop/widgets/providers, core,
# chat/setup, the app); cheap, so it runs first.
./scripts/check-layers.sh
./scripts/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQW_WERROR=ON
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs" -L unit)
(cd build && ctest --output-on-failure -L e2e)
(cd build && ctest --output-on-failure -L screenshot) || echo "test.sh: a screenshot run failed (not a test)" >&2

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQW_WERROR=ON -DQW_SANITIZE=ON -DQW_FUZZ=ON \
  -DQW_BUILD_E2E=OFF -DQW_BUILD_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build build-asan -j "$jobs"
# Leaks inside system libraries are suppressed by name in tests/lsan.supp, each with its reason.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --output-on-failure -j "$jobs" -L 'unit|fuzz')
