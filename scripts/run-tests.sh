#!/usr/bin/env bash
# Installs what is needed, then runs every test four ways:
#   1. each fuzz target briefly over its seed corpus (clang, libFuzzer, ASan+UBSan);
#   2. every test of a Release build (gcc -O3, where some false warnings appear only);
#   3. every test under ThreadSanitizer (the polling engine, the trace and the simulator use threads);
#   4. every test under AddressSanitizer + UBSan (the main run, reported last).
# T35_STAGES chooses stages (default "fuzz release tsan asan"); T35_FUZZ_SECONDS the time per fuzz
# target.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
# The third-party OPC UA client of the integration tests, as the lock file pins it.
npm ci --prefix tests/opcua --no-audit --no-fund --loglevel=error
stages="${T35_STAGES:-fuzz release tsan asan}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
export QT_QPA_PLATFORM=offscreen

build_and_test() {
  cmake --preset "$1"
  cmake --build --preset "$1"
  ctest --preset "$1" -j2
}

for stage in $stages; do
  case "$stage" in
    fuzz)
      echo "== fuzz targets over their corpora"
      cmake --preset fuzz
      cmake --build --preset fuzz --target fuzzers
      for f in build/fuzz/fuzz/fuzz_*; do
        name="${f##*/fuzz_}"
        work="build/fuzz/corpus-run/$name"
        mkdir -p "$work"
        "$f" -max_total_time="${T35_FUZZ_SECONDS:-10}" -print_final_stats=0 "$work" "fuzz/corpus/$name" \
          > "build/fuzz/$name.log" 2>&1 || { tail -40 "build/fuzz/$name.log"; exit 1; }
        echo "fuzz_$name: no finding in ${T35_FUZZ_SECONDS:-10} s"
      done
      ;;
    release | tsan | asan | debug) echo "== $stage"; build_and_test "$stage" ;;
    *) echo "unknown stage '$stage'" >&2; exit 2 ;;
  esac
done
