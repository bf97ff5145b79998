#!/usr/bin/env bash
# history_probe.sh [EVENTS]: the local history's file size after EVENTS typical events (default
# 100000), with the default bounds (10000 events, 90 days) and without any bound, and the writer's
# CPU per event. Builds history-size in the optimised tree build/bench; runs on the disk under it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench"
mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja -DPLOVET_SANITIZE="" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j 8 --target history-size >"$build/history-build.log" 2>&1 || {
  tail -n 40 "$build/history-build.log"; exit 1; }
cd "$build"
"$build/bench/history-size" "${1:-100000}"
