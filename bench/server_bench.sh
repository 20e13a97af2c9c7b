#!/usr/bin/env bash
# Throughput of the local podcast server against nginx serving the same files in the same run,
# both on 127.0.0.1, measured with wrk and 16 concurrent clients:
#   - 256 KiB range GETs at random offsets of a 256 MiB media file
#   - GETs of a feed document (about 200 KB)
# Our server answers one request per connection, so nginx is measured twice: closing every
# connection as ours does (the like-for-like ratio) and with its usual keep-alive.
# Each run measures all six in turn, the order rotating from run to run, so a change in the
# machine's load falls on every server alike; the ratios are taken within each run and their
# median and spread reported.
# Usage: bench/server_bench.sh [build folder]   (default ./build; the folder must be built)
#   RUNS (default 5) runs; WRK_DURATION (default 10s) per measurement.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
runner="$build_dir/bench/LocalPodcastServerBench"
[ -x "$runner" ] || { echo "build first: $runner is missing" >&2; exit 1; }

duration="${WRK_DURATION:-10s}"
threads=4
connections=16
our_port=18976
nginx_port=18977
nginx_close_port=18978

work="$(mktemp -d /tmp/wavelore-server-bench-XXXXXX)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

root="$work/library"
mkdir -p "$root/Feeds/bench/EPISODE" "$work/nginx/logs" "$work/nginx/tmp"
head -c $((256 * 1024 * 1024)) /dev/urandom > "$root/Feeds/bench/EPISODE/media.mp4"
feed="$root/0A1B2C3D-4E5.xml"
{
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<rss version="2.0"><channel><title>Bench</title>'
    for i in $(seq 1 400); do
        echo "<item><title>Episode $i</title><description>$(printf 'words %.0s' $(seq 1 60))</description></item>"
    done
    echo '</channel></rss>'
} > "$feed"
chmod -R a+rX "$work"

cat > "$work/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 1024; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    client_body_temp_path $work/nginx/tmp/body;
    proxy_temp_path $work/nginx/tmp/proxy;
    fastcgi_temp_path $work/nginx/tmp/fastcgi;
    uwsgi_temp_path $work/nginx/tmp/uwsgi;
    scgi_temp_path $work/nginx/tmp/scgi;
    types { application/xml xml; video/mp4 mp4; }
    server {
        listen 127.0.0.1:$nginx_port;
        root $root;
        keepalive_timeout 65;
    }
    server {
        listen 127.0.0.1:$nginx_close_port;
        root $root;
        keepalive_timeout 0;
    }
}
CONF
[ "$(id -u)" = 0 ] && sed -i '1i user root;' "$work/nginx/nginx.conf"

/usr/sbin/nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
pids+=($!)
"$runner" "$root" "$our_port" > "$work/runner.log" 2>&1 &
pids+=($!)

wait_for() {
    for _ in $(seq 1 100); do
        curl -s -o /dev/null "http://127.0.0.1:$1/0A1B2C3D-4E5.xml" && return 0
        sleep 0.1
    done
    echo "nothing answers on port $1" >&2
    exit 1
}
wait_for $our_port
wait_for $nginx_port
wait_for $nginx_close_port

cat > "$work/ranges.lua" <<'LUA'
local chunk = 262144
local chunks = 1024
local counter = 0
request = function()
    counter = counter + 1
    local start = ((counter * 7919) % chunks) * chunk
    return wrk.format("GET", "/Feeds/bench/EPISODE/media.mp4",
                      { ["Range"] = "bytes=" .. start .. "-" .. (start + chunk - 1) })
end
LUA

# Requests per second that wrk reports for one run.
rps() {
    local port=$1 path=$2 script=${3:-}
    local args=(-t"$threads" -c"$connections" -d"$duration" --latency)
    [ -n "$script" ] && args+=(-s "$script")
    local out
    out="$(wrk "${args[@]}" "http://127.0.0.1:$port$path")"
    echo "$out" >&2
    echo "$out" | awk '/Requests\/sec/ { print $2 }'
}

runs="${RUNS:-5}"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
# Median and range of numbers given as arguments.
summary() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "median %.3f (min %.3f, max %.3f, %d runs)", m, v[1], v[NR], NR }'
}

measures=(ours_range nginx_close_range nginx_keep_range ours_feed nginx_close_feed nginx_keep_feed)
measure() {
    case $1 in
        ours_range) rps $our_port /Feeds/bench/EPISODE/media.mp4 "$work/ranges.lua" ;;
        nginx_close_range) rps $nginx_close_port /Feeds/bench/EPISODE/media.mp4 "$work/ranges.lua" ;;
        nginx_keep_range) rps $nginx_port /Feeds/bench/EPISODE/media.mp4 "$work/ranges.lua" ;;
        ours_feed) rps $our_port /0A1B2C3D-4E5.xml ;;
        nginx_close_feed) rps $nginx_close_port /0A1B2C3D-4E5.xml ;;
        nginx_keep_feed) rps $nginx_port /0A1B2C3D-4E5.xml ;;
    esac
}

declare -A value
range_close=() range_keep=() feed_close=() feed_keep=()
for run in $(seq 1 "$runs"); do
    for i in "${!measures[@]}"; do
        name=${measures[$(((i + run - 1) % ${#measures[@]}))]}
        echo "== run $run: $name ==" >&2
        value[$name]=$(measure "$name")
    done
    range_close+=("$(ratio "${value[ours_range]}" "${value[nginx_close_range]}")")
    range_keep+=("$(ratio "${value[ours_range]}" "${value[nginx_keep_range]}")")
    feed_close+=("$(ratio "${value[ours_feed]}" "${value[nginx_close_feed]}")")
    feed_keep+=("$(ratio "${value[ours_feed]}" "${value[nginx_keep_feed]}")")
    echo "run $run requests/s  ranges: ours ${value[ours_range]}, nginx (close) ${value[nginx_close_range]}," \
        "nginx (keep-alive) ${value[nginx_keep_range]};  feed: ours ${value[ours_feed]}," \
        "nginx (close) ${value[nginx_close_feed]}, nginx (keep-alive) ${value[nginx_keep_feed]}"
done

echo
echo "ratio ranges ours/nginx(close): $(summary "${range_close[@]}")"
echo "ratio ranges ours/nginx(keep-alive): $(summary "${range_keep[@]}")"
echo "ratio feed ours/nginx(close): $(summary "${feed_close[@]}")"
echo "ratio feed ours/nginx(keep-alive): $(summary "${feed_keep[@]}")"
