#!/usr/bin/env bash
# Throughput of the local podcast server against nginx serving the same files in the same run,
# both on 127.0.0.1, measured with wrk and 16 concurrent clients:
#   - 256 KiB range GETs at random offsets of a 256 MiB media file
#   - GETs of a feed document (about 200 KB)
#   - GETs of a whole 200 MB media file
# Our server answers one request per connection, so nginx is measured twice: closing every
# connection as ours does (the like-for-like ratio) and with its usual keep-alive.
# Each run measures all of them in turn, the order rotating from run to run, so a change in the
# machine's load falls on every server alike; the ratios are taken within each run and their
# median and spread reported: bytes per second, and the server's CPU time (user and system, all
# its threads or processes) per GB sent.
# Then, when strace is installed, the system calls each server makes per request of each kind.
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
head -c $((200 * 1000 * 1000)) /dev/urandom > "$root/Feeds/bench/EPISODE/whole.mp4"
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
nginx_pid=$!
pids+=($nginx_pid)
"$runner" "$root" "$our_port" > "$work/runner.log" 2>&1 &
our_pid=$!
pids+=($our_pid)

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

# The processes of a server: ours is one, nginx a master and its workers.
server_pids() {
    if [ "$1" = ours ]; then echo "$our_pid"; else echo "$nginx_pid $(pgrep -P "$nginx_pid" | tr '\n' ' ')"; fi
}
# CPU time (user and system) of a server's processes so far, in clock ticks.
cpu_ticks() {
    local total=0 pid
    for pid in $(server_pids "$1"); do
        total=$((total + $(awk '{ print $14 + $15 }' "/proc/$pid/stat")))
    done
    echo "$total"
}
ticks_per_second=$(getconf CLK_TCK)

# One wrk run against a server: prints "bytes/s cpu-seconds-per-GB".
measure_one() {
    local who=$1 port=$2 path=$3 script=${4:-} connections_here=${5:-$connections}
    local args=(-t"$threads" -c"$connections_here" -d"$duration" --latency)
    [ -n "$script" ] && args+=(-s "$script")
    local before after out
    before=$(cpu_ticks "$who")
    out="$(wrk "${args[@]}" "http://127.0.0.1:$port$path")"
    after=$(cpu_ticks "$who")
    echo "$out" >&2
    echo "$out" | awk -v cpu="$((after - before))" -v hz="$ticks_per_second" '
        function bytes(text,   n, unit) {
            n = text + 0; unit = text; sub(/^[0-9.]+/, "", unit)
            return n * (unit == "KB" ? 1024 : unit == "MB" ? 1048576 : unit == "GB" ? 1073741824 : unit == "TB" ? 1099511627776 : 1)
        }
        / requests in / { seconds = $4 + 0; read = bytes($5) }
        END { if (read <= 0 || seconds <= 0) { print "0 0"; exit }
              printf "%.0f %.4f\n", read / seconds, (cpu / hz) / (read / 1e9) }'
}

runs="${RUNS:-5}"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'; }
# Median and range of numbers given as arguments.
summary() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "median %.3f (min %.3f, max %.3f, %d runs)", m, v[1], v[NR], NR }'
}

