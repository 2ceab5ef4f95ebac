#!/usr/bin/env bash
# Runs a command with single-instance lock folders of its own for the TalvoStudio programs it
# starts, so that a TalvoStudio the user runs meanwhile neither refuses them nor is refused by
# them. The program finds its folders from the user id and the password database alone, never
# from the environment, so they are made private underneath it: in a mount namespace of the
# command's own, a tmpfs of the user's over each folder of the lock: <home>/.local/state/TalvoStudio
# (the home from the password database), /tmp/TalvoStudio-<uid>, and /run/user/<uid>/TalvoStudio
# where the machine has the runtime folder. A user other than root gets the namespace inside a
# user namespace that maps the user to itself, so the program sees the same user id, password
# database and files; the capabilities that namespace grants serve the mounts and are dropped
# before the command runs. The folders are made where they are missing, as the program makes them;
# nothing else changes.
#
# Where the machine makes no such namespace, the command runs on the user's real lock, and is
# skipped (exit status 77, with the reason) while a TalvoStudio of this user holds it.
#
#   own-studio-lock.sh command [arguments...]
set -u
if [ "$#" -eq 0 ]; then
  echo "usage: own-studio-lock.sh command [arguments...]" >&2
  exit 2
fi
uid=$(id -u)
gid=$(id -g)
home=$(getent passwd "$uid" | cut -d: -f6)

# Run in the new namespace with the user id, group id and home, then the command. A folder that
# cannot be made is left as it is: the program cannot make it either.
# shellcheck disable=SC2016
private_folders='uid=$1 gid=$2 home=$3
shift 3
umask 077
cover() {
  mkdir -p "$1" 2>/dev/null || return 0
  mount -t tmpfs -o "mode=0700,uid=$uid,gid=$gid" talvo-lock "$1"
}
if [ -n "$home" ] && [ -d "$home" ]; then
  cover "$home/.local/state/TalvoStudio" || exit 1
fi
if [ -d "/run/user/$uid" ]; then
  cover "/run/user/$uid/TalvoStudio" || exit 1
fi
cover "/tmp/TalvoStudio-$uid" || exit 1
exec "$@"'

# Tried with a command that does nothing first, so that a namespace that cannot be made, or
# places that cannot be covered, are told from the command's own failure.
if reason=$(unshare --mount --propagation private bash -c "$private_folders" bash "$uid" "$gid" "$home" true 2>&1); then
  exec unshare --mount --propagation private bash -c "$private_folders" bash "$uid" "$gid" "$home" "$@"
fi
reasons="as this user: ${reason:-no reason given}"
userns=(unshare --user --map-current-user --keep-caps --mount --propagation private)
if reason=$("${userns[@]}" bash -c "$private_folders" bash "$uid" "$gid" "$home" true 2>&1); then
  exec "${userns[@]}" bash -c "$private_folders" bash "$uid" "$gid" "$home" \
    setpriv --inh-caps=-all --ambient-caps=-all -- "$@"
fi
reasons+="; in a user namespace: ${reason:-no reason given}"

# Whether a TalvoStudio of this user holds its real lock. Read from the kernel's lock table, by
# device and inode: taking the lock to see would hold it for a moment, and a start in that moment
# would rightly see another instance.
held() {
  local lock major minor inode
  for lock in "/run/user/$uid/TalvoStudio/instance.lock" "$home"/.local/state/TalvoStudio/*/instance.lock \
    "/tmp/TalvoStudio-$uid/instance.lock"; do
    read -r major minor inode < <(stat -c '%Hd %Ld %i' "$lock" 2>/dev/null) || continue
    grep -qE "FLOCK .* $(printf '%02x:%02x' "$major" "$minor"):$inode " /proc/locks && return 0
  done
  return 1
}
if held; then
  echo "own-studio-lock.sh: the lock folders cannot be made private here ($reasons), and a TalvoStudio of this user holds the lock: skipped"
  exit 77
fi
echo "own-studio-lock.sh: the lock folders cannot be made private here ($reasons); the command takes the user's real lock" >&2
exec "$@"
