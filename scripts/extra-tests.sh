#!/usr/bin/env bash
# Tests that need builds of their own (fuzzing with clang, ThreadSanitizer) and
# run after the sanitizer suite. Each is skipped only when it does not exist yet.
set -euo pipefail
top="$1"
jobs="$(nproc 2>/dev/null || echo 2)"

say() { printf 'extra-tests: %s\n' "$*"; }

# ---- fuzzing ----------------------------------------------------------------
# Builds every libFuzzer target of fuzz/CMakeLists.txt with clang (ASan + UBSan)
# in build/fuzz and runs each for TOLVANEST_FUZZ_SECONDS (default 30) from its
# seed corpus in fuzz/corpus/<target>/. Any crash, leak, sanitizer report or
# hang fails the run; the input that caused it is kept in build/fuzz/findings/.
# The targets' own standard output is closed (-close_fd_mask=1): the code under
# test may print there. New targets are found through build/fuzz/fuzz/targets.txt
# ("name path" per line), which fuzz/CMakeLists.txt writes.
run_fuzzers() {
  local dir="$top/build/fuzz"
  local seconds="${TOLVANEST_FUZZ_SECONDS:-30}"
  cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DTOLVANEST_FUZZ=ON -DTOLVANEST_TESTS=OFF -DTOLVANEST_BENCH=OFF >/dev/null
  cmake --build "$dir" --target fuzz_targets -j "$jobs"

  local findings="$dir/findings"
  rm -rf "$findings"
  mkdir -p "$findings"
  local failed=()
  local name binary
  while read -r name binary; do
    [ -n "$name" ] || continue
    local seeds="$top/fuzz/corpus/$name"
    local work="$dir/work/$name"
    rm -rf "$work"
    mkdir -p "$work" "$findings/$name"
    [ -d "$seeds" ] || { say "$name: no seed corpus in fuzz/corpus/$name"; failed+=("$name"); continue; }
    say "$name: fuzzing for ${seconds}s"
    # New inputs go to the scratch folder; the seed corpus stays as committed.
    if ! ASAN_OPTIONS="detect_leaks=1:halt_on_error=1" \
         UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
         LSAN_OPTIONS="suppressions=$top/cmake/lsan.supp:print_suppressions=0" \
         "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
                   -print_final_stats=1 -close_fd_mask=1 -artifact_prefix="$findings/$name/" \
                   "$work" "$seeds" >"$findings/$name.log" 2>&1; then
      tail -n 60 "$findings/$name.log" >&2
      say "$name: FAILED (log and failing input in $findings)"
      failed+=("$name")
    else
      say "$name: clean ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$findings/$name.log" | grep -o '[0-9]*$' || echo '?') runs)"
    fi
  done <"$dir/fuzz/targets.txt"

  if [ ${#failed[@]} -ne 0 ]; then
    say "fuzzing found problems in: ${failed[*]}"
    return 1
  fi
}

# ---- ThreadSanitizer ---------------------------------------------------------
# Builds the session dispatcher's many-threads test (and what it loads: the
# adapter library, the stand-in component, the system libraries) with
# -fsanitize=thread in build/tsan and runs it; any data race or lock-order
# report fails the run.
run_tsan() {
  local dir="$top/build/tsan"
  cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DTOLVANEST_TSAN=ON -DTOLVANEST_BENCH=OFF >/dev/null
  cmake --build "$dir" --target TolvanestSessionRaceTest -j "$jobs"
  say "TolvanestSessionRaceTest: running under ThreadSanitizer"
  if ! ctest --test-dir "$dir/TolvanestSession" -R 'ConcurrentDispatch' --no-tests=error \
             --output-on-failure; then
    say "TolvanestSessionRaceTest: FAILED under ThreadSanitizer"
    return 1
  fi
}

status=0
run_fuzzers || status=1
run_tsan || status=1
exit "$status"
