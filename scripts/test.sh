#!/usr/bin/env bash
# Installs what Wavelore needs, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
scripts/build.sh
build_dir="${WAVELORE_BUILD_DIR:-build}"
jobs="$(nproc)"
status=0
(cd "$build_dir" && ctest --output-on-failure -j "$jobs" "$@") || status=$?
scripts/leftover-processes.sh "$build_dir" || status=1
exit "$status"
