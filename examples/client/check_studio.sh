#!/usr/bin/env bash
# The installed desktop program, from its prefix alone, connects a recording as its camera and
# captures from it: it finds the replay driver in the installation's library folder, replays the
# recording that its stored settings name, and grabs when F5 is typed into its window. On the X
# display it is given (DISPLAY), with a private home; stops the program once it has grabbed.
#   check_studio.sh <installed TalvoStudio> <recording.tdf>
set -u
program=$1
recording=$2
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -m 700 "$work/run" "$work/config" "$work/local" "$work/data"
export XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config LOCALAPPDATA=$work/local TALVO_DATA=$work/data
export HOME=$work QT_QPA_PLATFORM=xcb DBUS_SESSION_BUS_ADDRESS=disabled:
export ASAN_OPTIONS=detect_leaks=0
unset LD_LIBRARY_PATH
mkdir -p "$work/config/Talvo Labs" "$work/local/TalvoLabs"
cat > "$work/config/Talvo Labs/Talvo Studio.conf" <<CONF
[Internal]
Camera\\Driver=NetCDF
Camera\\MeasurementFile=$recording
Measurement\\CalibrationFile=$recording
CONF
# Console records are flushed every 10 ms, so the log shows them while the program runs.
printf 'Configuration:\n  Logging:\n    Console:\n      Enabled: yes\n    WindowsDebugger:\n    File:\n      WriteInterval: 10\n' \
    > "$work/local/TalvoLabs/Config.yml"

"$program" >"$work/log" 2>&1 &
pid=$!
connected=0
for _ in $(seq 600); do
    grep -q "Camera connected" "$work/log" && { connected=1; break; }
    # A failed connection shows a box that no one closes here.
    grep -q "Creating exception with message" "$work/log" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if [ $connected -ne 1 ]; then
    echo "The installed TalvoStudio did not connect the recording; its output:"; cat "$work/log"; exit 1
fi
for line in "Using camera driver: 'NetCDF'" "Replaying the recording $recording"; do
    grep -qF "$line" "$work/log" || { echo "The installed TalvoStudio printed no \"$line\":"; cat "$work/log"; exit 1; }
done
# Grab, as a user does: F5 into the program's window.
window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$pid" | head -n 1)
if [ -z "$window" ]; then
    echo "The installed TalvoStudio showed no window within 30 s; its output:"; cat "$work/log"; exit 1
fi
xdotool windowfocus --sync "$window" key F5
grabbed=0
for _ in $(seq 600); do
    grep -q "Grabbing image 1 until" "$work/log" && { grabbed=1; break; }
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if [ $grabbed -ne 1 ]; then
    echo "The installed TalvoStudio did not grab from the recording; its output:"; cat "$work/log"; exit 1
fi
kill "$pid"
wait "$pid"
pid=
echo "The installed TalvoStudio connected the recording and grabbed from it"
