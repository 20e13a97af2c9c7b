#!/usr/bin/env bash
# Installs what Wavelore needs, builds it and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
scripts/build.sh --target wavelore
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found: starting on Qt's offscreen platform."
    export QT_QPA_PLATFORM=offscreen
fi
exec "${WAVELORE_BUILD_DIR:-build}/Wavelore/wavelore" "$@"
