#!/usr/bin/env bash
# Installs what is needed, builds everything in release mode and runs the examples.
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
