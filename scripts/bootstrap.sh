#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Wavelore needs.
# Safe to run again: packages already present are left alone.
set -euo pipefail

packages=(
    # build
    cmake ninja-build g++ ccache pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-svg-dev qt6-image-formats-plugins qt6-l10n-tools
    # playback through Qt Multimedia's GStreamer backend: MP3 with cover pictures, MP4/M4A, AAC and H.264
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav libgstreamer1.0-dev
    libqt6opengl6-dev libgl-dev
    qcoro-qt6-dev libsqlite3-dev sqlite3
    libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libswscale-dev ffmpeg
    libmp3lame-dev libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us
    nlohmann-json3-dev qtkeychain-qt6-dev adwaita-icon-theme libxml2-dev zlib1g-dev
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev pocketsphinx-testdata
    python3 python3-mutagen python3-feedparser python3-podcastparser python3-m3u8 eyed3 mediainfo mp3val lame
    atomicparsley libxml2-utils curl yt-dlp dbus dbus-x11 python3-dbusmock desktop-file-utils xvfb xauth
    clang-14 libclang-rt-14-dev nginx-light wrk playerctl python3-gi systemd espeak-ng
    # progressive JPEG covers made by another encoder than ours
    imagemagick
    # a real in-place copier that rewrites a file the local server is sending
    rsync
    # gst-discoverer-1.0: what Qt Multimedia's GStreamer backend reads of a file
    gstreamer1.0-plugins-base-apps
    # where a hung test waits, in its report
    gdb
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
