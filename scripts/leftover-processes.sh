#!/usr/bin/env bash
# Reports the processes still running in a build folder (their working folder inside it): once
# the test suite has ended, any is one a test left behind. Processes that are just ending get a
# few seconds. Exits 1 when some remain.
set -uo pipefail
build="$(cd "${1:?usage: leftover-processes.sh BUILD_FOLDER}" && pwd -P)"
cd /

leftovers() {
    find /proc/[0-9]*/cwd -maxdepth 0 \( -lname "$build" -o -lname "$build/*" \) 2>/dev/null | cut -d/ -f3
}

for _ in $(seq 20); do
    pids="$(leftovers)"
    [ -z "$pids" ] && exit 0
    sleep 0.5
done
echo "Processes of the test suite still running after it ended (working folder inside $build):" >&2
ps -o pid=,ppid=,args= -p "$(echo $pids | tr ' ' ',')" >&2 || true
exit 1
