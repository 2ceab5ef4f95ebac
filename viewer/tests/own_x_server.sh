#!/usr/bin/env bash
# The drawing tests' X server admits the command it runs and no one else: a client without the
# server's cookie, or with another cookie, is refused; the cookie file is the command's alone; the
# command's exit status is the script's. Usage: own_x_server.sh <own-x-server.sh>
set -u
runner=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Another cookie for every display, as a second user would hold.
: >"$work/other"
for n in $(seq 0 63); do
  printf 'add :%s MIT-MAGIC-COOKIE-1 %s\n' "$n" "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
done | XAUTHORITY="$work/other" xauth -q source -
export OTHER_COOKIE="$work/other"

# shellcheck disable=SC2016
bash "$runner" bash -c '
  failed=0
  check() { if eval "$2" >/dev/null 2>&1; then echo "ok: $1"; else echo "FAILED: $1"; failed=1; fi; }
  check "the command reaches its server" "xdpyinfo"
  check "a client without a cookie is refused" "! XAUTHORITY=/dev/null xdpyinfo -display \"\$DISPLAY\""
  check "a client with no cookie file at all is refused" "! env -u XAUTHORITY HOME=/nonexistent xdpyinfo -display \"\$DISPLAY\""
  check "a client with another cookie is refused" "! XAUTHORITY=\"\$OTHER_COOKIE\" xdpyinfo -display \"\$DISPLAY\""
  check "the cookie file is private" "[ \"\$(stat -c %a \"\$XAUTHORITY\")\" = 600 ] && [ \"\$(stat -c %a \"\$(dirname \"\$XAUTHORITY\")\")\" = 700 ]"
  [ "$failed" -eq 0 ] || exit 1
  exit 3'
status=$?
if [ "$status" -ne 3 ]; then
  echo "FAILED: own-x-server.sh ended with $status, the command with 3"
  exit 1
fi
echo "ok: the command's exit status is passed on"
