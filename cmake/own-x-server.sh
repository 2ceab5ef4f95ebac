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
mkfifo "$work/display"
# No TCP and no cookie: only local programs of this user reach the socket.
Xvfb -displayfd 3 -nolisten tcp -screen 0 "${TALVO_XVFB_SCREEN:-1280x1024x24}" \
  3>"$work/display" >"$work/log" 2>&1 &
server=$!
# The number arrives once the server takes connections; end of file means it did not start.
if ! read -r display <"$work/display" || [ -z "$display" ]; then
  echo "own-x-server.sh: Xvfb did not start; its output follows" >&2
  cat "$work/log" >&2
  exit 1
fi
# In the background, so that a signal to this script stops the command and the server at once
# (bash runs traps only between commands); standard input stays the command's.
DISPLAY=":$display" XAUTHORITY=/dev/null "$@" <&0 &
command=$!
wait "$command"
status=$?
command=
exit "$status"
