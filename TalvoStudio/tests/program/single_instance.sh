#!/bin/bash
# TalvoStudio holds its lock while it runs, opens nothing beside it that a later start could talk
# to, and after it was killed with SIGKILL a new start runs again. (The second start's box is
# checked in-process, where a box can be answered.) Usage: single_instance.sh <TalvoStudio>
set -u
program=$1
work=$(mktemp -d)
trap 'kill -9 $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
mkdir -m 700 "$work/run" "$work/config" "$work/data"
export XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config TALVO_DATA=$work/data ASAN_OPTIONS=detect_leaks=0
lock=$work/run/TalvoStudio/instance.lock

# Whether some process holds an flock on the lock file. Read from the kernel's lock table: taking
# the lock to see (flock -n) would hold it for a moment, and a start in that moment would rightly
# see another instance.
lock_held() {
    local inode
    inode=$(stat -c %i "$lock" 2>/dev/null) || return 1
    grep -qE "FLOCK .*:$inode " /proc/locks
}

# Running: the process is there and its lock is held.
wait_running() {
    for _ in $(seq 200); do
        if kill -0 "$1" 2>/dev/null && lock_held; then
            return 0
        fi
        sleep 0.1
    done
    echo "TalvoStudio did not come up"; cat "$work/log"; return 1
}

"$program" >"$work/log" 2>&1 &
first=$!
wait_running $first || exit 1
others=$(find "$work/run/TalvoStudio" -mindepth 1 ! -name instance.lock)
[ -z "$others" ] || { echo "beside the lock: $others"; exit 1; }

kill -9 $first
wait $first 2>/dev/null
"$program" >"$work/log" 2>&1 &
third=$!
wait_running $third || { echo "no start after kill -9"; exit 1; }
kill $third
wait $third
exit 0
