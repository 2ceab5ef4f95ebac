#!/usr/bin/env bash
# Runs a command on an X server of its own (Xvfb, drawn by Mesa's llvmpipe) and stops the server
# when the command ends, with the command's exit status. Xvfb picks a free display itself
# (-displayfd), so programs started together never share one: xvfb-run -a can give two of them the
# same number, and the second then draws on the first one's server, refused for its cookie.
#
#   own-x-server.sh command [arguments...]
#   TALVO_XVFB_SCREEN   the screen (1280x1024x24)
set -uo pipefail
if [ "$#" -eq 0 ]; then
  echo "usage: own-x-server.sh command [arguments...]" >&2
  exit 2
fi
umask 077
work=$(mktemp -d "${TMPDIR:-/tmp}/talvo-xvfb.XXXXXX") || exit 1
server=
command=
stop_server() {
  if [ -n "$command" ]; then
    kill "$command" 2>/dev/null
    wait "$command" 2>/dev/null
  fi
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$work"
}
trap stop_server EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# No TCP, and a cookie that only this script's folder (mode 0700) holds: other local users
# reach the socket but are refused. xauth reads the cookie from its standard input, so it never
# shows on a command line.
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
if [ "${#cookie}" -ne 32 ]; then
  echo "own-x-server.sh: no random cookie from /dev/urandom" >&2
  exit 1
fi
export XAUTHORITY="$work/Xauthority"
# add_cookie DISPLAY: the cookie for that display in $XAUTHORITY.
add_cookie() {
  if ! printf 'add %s MIT-MAGIC-COOKIE-1 %s\n' "$1" "$cookie" | xauth -q source - 2>"$work/xauth"; then
    echo "own-x-server.sh: xauth could not write $XAUTHORITY:" >&2
    cat "$work/xauth" >&2
    exit 1
  fi
}
: >"$XAUTHORITY"
# The server takes every cookie of its file whatever display it names; the number is not known yet.
add_cookie :0

mkfifo "$work/display"
Xvfb -displayfd 3 -nolisten tcp -auth "$XAUTHORITY" -screen 0 "${TALVO_XVFB_SCREEN:-1280x1024x24}" \
  3>"$work/display" >"$work/log" 2>&1 &
server=$!
# The number arrives once the server takes connections; end of file means it did not start.
if ! read -r display <"$work/display" || [ -z "$display" ]; then
  echo "own-x-server.sh: Xvfb did not start; its output follows" >&2
  cat "$work/log" >&2
  exit 1
fi
# Clients look the cookie up by display number.
add_cookie ":$display"
# In the background, so that a signal to this script stops the command and the server at once
# (bash runs traps only between commands); standard input stays the command's.
DISPLAY=":$display" "$@" <&0 &
command=$!
wait "$command"
status=$?
command=
exit "$status"
