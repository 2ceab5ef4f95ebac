#!/usr/bin/env bash
# Thread-sanitizer run: a build of its own (build-tsan) that compiles only what its tests need,
# then runs them; any report fails the run. It covers the thread stress tests of TalvoCommon, the
# compute layer's thread pool and every test of the camera API, the replay and industrial-camera
# drivers and the projector (labels compute, api, netcdf, teli, lightcrafter), whose code runs
# dispatches, live capture, state control, client callbacks and device I/O on threads of its own.
# Dispatches run on the pool with as many threads as OpenMP would give (OMP_NUM_THREADS), so the
# pool's own hand-offs are under test too. The industrial-camera tests over Aravis's fake camera
# stay in the main run only: GLib locks with raw futex calls that ThreadSanitizer cannot see.
#
#   TALVO_TSAN_BUILD_DIR   build folder (build-tsan)
#   TALVO_JOBS             build and test jobs (all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TALVO_TSAN_BUILD_DIR:-build-tsan}
jobs=${TALVO_JOBS:-$(nproc)}
stress=(TalvoCommonCallbackStressTests)
labels='^(compute|api|netcdf|teli|lightcrafter)$'
programs=(TalvoParallelTests TalvoCommonComputeTests
  TalvoAPITests TalvoApplicationTests TalvoAPIDataTests TalvoEngineTests TalvoEngineApplicationTests
  TalvoUnitTests TalvoUtilsTests TalvoCameraNetCDFTests
  TalvoCameraToshibaTeliTests TalvoLightCrafterTests)

# Line tables are enough for the reports' stacks and cost far less to compile than full debug
# information; test programs are compiled at -Og and as one unit a folder, as in the main run.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVO_SANITIZE=OFF \
  -DTALVO_BUILD_TESTS=ON -DTALVO_BUILD_BENCHMARKS=OFF \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DTALVO_TEST_COMPILE_OPTIONS=-Og -DTALVO_UNITY_TESTS=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread > "$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
# Test programs of the labels that this tree defines; a folder that is not there yet has none.
targets=("${stress[@]}")
for target in "${programs[@]}"; do
  if ninja -C "$build" -t query "$target" > /dev/null 2>&1; then
    targets+=("$target")
  fi
done
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
rc=0
for target in "${stress[@]}"; do
  echo "-- $target"
  "$build/bin/$target" --gtest_brief=1 --gtest_repeat=2 || { echo "$target failed under ThreadSanitizer"; rc=1; }
done
echo "-- tests labelled compute, api, netcdf, teli and lightcrafter"
# Placeholders of test programs outside this build are left out, and so are the checks of the
# installed tree and of talvo-capture's arguments, which need the whole build; every test program
# of these labels was built above.
ctest --test-dir "$build" -j "$jobs" -L "$labels" -E '(_NOT_BUILT$)|(^TalvoClient\.)|(^talvo-capture\.)' \
  --output-on-failure --timeout 300 \
  --no-label-summary > "$build/ctest-tsan.log" 2>&1 || rc=1
grep -v -E '(^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$)|(^ +Start +[0-9]+: )' "$build/ctest-tsan.log" |
  grep -v -E 'tests passed, .* tests failed out of' || true
grep -E 'tests passed, .* tests failed out of' "$build/ctest-tsan.log" | tail -n 1 || echo "ctest printed no summary"
[ "$rc" = 0 ] || echo "tests failed under ThreadSanitizer"
exit "$rc"
