#!/usr/bin/env bash
# watchdog_probe.sh [RETRY_AFTER...] : whether an honoured Retry-After of the policy manager (default
# 40 and 300 s) starves the service's watchdog (WATCHDOG_USEC 20 s) or its pushes and reports, and
# whether the held pull runs once the wait has passed (see watchdog_probe.py). Builds an optimised
# tree in build/release (BUILD=dir to use another one); the cases run side by side. Never part of
# the test command.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build/release}"
if [ -z "${BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DPLOVET_SANITIZE="" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j 4 --target plovet orvane-sim >"$build/probe-build.log" 2>&1 \
    || { tail -n 40 "$build/probe-build.log"; exit 1; }
fi
waits=("$@"); [ ${#waits[@]} -gt 0 ] || waits=(40 300)
status=0; pids=()
for wait in "${waits[@]}"; do
  work="$(mktemp -d /tmp/plovet-watchdog-probe.XXXXXX)"
  python3 "$root/scripts/watchdog_probe.py" "$build" "$work" "$wait" >"$work/result" 2>&1 &
  pids+=("$!:$work")
done
for entry in "${pids[@]}"; do
  pid="${entry%%:*}"; work="${entry#*:}"
  wait "$pid" || status=1
  cat "$work/result"
  [ -n "${KEEP:-}" ] || rm -rf "$work"
done
exit $status
