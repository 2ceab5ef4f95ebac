#!/usr/bin/env bash
# Thread-sanitizer run: a build of its own (build-tsan) that compiles only what its tests need,
# then runs them; any report fails the run. It covers the thread stress tests of TalvoCommon and
# every test of the camera API and the replay driver (labels api and netcdf), whose engine runs
# live capture, state control and client callbacks on threads of its own.
#
# The OpenMP runtime is not instrumented, so ThreadSanitizer cannot see its barriers and reports
# races inside parallel regions that are not there. OMP_NUM_THREADS=1 makes every parallel region
# run on the calling thread alone (the data-parallel layer then does not even open one), so the
# threads under test are only the program's own.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TALVO_TSAN_BUILD_DIR:-build-tsan}
jobs=${TALVO_JOBS:-$(nproc)}
stress=(TalvoCommonCallbackStressTests)
api=(TalvoAPITests TalvoApplicationTests TalvoAPIDataTests TalvoEngineTests TalvoEngineApplicationTests
  TalvoUnitTests TalvoUtilsTests TalvoCameraNetCDFTests)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVO_SANITIZE=OFF \
  -DTALVO_BUILD_TESTS=ON -DTALVO_BUILD_BENCHMARKS=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread > "$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
# Test programs of the two labels that this tree defines; a folder that is not there yet has none.
targets=("${stress[@]}")
for target in "${api[@]}"; do
  if ninja -C "$build" -t query "$target" > /dev/null 2>&1; then
    targets+=("$target")
  fi
done
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

export OMP_NUM_THREADS=1
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
rc=0
for target in "${stress[@]}"; do
  echo "-- $target"
  "$build/bin/$target" --gtest_brief=1 --gtest_repeat=2 || { echo "$target failed under ThreadSanitizer"; rc=1; }
done
echo "-- tests labelled api and netcdf"
# Placeholders of test programs outside this build are left out; every program of the two labels
# was built above.
ctest --test-dir "$build" -j "$jobs" -L '^(api|netcdf)$' -E '_NOT_BUILT$' --output-on-failure --timeout 300 \
  --no-label-summary > "$build/ctest-tsan.log" 2>&1 || rc=1
grep -v -E '(^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$)|(^ +Start +[0-9]+: )' "$build/ctest-tsan.log" |
  grep -v -E 'tests passed, .* tests failed out of' || true
grep -E 'tests passed, .* tests failed out of' "$build/ctest-tsan.log" | tail -n 1 || echo "ctest printed no summary"
[ "$rc" = 0 ] || echo "tests labelled api or netcdf failed under ThreadSanitizer"
exit "$rc"