kinds=(range feed whole)
measures=()
for kind in "${kinds[@]}"; do measures+=("ours_$kind" "nginx_close_$kind" "nginx_keep_$kind"); done
measure() {
    local media=/Feeds/bench/EPISODE/media.mp4 feed=/0A1B2C3D-4E5.xml whole=/Feeds/bench/EPISODE/whole.mp4
    case $1 in
        ours_range) measure_one ours $our_port $media "$work/ranges.lua" ;;
        nginx_close_range) measure_one nginx $nginx_close_port $media "$work/ranges.lua" ;;
        nginx_keep_range) measure_one nginx $nginx_port $media "$work/ranges.lua" ;;
        ours_feed) measure_one ours $our_port $feed ;;
        nginx_close_feed) measure_one nginx $nginx_close_port $feed ;;
        nginx_keep_feed) measure_one nginx $nginx_port $feed ;;
        # Whole files: fewer clients at once, each reading a 200 MB body.
        ours_whole) measure_one ours $our_port $whole "" 4 ;;
        nginx_close_whole) measure_one nginx $nginx_close_port $whole "" 4 ;;
        nginx_keep_whole) measure_one nginx $nginx_port $whole "" 4 ;;
    esac
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
declare -A rate cpu rates cpus
for run in $(seq 1 "$runs"); do
    for i in "${!measures[@]}"; do
        name=${measures[$(((i + run - 1) % ${#measures[@]}))]}
        echo "== run $run: $name ==" >&2
        read -r rate[$name] cpu[$name] < <(measure "$name")
    done
    line="run $run"
    for kind in "${kinds[@]}"; do
        rates[close_$kind]+=" $(ratio "${rate[ours_$kind]}" "${rate[nginx_close_$kind]}")"
        rates[keep_$kind]+=" $(ratio "${rate[ours_$kind]}" "${rate[nginx_keep_$kind]}")"
        cpus[close_$kind]+=" $(ratio "${cpu[ours_$kind]}" "${cpu[nginx_close_$kind]}")"
        cpus[keep_$kind]+=" $(ratio "${cpu[ours_$kind]}" "${cpu[nginx_keep_$kind]}")"
        line+=";  $kind MB/s: ours $((rate[ours_$kind] / 1000000)), nginx (close) $((rate[nginx_close_$kind] / 1000000))"
        line+=", nginx (keep-alive) $((rate[nginx_keep_$kind] / 1000000)); CPU s/GB: ours ${cpu[ours_$kind]}"
        line+=", nginx (close) ${cpu[nginx_close_$kind]}, nginx (keep-alive) ${cpu[nginx_keep_$kind]}"
    done
    echo "$line"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

echo
for kind in "${kinds[@]}"; do
    # shellcheck disable=SC2086
    {
        echo "$kind bytes/s ours/nginx(close): $(summary ${rates[close_$kind]})"
        echo "$kind bytes/s ours/nginx(keep-alive): $(summary ${rates[keep_$kind]})"
        echo "$kind CPU per GB ours/nginx(close): $(summary ${cpus[close_$kind]})"
        echo "$kind CPU per GB ours/nginx(keep-alive): $(summary ${cpus[keep_$kind]})"
    }
done

# System calls per request: strace counts every call of the server's threads or processes while
# a fixed number of requests of one kind is made one after another.
if ! command -v strace > /dev/null; then
    echo "strace is not installed: no system call counts"
    exit 0
fi
count_calls() {
    local who=$1 port=$2 path=$3 range=$4 requests=$5
    local trace="$work/strace-$who.txt" attach=() pid
    for pid in $(server_pids "$who"); do
        [ "$who" = nginx ] && [ "$pid" = "$nginx_pid" ] && continue
        attach+=(-p "$pid")
    done
    strace -f -c -o "$trace" "${attach[@]}" 2> /dev/null &
    local tracer=$!
    sleep 1
    local args=(-s -o /dev/null -H "Connection: close")
    [ -n "$range" ] && args+=(-H "Range: bytes=$range")
    for _ in $(seq 1 "$requests"); do curl "${args[@]}" "http://127.0.0.1:$port$path"; done
    sleep 0.5
    kill -INT "$tracer"
    wait "$tracer" 2> /dev/null || true
    # Columns: % time, seconds, usecs/call, calls, [errors], name.
    awk -v n="$requests" '/total$/ { total = $4 / n; next }
        NR > 2 && !/^-/ { calls = calls sprintf("%s%s %.2f", calls == "" ? "" : ", ", $NF, $4 / n) }
        END { printf "%.2f (%s)", total, calls }' "$trace"
}
echo
for kind in range feed; do
    case $kind in
        range) path=/Feeds/bench/EPISODE/media.mp4 range=1048576-1310719 ;;
        feed) path=/0A1B2C3D-4E5.xml range= ;;
    esac
    echo "system calls per $kind request: ours $(count_calls ours $our_port $path "$range" 200)"
    echo "system calls per $kind request: nginx (close) $(count_calls nginx $nginx_close_port $path "$range" 200)"
done
