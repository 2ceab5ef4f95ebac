#!/usr/bin/env bash
# Installs what is needed, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs the whole test suite. ctest's summary is the last line it prints.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests
build=${TALVO_TEST_BUILD_DIR:-build-test}
jobs=${TALVO_JOBS:-$(nproc)}
# As many tests at once as there are cores: the suite keeps every core busy (sanitized programs,
# software rendering, checkers in child processes), and more at once only slows each of them
# towards the time limits of the checks they run.
test_jobs=${TALVO_TEST_JOBS:-$jobs}
# Line tables are enough for the sanitizers' stacks; the libraries are compiled at -O1, the level
# the sanitizers are made for, which costs a third less than -O2 under them, except the kernel
# sources, whose vectorised loops are kept under test at -O2; test programs, most of
# the code and little of the work, are compiled at -Og, the sources of each program's folder as one
# unit, and each library's in units of eight. Benchmarks are only checked to compile and link, at
# -O0 and without instrumentation. All of it makes the build much cheaper.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVO_SANITIZE=ON -DTALVO_BUILD_BENCHMARKS=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DTALVO_KERNEL_COMPILE_OPTIONS=-O2 \
  -DTALVO_TEST_COMPILE_OPTIONS=-Og -DTALVO_BENCHMARK_COMPILE_OPTIONS="-O0;-fno-sanitize=all" \
  -DTALVO_UNITY_TESTS=ON -DTALVO_UNITY_LIBRARIES=ON
cmake --build "$build" -j "$jobs"
rc=0
# The thread-sanitizer stress tests and the bounded fuzz runs come first, so ctest's summary stays last.
for extra in scripts/tsan.sh scripts/fuzz.sh; do
  if [ -f "$extra" ]; then
    echo "== $extra"
    bash "$extra" || { echo "$extra failed"; rc=1; }
  fi
done
# Tests talk to nothing but this machine: where a network namespace can be made (as root), they run
# in one that has only the loopback interface, so no discovery broadcast leaves the machine.
isolate=()
if unshare --net true 2>/dev/null; then
  isolate=(unshare --net sh -c 'ip link set lo up && exec "$@"' sh)
fi
"${isolate[@]}" ctest --test-dir "$build" -j "$test_jobs" --output-on-failure --timeout 300 --no-label-summary "$@" > "$build/ctest.log" 2>&1 || rc=1
# Passing tests are one line each; show everything else (failures with their output) in full.
grep -v -E '(^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$)|(^ +Start +[0-9]+: )' "$build/ctest.log" | grep -v -E 'tests passed, .* tests failed out of' || true
grep -E 'tests passed, .* tests failed out of' "$build/ctest.log" | tail -n 1 || echo "ctest printed no summary"
exit "$rc"
