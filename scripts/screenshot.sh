#!/usr/bin/env bash
# Makes a PNG of the desktop program's main window after a grab on a rendered recording, on a
# virtual 1280 x 1024 display of its own, at the size the window opens with there (no window
# manager maximises it), and prints the window's and the 3D view's sizes and the PNG's path.
# Usage: scripts/screenshot.sh [OUTPUT.png]
# Builds the screenshot tool in the test build (TALVO_TEST_BUILD_DIR, default build-test) first.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TALVO_TEST_BUILD_DIR:-build-test}
output=${1:-${TMPDIR:-/tmp}/talvo-screenshot/main-window.png}
mkdir -p "$(dirname "$output")"
# The test build and the virtual display need the tests' packages.
bash scripts/install-deps.sh --tests
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVO_SANITIZE=ON -DTALVO_BUILD_BENCHMARKS=ON >/dev/null
fi
cmake --build "$build" -j "${TALVO_JOBS:-$(nproc)}" --target TalvoStudioScreenshot TalvoCameraNetCDF >/dev/null
# Sanitizer builds: no leak report at exit (Mesa's threads are still winding down then).
ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=xcb DBUS_SESSION_BUS_ADDRESS=disabled: \
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$build/bin/TalvoStudioScreenshot" "$output" 2>/dev/null
