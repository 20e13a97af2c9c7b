#!/usr/bin/env bash
# Configures and builds Wavelore in ./build (Ninja, ccache kept outside the clone).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ccache-env.sh
build_dir="${WAVELORE_BUILD_DIR:-build}"
# A build folder configured with another compiler (older clones used g++) starts afresh.
if [ -f "$build_dir/CMakeCache.txt" ] && ! grep -qs 'CMAKE_CXX_COMPILER_ID "Clang"' "$build_dir"/CMakeFiles/*/CMakeCXXCompiler.cmake; then
    rm -rf "$build_dir"
fi
if [ ! -f "$build_dir/build.ninja" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build_dir" "$@"
