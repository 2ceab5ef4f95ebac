#!/usr/bin/env bash
# Thread-sanitizer run of the thread stress tests: a build of its own (build-tsan) that compiles
# only what those tests need, then runs them; any report fails the run. OpenMP code stays out:
# its runtime is not instrumented, and ThreadSanitizer reports races inside it that are not there.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TALVO_TSAN_BUILD_DIR:-build-tsan}
jobs=${TALVO_JOBS:-$(nproc)}
targets=(TalvoCommonCallbackStressTests)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVO_SANITIZE=OFF \
  -DTALVO_BUILD_TESTS=ON -DTALVO_BUILD_BENCHMARKS=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread > "$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
rc=0
for target in "${targets[@]}"; do
  echo "-- $target"
  "$build/bin/$target" --gtest_brief=1 --gtest_repeat=2 || { echo "$target failed under ThreadSanitizer"; rc=1; }
done
exit "$rc"
