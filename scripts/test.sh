#!/usr/bin/env bash
# Installs the dependencies, builds, and runs every test: the unit and end-to-end tests on a
# warnings-as-errors build, clang-tidy over every source, then the unit tests, the fuzz targets and
# the X11 platform's end-to-end test again under AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer (clang). The screenshot runs render windows to PNG files under
# build/screenshots for a person to look at; they are not tests, and a failure there is reported
# without failing the script.
set -euo pipefail
cd "$(dirname "$0")/.."
# No include runs against the layer order (foundation, then desktop/widgets/providers, core,
# chat/setup, the app); cheap, so it runs first.
./scripts/check-layers.sh
./scripts/install-deps.sh
jobs=$(nproc)
# With the shared fixtures beside the project, a test that would skip for want of them fails.
if [[ -d ../shared/fixtures ]]; then
  export QW_FIXTURES_REQUIRED=1
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQW_WERROR=ON
cmake --build build -j "$jobs"
(cd build && ctest --no-tests=error --output-on-failure -j "$jobs" -L unit)
(cd build && ctest --no-tests=error --output-on-failure -L e2e)
(cd build && ctest --no-tests=error --output-on-failure -L screenshot) || echo "test.sh: a screenshot run failed (not a test)" >&2
# Every finding of the project's .clang-tidy fails the run.
./scripts/tidy.sh --all

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQW_WERROR=ON -DQW_SANITIZE=ON -DQW_FUZZ=ON \
  -DQW_BUILD_E2E=OFF -DQW_BUILD_X11_E2E=ON -DQW_BUILD_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build build-asan -j "$jobs"
# Memory that system libraries keep for the life of the process is suppressed by function in
# tests/lsan.supp, each with its reason; every run prints which suppressions matched.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=1"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --no-tests=error --output-on-failure -j "$jobs" -L 'unit|fuzz')
# The X11 platform code runs under the sanitizers in its own desktop session (the test's
# executable runs inside tests/support/session.sh).
(cd build-asan && ctest --no-tests=error --output-on-failure -L e2e)
