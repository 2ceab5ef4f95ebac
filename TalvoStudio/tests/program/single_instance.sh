#!/bin/bash
# TalvoStudio holds its lock while it runs, opens nothing beside it that a later start could talk
# to, and after it was killed with SIGKILL a new start runs again. Two starts of the user meet
# whatever their environments: with the session's XDG_RUNTIME_DIR and HOME, with none (su, ssh,
# cron) or with others, the second is refused with the program's message (on standard error;
# the box itself is answered in-process). As root, also a start that finds no runtime folder and
# a /tmp/TalvoStudio-<uid> that another user made first (seen so in a mount namespace of its own,
# the machine's folders unchanged) runs, and meets the others in the home folder. Run through
# cmake/own-studio-lock.sh, which gives the program lock folders of its own.
# Usage: single_instance.sh <TalvoStudio>
set -u
program=$1
work=$(mktemp -d)
trap 'kill -9 $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
mkdir -m 700 "$work/run" "$work/home" "$work/other-run" "$work/other-home" "$work/config" "$work/data" "$work/local"
export XDG_CONFIG_HOME=$work/config TALVO_DATA=$work/data LOCALAPPDATA=$work/local ASAN_OPTIONS=detect_leaks=0
message="An instance of the application is running already. Only one instance is allowed."

# The lock files of this user, wherever they are made: the home is the password database's, with
# a folder for each machine in it.
uid=$(id -u)
home=$(getent passwd "$uid" | cut -d: -f6)
lock_files() {
    locks=("/run/user/$uid/TalvoStudio/instance.lock" "/tmp/TalvoStudio-$uid/instance.lock")
    locks+=("$home"/.local/state/TalvoStudio/*/instance.lock)
}

# Whether some process holds an flock on one of the lock files. Read from the kernel's lock table,
# by device and inode (the small inode numbers of a tmpfs recur on every other one): taking the
# lock to see (flock -n) would hold it for a moment, and a start in that moment would rightly see
# another instance.
lock_held() {
    local lock major minor inode
    lock_files
    for lock in "${locks[@]}"; do
        read -r major minor inode < <(stat -c '%Hd %Ld %i' "$lock" 2>/dev/null) || continue
        grep -qE "FLOCK .* $(printf '%02x:%02x' "$major" "$minor"):$inode " /proc/locks && return 0
    done
    return 1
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

# In a mount namespace of its own: no runtime folders, and the temporary lock folder another
# user's (nobody's), empty. Runs the command given after the user id.
foreign_places='mount -t tmpfs -o mode=0700,uid=65534,gid=65534 foreign "/tmp/TalvoStudio-$1" &&
    { [ ! -d /run/user ] || mount -t tmpfs -o mode=0755 none /run/user; } && shift && exec "$@"'

# Starts the program with one of the environments: session, bare, other or foreign (bare, in the
# foreign places).
start() {
    local log=$2
    case $1 in
        session) XDG_RUNTIME_DIR=$work/run HOME=$work/home "$program" >"$log" 2>&1 & ;;
        bare) env -u XDG_RUNTIME_DIR -u HOME "$program" >"$log" 2>&1 & ;;
        other) XDG_RUNTIME_DIR=$work/other-run HOME=$work/other-home "$program" >"$log" 2>&1 & ;;
        foreign) unshare --mount --propagation private bash -c "$foreign_places" bash "$uid" \
            env -u XDG_RUNTIME_DIR -u HOME "$program" >"$log" 2>&1 & ;;
    esac
}

pairs=("session bare" "bare session" "session other" "other bare")
# Tried first: root in a user namespace makes mount namespaces, yet has no user 65534 to give the
# folder to.
if [ "$uid" = 0 ] && mkdir -p -m 700 "/tmp/TalvoStudio-$uid" &&
    unshare --mount --propagation private bash -c "$foreign_places" bash "$uid" true 2>/dev/null; then
    pairs+=("foreign session" "session foreign")
else
    echo "not root: no start with another user's temporary lock folder"
fi

start session "$work/log"
first=$!
wait_running $first || exit 1
lock_files
for lock in "${locks[@]}"; do
    folder=$(dirname "$lock")
    [ -d "$folder" ] || continue
    others=$(find "$folder" -mindepth 1 ! -name instance.lock)
    [ -z "$others" ] || { echo "beside the lock: $others"; exit 1; }
done

kill -9 $first
wait $first 2>/dev/null
start session "$work/log"
third=$!
wait_running $third || { echo "no start after kill -9"; exit 1; }
kill $third
wait $third

# The second start of each pair is refused while the first runs; its box would wait for an answer,
# so it is ended once its message is out.
for pair in "${pairs[@]}"; do
    set -- $pair
    start "$1" "$work/log"
    running=$!
    wait_running $running || { echo "$1 did not come up"; exit 1; }
    start "$2" "$work/second.log"
    second=$!
    refused=0
    for _ in $(seq 300); do
        grep -qF "$message" "$work/second.log" && { refused=1; break; }
        kill -0 $second 2>/dev/null || break
        sleep 0.1
    done
    kill -9 $second 2>/dev/null
    wait $second 2>/dev/null
    if [ $refused -ne 1 ]; then
        echo "a start with the $2 environment beside one with the $1 environment was not refused"
        cat "$work/second.log"
        exit 1
    fi
    kill -0 $running 2>/dev/null || { echo "the running $1 start ended"; cat "$work/log"; exit 1; }
    kill $running
    wait $running
done
exit 0
