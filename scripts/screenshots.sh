#!/usr/bin/env bash
# Renders Wavelore's windows under Xvfb from seeded temporary libraries into PNG files, so
# that a person can look at them. Not a test. Output: the folder given, else build/screenshots-out.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
scripts/build.sh --target screenshots
build_dir="${WAVELORE_BUILD_DIR:-build}"
out="$(realpath -m "${1:-$build_dir/screenshots-out}")"
mkdir -p "$out"
status=0
for program in "$build_dir"/screenshots/screenshot-*; do
    # Only the programs: the build also keeps folders (moc output) under these names.
    [ -f "$program" ] && [ -x "$program" ] || continue
    echo "== $(basename "$program")"
    if ! xvfb-run -a -s "-screen 0 1920x1200x24" "$program" "$out"; then
        echo "$(basename "$program") failed" >&2
        status=1
    fi
done
# The episode pane again at scale 1.5, as on a dense screen: the same window, more pixels. Its
# pictures carry "@1.5x" in their names.
echo "== screenshot-EpisodePane at scale 1.5"
if ! QT_SCALE_FACTOR=1.5 xvfb-run -a -s "-screen 0 2880x1800x24" "$build_dir/screenshots/screenshot-EpisodePane" "$out"; then
    echo "screenshot-EpisodePane at scale 1.5 failed" >&2
    status=1
fi
echo "Screenshots in $out"
exit $status
