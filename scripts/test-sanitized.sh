#!/usr/bin/env bash
# Builds the program-level tests (Road…) and the controller tests under AddressSanitizer and
# UndefinedBehaviorSanitizer in ./build-asan and runs them; a report stops the test that made it.
# Extra arguments go to ctest, for example `scripts/test-sanitized.sh --repeat until-fail:8`.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ccache-env.sh
build_dir="${WAVELORE_SANITIZE_BUILD_DIR:-build-asan}"
if [ ! -f "$build_dir/build.ninja" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWAVELORE_SANITIZE=ON \
        -DWAVELORE_BUILD_BENCH=OFF
fi
cmake --build "$build_dir" --target RoadTests WaveloreCoreTests
# The controller tests are the suites of tests/Wavelore/Controller.
controller_suites="$(grep -ho 'TEST\(_F\)\?([A-Za-z0-9_]*' tests/Wavelore/Controller/*.cpp | sed 's/.*(//' | sort -u |
    paste -sd'|')"
# Leaks are not reported: the desktop libraries under Qt keep allocations until exit.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd "$build_dir"
ctest -R "^(Road[A-Za-z]*|${controller_suites})\." --output-on-failure -j "$(nproc)" "$@"
