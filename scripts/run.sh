#!/usr/bin/env bash
# Installs what is needed, builds everything in release mode, runs the examples (talvo-capture
# captures a frame from a rendered recording) and opens that frame in the desktop program.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)
bash scripts/install-deps.sh
# Absolute, so that the commands printed at the end work from any folder.
build=$(realpath -m "${TALVO_BUILD_DIR:-build-release}")
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVO_BUILD_TESTS=OFF -DTALVO_BUILD_BENCHMARKS=OFF
cmake --build "$build" -j "${TALVO_JOBS:-$(nproc)}"
for example in "$build"/examples/*; do
  [ -x "$example" ] && [ -f "$example" ] || continue
  echo "== $(basename "$example")"
  "$example"
done
# The desktop program replays the same recording: its settings store, in a folder of its own so
# that the user's settings stay untouched, chooses the replay driver and names the recording.
recording=$(realpath -m "${TMPDIR:-/tmp}/talvo-capture/sphere-before-plane.tdf")
config=$(realpath "$(mktemp -d "${TMPDIR:-/tmp}/talvo-studio-config.XXXXXX")")
mkdir -p "$config/Talvo Labs"
cat > "$config/Talvo Labs/Talvo Studio.conf" <<CONF
[Internal]
Camera\\Driver=NetCDF
Camera\\MeasurementFile=$recording
Measurement\\CalibrationFile=$recording
CONF
studio="$build/bin/TalvoStudio"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "== TalvoStudio replaying $recording (Grab or F5 captures)"
  XDG_CONFIG_HOME="$config" exec "$studio"
fi
# Without a display a started window is seen by no one and never ends; the screenshot script
# grabs a frame on a virtual display of its own and saves the window as a PNG instead.
echo "No display. To see the desktop program here, let it grab a frame and save its window as a PNG:"
printf '  %q\n' "$root/scripts/screenshot.sh"
echo "(it builds the test build first). On a desktop, start it on the recording with"
printf '  XDG_CONFIG_HOME=%q %q\n' "$config" "$studio"
