#!/usr/bin/env bash
# Sets everything up, then builds and runs every test under ASan+UBSan,
# and the tests labelled "concurrency" again under TSan.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
bash "$root/scripts/build.sh" "$root/build/asan" address
ctest --test-dir "$root/build/asan" --output-on-failure -j "$(nproc)" --timeout 300
if ctest --test-dir "$root/build/asan" -N -L concurrency | grep -q 'Total Tests: [1-9]'; then
  bash "$root/scripts/build.sh" "$root/build/tsan" thread
  ctest --test-dir "$root/build/tsan" --output-on-failure -j "$(nproc)" --timeout 300 -L concurrency
fi
