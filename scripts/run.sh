#!/usr/bin/env bash
# Installs what is needed, builds everything in release mode, runs the examples (talvo-capture
# captures a frame from a rendered recording) and opens that frame in the desktop program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${TALVO_BUILD_DIR:-build-release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVO_BUILD_TESTS=OFF -DTALVO_BUILD_BENCHMARKS=OFF
cmake --build "$build" -j "${TALVO_JOBS:-$(nproc)}"
for example in "$build"/examples/*; do
  [ -x "$example" ] && [ -f "$example" ] || continue
  echo "== $(basename "$example")"
  "$example"
done
frame="${TMPDIR:-/tmp}/talvo-capture/sphere-before-plane-frame.tdf"
studio="$build/bin/TalvoStudio"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "== TalvoStudio $frame"
  exec "$studio" "$frame"
fi
echo "No display: start the desktop program on the frame with"
echo "  $studio $frame"
echo "on a desktop, or headless with: xvfb-run -a $studio $frame"
