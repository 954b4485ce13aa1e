#!/usr/bin/env bash
# Installs what is needed, builds with AddressSanitizer + UBSan and runs every test.
# T35_PRESET=debug|asan|tsan chooses another build (default asan).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
preset="${T35_PRESET:-asan}"
cmake --preset "$preset"
cmake --build --preset "$preset"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export QT_QPA_PLATFORM=offscreen
ctest --preset "$preset" --output-on-failure -j2
