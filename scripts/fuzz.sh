#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (AddressSanitizer and UndefinedBehaviorSanitizer
# on) in their own build folder and runs each one for a bounded time on a copy of its seed corpus
# (fuzz/corpus/<target>/). Fails when a target crashes, hangs, runs out of memory or leaks; the
# input that did it is kept in the run folder and named in the output.
#
#   TALVO_FUZZ_BUILD_DIR   build folder (build-fuzz)
#   TALVO_FUZZ_SECONDS     seconds per target (20)
#   TALVO_JOBS             build jobs and targets run at once (all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TALVO_FUZZ_BUILD_DIR:-build-fuzz}
seconds=${TALVO_FUZZ_SECONDS:-20}
jobs=${TALVO_JOBS:-$(nproc)}

# Line tables are enough for the sanitizers' stacks and cost far less to compile than full debug
# information; -O1, as libFuzzer's documentation builds its targets, compiles faster than -O2; the
# libraries' sources are compiled in units of eight, as in the other CI builds.
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTALVO_SANITIZE=ON -DTALVO_FUZZ=ON -DTALVO_BUILD_TESTS=OFF -DTALVO_BUILD_BENCHMARKS=OFF -DTALVO_UNITY_LIBRARIES=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link > "$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j "$jobs" --target talvo_fuzz_targets

runs="$build/fuzz-runs"
rm -rf "$runs"
mkdir -p "$runs"
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# One target a core at a time; each reports in the order of the list once all have run.
fuzz_one() {
  local target=$1 work="$runs/$1"
  mkdir -p "$work/corpus"
  if [ -d "fuzz/corpus/$target" ]; then
    cp -r "fuzz/corpus/$target/." "$work/corpus/"
  fi
  # -timeout: one input may take at most 10 s; -rss_limit_mb and -malloc_limit_mb: 2 GB.
  if "$build/bin/$target" "$work/corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -malloc_limit_mb=2048 -max_len=8192 -artifact_prefix="$work/" -print_final_stats=1 > "$work/log" 2>&1; then
    echo "$target: $(grep -E '^stat::number_of_executed_units' "$work/log" | awk '{print $2}') runs," \
      "corpus of $(ls "$work/corpus" | wc -l) inputs" > "$work/result"
  else
    { echo "$target FAILED; the input is in $work, the output follows"; tail -n 60 "$work/log"; } > "$work/result"
    touch "$work/failed"
  fi
}
mapfile -t targets < <(grep -v '^$' "$build/fuzz-targets.txt")
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  fuzz_one "$target" &
done
wait
rc=0
for target in "${targets[@]}"; do
  cat "$runs/$target/result"
  [ ! -e "$runs/$target/failed" ] || rc=1
done
exit "$rc"
