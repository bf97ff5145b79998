#!/usr/bin/env bash
# metrics_probe.sh [N] [REQUESTS]: the CPU that one request of the metrics route costs the running
# service with N stored applications (default 20000). Builds an optimised tree in build/release,
# starts the stand-in with a generated scenario of N applications and `plovet run` with timers of
# one hour (so that after the first pull nothing else runs), waits until the pull stored every
# application, then sends REQUESTS (default 2000) metrics requests on one connection and divides the
# service's CPU time (user + system, from /proc) by their number. Never part of the test command.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
n="${1:-20000}"
requests="${2:-2000}"
build="$root/build/release"
echo "== building plovet, orvane-sim and bench-floor (RelWithDebInfo) in build/release"
cmake -S "$root" -B "$build" -G Ninja -DPLOVET_SANITIZE="" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j 4 --target plovet orvane-sim bench-floor >"$build/probe-build.log" 2>&1 \
  || { tail -n 40 "$build/probe-build.log"; exit 1; }

work="$build/metrics-probe"
rm -rf "$work" && mkdir -p "$work"
clk_tck="$(getconf CLK_TCK)"
cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }

sim_pid=""; plovet_pid=""
cleanup() {
  for pid in $plovet_pid $sim_pid; do
    kill -INT "$pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT

"$build/bench/bench-floor" scenario "$n" "$work/scenario.json"
"$build/sim/orvane-sim" --socket "$work/orvane.sock" --scenario "$work/scenario.json" --keep-requests 100 \
  >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 300); do [ -S "$work/orvane.sock" ] && break; sleep 0.1; done
{
  cat <<YAML
unitName: plovet
address: 127.0.0.1
port: 0
baseUrl: /api/plovet/v1
databaseFile: $work/plovet.db
orvaneSocket: $work/orvane.sock
log:
  type: file
  level: warn
pullInterval: 1h
pushInterval: 1h
reportInterval: 1h
policyMapping:
YAML
  "$build/bench/bench-floor" mapping | while read -r type uri; do printf '  %s:\n    - uri: %s\n' "$type" "$uri"; done
} >"$work/plovet.yaml"
AGENT_UNIT_LOG_DIR="$work" "$build/src/app/plovet" run -config "$work/plovet.yaml" >"$work/plovet.out" 2>&1 &
plovet_pid=$!

echo "== waiting for the first pull to store $n applications"
deadline=$(($(date +%s) + 300))
location=""
while :; do
  [ -n "$location" ] || location="$(curl -sS --unix-socket "$work/orvane.sock" http://localhost/_sim/units/plovet \
    2>/dev/null | jq -r '.location // empty' 2>/dev/null || true)"
  if [ -n "$location" ]; then
    page="$(curl -sS "$location/api/plovet/v1/metrics" 2>/dev/null || true)"
    stored="$(awk '/^plovet_applications\{/ { s += $2 } END { print s + 0 }' <<<"$page")"
    runs="$(awk -F' ' '/^plovet_step_runs_total\{step="pull"\}/ { print $2 }' <<<"$page")"
    [ "${runs:-0}" -ge 1 ] && [ "$stored" -ge "$n" ] && break
  fi
  kill -0 "$plovet_pid" 2>/dev/null || { echo "plovet exited"; tail -n 20 "$work/plovet.out"; exit 1; }
  [ "$(date +%s)" -lt "$deadline" ] || { echo "timed out (stored: ${stored:-0})"; exit 1; }
  sleep 0.5
done
echo "   stored: $stored; the page has $(wc -l <<<"$page") lines, $(wc -c <<<"$page") bytes"

sleep 1
# The health route, which answers an empty 200, for comparison: the cost of the exchange alone.
for route in healthz metrics; do
  c0="$(cpu_ticks "$plovet_pid")"
  curl -sS "$location/api/plovet/v1/$route?n=[1-$requests]" >/dev/null
  c1="$(cpu_ticks "$plovet_pid")"
  echo "== $requests $route requests: plovet CPU $(awk -v a="$c0" -v b="$c1" -v t="$clk_tck" \
    'BEGIN { printf "%.3f", (b - a) / t }') s, $(awk -v a="$c0" -v b="$c1" -v t="$clk_tck" -v k="$requests" \
    'BEGIN { printf "%.0f", (b - a) * 1000000 / t / k }') us per request"
done
