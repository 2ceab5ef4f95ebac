#!/bin/bash
# cmake/own-studio-lock.sh lets the tests start TalvoStudio while the user's own one runs: started
# through it beside a TalvoStudio that holds the user's lock, the program runs and takes a lock
# of its own, and the user's one keeps running with its lock and nothing new beside it. Where the
# machine makes no private lock folders, a command through it is skipped (77, with the reason)
# while a TalvoStudio of the user holds the lock, and runs when none does; the command's exit
# status is passed on. The user's TalvoStudio here runs in lock folders of its own as well (the
# first own-studio-lock.sh), so the user's real lock stays untouched; skipped where those cannot
# be private. Usage: own_studio_lock.sh <own-studio-lock.sh> <TalvoStudio>
set -u
helper=$1
program=$2
if [ "${3:-}" != --inside ]; then
    # A namespace alone is not enough: the lock folders are mounts in it.
    probe='mount -t tmpfs talvo-probe /tmp'
    if ! unshare --mount --propagation private sh -c "$probe" 2>/dev/null \
        && ! unshare --user --map-current-user --mount --propagation private sh -c "$probe" 2>/dev/null; then
        echo "this machine mounts no private folders for this user: skipped"
        exit 77
    fi
    # First, as the rest of the test ends with it.
    bash "$helper" sh -c 'exit 3'
    status=$?
    [ $status -eq 3 ] || { echo "FAILED: own-studio-lock.sh ended with $status, the command with 3"; exit 1; }
    echo "ok: the command's exit status is passed on"
    exec bash "$helper" bash "$0" "$helper" "$program" --inside
fi
uid=$(id -u)
if ! mountpoint -q "/tmp/TalvoStudio-$uid"; then
    echo "FAILED: own-studio-lock.sh made no lock folders of its own, though the machine makes mount namespaces"
    exit 1
fi
work=$(mktemp -d)
trap 'kill -9 $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
mkdir -m 700 "$work/config" "$work/data" "$work/local" "$work/stub"
export XDG_CONFIG_HOME=$work/config TALVO_DATA=$work/data LOCALAPPDATA=$work/local
export QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0

# The flocks that the process holds, as device:inode; empty while it holds none.
locks_of() {
    awk -v pid="$1" '$2 == "FLOCK" && $5 == pid { print $6 }' /proc/locks | sort
}
# Waits until the process holds a lock; fails, with its output, when it ends first or takes too long.
wait_locked() {
    for _ in $(seq 300); do
        [ -n "$(locks_of "$1")" ] && return 0
        kill -0 "$1" 2>/dev/null || break
        sleep 0.1
    done
    echo "FAILED: $2 took no lock; its output:"
    cat "$3"
    exit 1
}
# What the user's lock folders hold.
folders() {
    local home
    home=$(getent passwd "$uid" | cut -d: -f6)
    find "/tmp/TalvoStudio-$uid" "$home/.local/state/TalvoStudio" "/run/user/$uid/TalvoStudio" 2>/dev/null | sort
}

"$program" >"$work/user.log" 2>&1 &
user=$!
wait_locked $user "the user's TalvoStudio" "$work/user.log"
user_locks=$(locks_of $user)
user_folders=$(folders)

# Started in the helper's namespace, and ended there once it holds its lock; a refused one shows
# its box and waits, so it is ended in any case.
export -f locks_of
# shellcheck disable=SC2016
bash "$helper" bash -c '"$1" >"$2" 2>&1 &
    pid=$!
    trap "kill -9 $pid 2>/dev/null" EXIT
    for _ in $(seq 300); do
        [ -n "$(locks_of $pid)" ] && { kill $pid; wait $pid; trap - EXIT; exit 0; }
        kill -0 $pid 2>/dev/null || exit 1
        sleep 0.1
    done
    exit 1' bash "$program" "$work/beside.log"
status=$?
if [ $status -ne 0 ]; then
    echo "FAILED: the TalvoStudio started through own-studio-lock.sh took no lock of its own ($status); its output:"
    cat "$work/beside.log"
    exit 1
fi
echo "ok: a TalvoStudio started through own-studio-lock.sh runs beside the user's"
if ! kill -0 $user 2>/dev/null || [ "$(locks_of $user)" != "$user_locks" ]; then
    echo "FAILED: the user's TalvoStudio lost its lock"; cat "$work/user.log"; exit 1
fi
[ "$(folders)" = "$user_folders" ] ||
    { echo "FAILED: the user's lock folders changed:"; diff <(echo "$user_folders") <(folders); exit 1; }
echo "ok: the user's TalvoStudio keeps its lock and its folders"

# A machine that makes no namespaces: every unshare fails.
printf '#!/bin/sh\necho "unshare: unshare failed: Operation not permitted" >&2\nexit 1\n' >"$work/stub/unshare"
chmod +x "$work/stub/unshare"
output=$(PATH=$work/stub:$PATH bash "$helper" touch "$work/ran" 2>&1)
status=$?
if [ $status -ne 77 ] || [ -e "$work/ran" ] || ! grep -qF "a TalvoStudio of this user holds the lock: skipped" <<<"$output"; then
    echo "FAILED: without namespaces, beside the user's TalvoStudio: $status, ran: $([ -e "$work/ran" ] && echo yes || echo no)"
    echo "$output"
    exit 1
fi
echo "ok: without namespaces, beside the user's TalvoStudio: skipped with the reason"
kill $user
wait $user 2>/dev/null
output=$(PATH=$work/stub:$PATH bash "$helper" touch "$work/ran" 2>&1)
status=$?
if [ $status -ne 0 ] || [ ! -e "$work/ran" ]; then
    echo "FAILED: without namespaces and without the user's TalvoStudio, the command did not run ($status)"
    echo "$output"
    exit 1
fi
echo "ok: without namespaces and without the user's TalvoStudio: the command runs"
