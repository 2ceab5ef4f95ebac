#!/usr/bin/env bash
# Thread-sanitizer run: a build of its own (build-tsan) that compiles only what its tests need,
# then runs them; any report fails the run. It covers the thread stress tests of TalvoCommon, the
# compute layer's thread pool and every test of the camera API, the replay and industrial-camera
# drivers and the projector (labels compute, api, netcdf, teli, lightcrafter), whose code runs
# dispatches, live capture, state control, client callbacks and device I/O on threads of its own.
# Dispatches run on the pool with as many threads as OpenMP would give (OMP_NUM_THREADS), so the
# pool's own hand-offs are under test too. The industrial-camera tests over Aravis's fake camera
# stay in the main run only: GLib locks with raw futex calls that ThreadSanitizer cannot see.
# The desktop controller's tests (detection, connection and work threads over scripted and
# replay cameras) run too, with the program's Qt libraries built with the checker: about 95
# core-seconds of compiling and 65 of running. Their suppressions name Qt's hand-overs only, and a
# race of the program's own on a Qt container must still be reported under them.
#
#   TALVO_TSAN_BUILD_DIR   build folder (build-tsan)
#   TALVO_JOBS             build jobs (all cores); as many tests run at once
#   TALVO_TSAN_STUDIO      0: without the desktop controller's tests (1)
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
# information; everything is compiled at -O1 (the checker's calls at every memory access keep
# the kernels' loops scalar at any level, so -O2 would buy them nothing) and the kernels for the
# baseline processor level alone; the libraries in units of eight sources, and test programs at
# -Og and as one unit a folder, as in the main run.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVO_SANITIZE=OFF \
  -DTALVO_BUILD_TESTS=ON -DTALVO_BUILD_BENCHMARKS=OFF \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DTALVO_KERNEL_BASELINE_ONLY=ON -DTALVO_TEST_COMPILE_OPTIONS=-Og -DTALVO_UNITY_TESTS=ON -DTALVO_UNITY_LIBRARIES=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread > "$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
# Test programs of the labels that this tree defines; a folder that is not there yet has none.
targets=("${stress[@]}")
studio=()
if [ "${TALVO_TSAN_STUDIO:-1}" = 1 ]; then
  studio=(TalvoStudioControllerTests)
  targets+=("${studio[@]}" TalvoStudioContainerRace)
fi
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
# One process per shard, each running its share of the tests in turn: one start of Qt and the
# program's application object a shard instead of one a test. Qt's own libraries are not built
# with the checker; the controller tests' suppressions name the frames of Qt it cannot follow.
supp="$PWD/TalvoStudio/tests/controller/tsan.supp"
for target in "${studio[@]}"; do
  echo "-- $target"
  shards=$(( jobs < 2 ? 1 : 2 ))
  pids=()
  for ((shard = 0; shard < shards; ++shard)); do
    TSAN_OPTIONS="$TSAN_OPTIONS suppressions=$supp" QT_QPA_PLATFORM=offscreen \
      GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard "$build/bin/$target" --gtest_brief=1 \
      > "$build/$target.shard$shard.log" 2>&1 &
    pids+=($!)
  done
  for ((shard = 0; shard < shards; ++shard)); do
    if ! wait "${pids[$shard]}"; then
      cat "$build/$target.shard$shard.log"
      echo "$target failed under ThreadSanitizer"
      rc=1
    fi
  done
done
# The suppressions name Qt's own hand-overs only: a race of the program's own code on the contents
# of a Qt container is still reported under them.
if [ "${#studio[@]}" -gt 0 ]; then
  echo "-- TalvoStudioContainerRace"
  status=0
  TSAN_OPTIONS="$TSAN_OPTIONS suppressions=$supp" "$build/bin/TalvoStudioContainerRace" \
    > "$build/TalvoStudioContainerRace.log" 2>&1 || status=$?
  if [ "$status" != 66 ] || ! grep -q 'WARNING: ThreadSanitizer: data race' "$build/TalvoStudioContainerRace.log"; then
    cat "$build/TalvoStudioContainerRace.log"
    echo "the controller tests' suppressions hide a race on a Qt container (exit status $status)"
    rc=1
  fi
fi
echo "-- tests labelled compute, api, netcdf, teli and lightcrafter"
# Placeholders of test programs outside this build are left out, and so are the checks of the
# installed tree and of talvo-capture's arguments, which need the whole build; every test program
# of these labels was built above. As many run as there are cores, as in the main run.
ctest --test-dir "$build" -j "$jobs" -L "$labels" -E '(_NOT_BUILT$)|(^TalvoClient\.)|(^talvo-capture\.)' \
  --output-on-failure --timeout 300 \
  --no-label-summary > "$build/ctest-tsan.log" 2>&1 || rc=1
grep -v -E '(^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$)|(^ +Start +[0-9]+: )' "$build/ctest-tsan.log" |
  grep -v -E 'tests passed, .* tests failed out of' || true
grep -E 'tests passed, .* tests failed out of' "$build/ctest-tsan.log" | tail -n 1 || echo "ctest printed no summary"
[ "$rc" = 0 ] || echo "tests failed under ThreadSanitizer"
exit "$rc"
