#!/bin/bash
# TalvoStudio starts, a second start hands over to it and ends with 0, and after the first was
# killed with SIGKILL a new start runs again. Usage: single_instance.sh <TalvoStudio>
set -u
program=$1
work=$(mktemp -d)
trap 'kill -9 $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
mkdir -m 700 "$work/run" "$work/config" "$work/data"
export XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config TALVO_DATA=$work/data ASAN_OPTIONS=detect_leaks=0

# Running: the lock is held and the hand-over socket listens.
wait_running() {
    for _ in $(seq 200); do
        [ -S "$work/run/TalvoStudio/instance.socket" ] && kill -0 "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "TalvoStudio did not come up"; cat "$work/log"; return 1
}

"$program" >"$work/log" 2>&1 &
first=$!
wait_running $first || exit 1
timeout 30 "$program" >"$work/second.log" 2>&1
code=$?
[ $code -eq 0 ] || { echo "second start ended with $code"; cat "$work/second.log"; exit 1; }
kill -0 $first || { echo "the first instance went away"; exit 1; }

kill -9 $first
wait $first 2>/dev/null
"$program" >"$work/log" 2>&1 &
third=$!
wait_running $third || { echo "no start after kill -9"; exit 1; }
kill $third
wait $third
exit 0
