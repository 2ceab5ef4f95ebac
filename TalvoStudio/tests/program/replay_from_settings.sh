#!/bin/bash
# TalvoStudio connects the recording that its stored settings choose as the camera: the replay
# driver and the recording in the expert settings of the settings store, the program's log on
# the console. Run through cmake/own-studio-lock.sh, which gives the program lock folders of its
# own. Usage: replay_from_settings.sh <TalvoStudio> <TalvoStudioTestRecording>
set -u
program=$1
make_recording=$2
work=$(mktemp -d)
trap 'kill -9 $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
mkdir -m 700 "$work/run" "$work/config" "$work/local" "$work/data"
export XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config LOCALAPPDATA=$work/local TALVO_DATA=$work/data
export ASAN_OPTIONS=detect_leaks=0

"$make_recording" "$work/data/recording.tdf" || { echo "no recording"; exit 1; }
mkdir -p "$work/config/Talvo Labs" "$work/local/TalvoLabs"
cat > "$work/config/Talvo Labs/Talvo Studio.conf" <<CONF
[Internal]
Camera\\Driver=NetCDF
Camera\\MeasurementFile=$work/data/recording.tdf
Measurement\\CalibrationFile=$work/data/recording.tdf
CONF
# Console records are flushed every 10 ms, so the log shows them while the program runs.
printf 'Configuration:\n  Logging:\n    Console:\n      Enabled: yes\n    WindowsDebugger:\n    File:\n      WriteInterval: 10\n' \
    > "$work/local/TalvoLabs/Config.yml"

"$program" >"$work/log" 2>&1 &
pid=$!
connected=0
for _ in $(seq 900); do
    grep -q "Camera connected" "$work/log" && { connected=1; break; }
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
done
if [ $connected -ne 1 ]; then
    echo "TalvoStudio did not connect the recording"; cat "$work/log"; exit 1
fi
grep -q "Replaying the recording $work/data/recording.tdf" "$work/log" || { echo "no replay line"; cat "$work/log"; exit 1; }
kill $pid
wait $pid
exit 0
