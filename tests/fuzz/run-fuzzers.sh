#!/usr/bin/env bash
# Builds the fuzz targets with clang (AddressSanitizer, UndefinedBehaviorSanitizer) and runs them
# side by side for a short while each, seeded with small media files made by ffmpeg and the
# small samples in seeds/. A crash, a sanitizer report, a leak or an input that takes longer
# than 10 s fails the run. A longer run is the same command with more seconds per target:
#   run-fuzzers.sh [build folder] [seconds per target]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="${1:-$here/../../build/fuzz}"
seconds="${2:-${WAVELORE_FUZZ_SECONDS:-15}}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

# Compiler cache inside the build folder, so nothing outside it is written.
export CCACHE_DIR="$out/ccache"
if [ ! -f "$out/build.ninja" ]; then
    cmake -S "$here" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_CXX_COMPILER_LAUNCHER="$(command -v ccache || true)" >/dev/null
fi
# The build's own output is kept out of the test's unless the build fails, when it tells why.
if ! cmake --build "$out" >"$out/build.log" 2>&1; then
    echo "the fuzz targets did not build; the end of the build's output follows" >&2
    tail -n 40 "$out/build.log" >&2
    exit 1
fi

seeds="$out/seeds"
if [ ! -f "$seeds/done-2" ]; then
    mkdir -p "$seeds/mp4" "$seeds/mp3"
    ffmpeg() { command ffmpeg -nostdin -y -v error "$@"; }
    ffmpeg -f lavfi -i testsrc=size=32x24:rate=5:duration=1 -f lavfi -i sine=duration=1 -c:v libx264 \
        -preset ultrafast -bf 2 -g 3 -c:a aac -b:a 16k -shortest "$seeds/mp4/av.mp4"
    # Key frames that are no IDR pictures: the cuts' joins rewrite the pictures after them.
    ffmpeg -f lavfi -i testsrc=size=32x24:rate=5:duration=4 -c:v libx264 -x264-params keyint=5:open-gop=1:bframes=2 \
        "$seeds/mp4/open-groups.mp4"
    ffmpeg -f lavfi -i testsrc=size=32x24:rate=5:duration=4 -c:v libx264 -x264-params keyint=5:intra-refresh=1 \
        "$seeds/mp4/intra-refresh.mp4"
    ffmpeg -f lavfi -i sine=duration=1 -c:a aac -b:a 16k "$seeds/mp4/audio.m4a"
    printf ';FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=A\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\ntitle=B\n' \
        >"$seeds/chapters.txt"
    ffmpeg -f lavfi -i sine=duration=1 -i "$seeds/chapters.txt" -map_metadata 1 -map_chapters 1 -ar 8000 \
        -c:a libmp3lame -b:a 8k -id3v2_version 3 "$seeds/mp3/chapters.mp3"
    ffmpeg -f lavfi -i sine=duration=1 -ar 22050 -c:a libmp3lame -q:a 5 "$seeds/mp3/vbr.mp3"
    touch "$seeds/done-2"
fi

run() {
    local target="$1" seed="$2"
    local corpus="$out/corpus-$target"
    mkdir -p "$corpus"
    if ! "$out/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
        -print_final_stats=1 -artifact_prefix="$out/$target-" "$corpus" "$seed" >"$out/$target.log" 2>&1; then
        echo "$target failed; its log follows" >&2
        tail -n 60 "$out/$target.log" >&2
        return 1
    fi
    grep -E "^stat::number_of_executed_units" "$out/$target.log" | sed "s/^/$target /"
}

pids=()
run FuzzMP4Boxes "$seeds/mp4" & pids+=($!)
run FuzzMP3Frames "$seeds/mp3" & pids+=($!)
run FuzzMP3Cut "$seeds/mp3" & pids+=($!)
run FuzzID3Rewrite "$seeds/mp3" & pids+=($!)
run FuzzID3Reader "$seeds/mp3" & pids+=($!)
run FuzzRSSFeed "$here/seeds/rss" & pids+=($!)
run FuzzFeedText "$here/seeds/text" & pids+=($!)
run FuzzHLSPlaylist "$here/seeds/hls" & pids+=($!)
run FuzzChapterText "$here/seeds/chapters" & pids+=($!)
run FuzzJSONRecords "$here/seeds/json" & pids+=($!)
run FuzzServerRequest "$here/seeds/request" & pids+=($!)
status=0
for pid in "${pids[@]}"; do
    wait "$pid" || status=1
done
exit $status
