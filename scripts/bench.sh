#!/usr/bin/env bash
# bench.sh [N...]: the whole-service benchmark (never part of the test command's pass or fail).
# Builds an optimised tree in build/bench, and for each N (default 1000 10000 20000) starts the
# stand-in with a generated scenario of N applications (20 policy types, two contexts per policy,
# about 1 KB of settings per policy), runs `plovet run` against it (pull, push and report every 2 s,
# log level info, database on the disk under build/bench/run), measures the first synchronisation
# and the unchanged pulls after it, then lets the floor program do the same first synchronisation
# against the same stand-in, and prints one table. Also measures plovet's idle memory with no
# applications. Environment: PLOVET_BENCH_PULLS (unchanged pulls measured, default 3),
# PLOVET_BENCH_TIMEOUT (seconds allowed per N to reach every row completed; default 60 + 60 per
# 1000 applications), PLOVET_BENCH_RUN_DIR (scratch directory, default build/bench/run; emptied first),
# PLOVET_BENCH_PLANS (plans measured per N, default 3). After the floor, plovet is started again on the
# settled database without timed pulls, and one plan of the next pull is measured beside one pull.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1000 10000 20000)
for n in "${counts[@]}"; do
  [[ "$n" =~ ^[0-9]+$ ]] && [ "$n" -gt 0 ] || { echo "bench.sh: N must be a positive count, got '$n'" >&2; exit 2; }
done
pulls="${PLOVET_BENCH_PULLS:-3}"

build="$root/build/bench"
mkdir -p "$build"
echo "== building plovet, orvane-sim and bench-floor (RelWithDebInfo) in build/bench"
cmake -S "$root" -B "$build" -G Ninja -DPLOVET_SANITIZE="" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if ! cmake --build "$build" -j "$(nproc)" --target plovet orvane-sim bench-floor >"$build/build.log" 2>&1; then
  tail -n 40 "$build/build.log"
  echo "build failed (full output in build/bench/build.log)"
  exit 1
fi
plovet_bin="$build/src/app/plovet"
sim_bin="$build/sim/orvane-sim"
floor_bin="$build/bench/bench-floor"

work="${PLOVET_BENCH_RUN_DIR:-$build/run}"
rm -rf "$work" && mkdir -p "$work"
work="$(cd "$work" && pwd)"
fs_type="$(stat -f -c %T "$work")"
echo "   databases and logs in $work ($fs_type file system)"
[ "$fs_type" = tmpfs ] && echo "   WARNING: $work is on tmpfs, not on a disk; times will be too good"
echo "   load before: $(uptime)"

clk_tck="$(getconf CLK_TCK)"
now_ms() { date +%s%3N; }
cpu_seconds() {  # cpu_seconds PID: user + system time of the process so far
  awk -v t="$clk_tck" '{ sub(/^.*\) /, ""); printf "%.3f", ($12 + $13) / t }' "/proc/$1/stat"
}
status_kib() {  # status_kib PID FIELD: a memory figure of /proc/PID/status in KiB
  awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status"
}
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

sim_pid=""
plovet_pid=""
stop_process() {  # stop_process PID: SIGINT, then SIGKILL after 10 s
  local pid="$1"
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
  kill -INT "$pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  stop_process "$plovet_pid"; plovet_pid=""
  stop_process "$sim_pid"; sim_pid=""
}
trap cleanup EXIT
trap 'echo; echo "== interrupted"; cleanup; trap - EXIT; exit 130' INT TERM

# start_pair DIR: the stand-in on DIR/scenario.json, then plovet with its config, database and log in DIR.
start_pair() {
  local dir="$1"
  "$sim_bin" --socket "$dir/orvane.sock" --scenario "$dir/scenario.json" --keep-requests 2000 \
    >"$dir/sim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 300); do [ -S "$dir/orvane.sock" ] && break; sleep 0.1; done
  [ -S "$dir/orvane.sock" ] || { echo "orvane-sim did not open its socket"; cat "$dir/sim.out"; return 1; }
  start_plovet "$dir" 2s
}

# start_plovet DIR PULL_INTERVAL: plovet against the stand-in that runs on DIR/orvane.sock.
start_plovet() {
  local dir="$1"
  {
    cat <<YAML
unitName: plovet
address: 127.0.0.1
port: 0
baseUrl: /api/plovet/v1
databaseFile: $dir/plovet.db
orvaneSocket: $dir/orvane.sock
log:
  type: file
  level: info
  format: json
  maxSize: 100000
pullInterval: $2
pushInterval: 2s
reportInterval: 2s
delayToRevoke: 2s
unitRequestTimeout: 30s
localApiUsers: ["$(id -u)"]
policyMapping:
YAML
    "$floor_bin" mapping | while read -r type uri; do printf '  %s:\n    - uri: %s\n' "$type" "$uri"; done
    echo "reportPolicies:"
    "$floor_bin" mapping | while read -r type _; do printf '  - %s\n' "$type"; done
  } >"$dir/plovet.yaml"
  AGENT_UNIT_LOG_DIR="$dir" "$plovet_bin" run -config "$dir/plovet.yaml" >"$dir/plovet.out" 2>&1 &
  plovet_pid=$!
}

sim_get() { curl -sS --max-time 30 --unix-socket "$1/orvane.sock" "http://localhost$2"; }
listings() {  # listings DIR: arrival times (ms) of the application listings the stand-in still keeps
  sim_get "$1" "/_sim/requests?path=%2Fapi%2Fpolicy_management%2Fv2%2Fapplications" | jq -r '.[].receivedAtMs'
}
alive() {
  kill -0 "$plovet_pid" 2>/dev/null && return 0
  echo "   plovet exited; last lines of its output:"; tail -n 20 "$1/plovet.out"; return 1
}
# wait_listings DIR COUNT SECONDS: until the stand-in holds COUNT listings; prints the first's time.
wait_listings() {
  local deadline=$(($(date +%s) + $3)) times
  while :; do
    times="$(listings "$1" || true)"
    if [ "$(grep -c . <<<"$times")" -ge "$2" ]; then head -n 1 <<<"$times"; return 0; fi
    [ "$(date +%s)" -lt "$deadline" ] && alive "$1" >&2 || return 1
    sleep 0.1
  done
}
completed() {  # completed DIR: rows in status completed (8), read without writing
  [ -f "$1/plovet.db" ] || { echo 0; return; }
  sqlite3 -cmd ".timeout 2000" "$1/plovet.db" "select count(*) from applications where status = 8" 2>/dev/null || echo 0
}
longest_line() { LC_ALL=C awk '{ if (length($0) > m) m = length($0) } END { print m + 0 }'; }

# Idle memory: registered, nothing assigned, after a few pulls.
idle="$work/idle"
mkdir -p "$idle"
"$floor_bin" scenario 0 "$idle/scenario.json"
echo "== idle: no applications"
start_pair "$idle"
idle_rss="failed"
if wait_listings "$idle" 4 120 >/dev/null; then idle_rss="$(mib "$(status_kib "$plovet_pid" VmRSS)")"; fi
cleanup
echo "   resident memory after 4 pulls: $idle_rss MiB"

# measure_plans DIR N: plovet again on the settled database with no timed pull, then $plans plans
# (GET <baseUrl>/applications/plan) one after the other and one requested pull, each measured alone:
# wall time, plovet's CPU, and the duration the service recorded for the step. Sets plan_row.
plans="${PLOVET_BENCH_PLANS:-3}"
steps_get() { curl -sS --max-time 10 "$1/api/plovet/v1/steps"; }
step_field() { steps_get "$1" 2>/dev/null | jq -r ".steps.$2.$3 // 0" 2>/dev/null || echo 0; }
measure_plans() {
  local dir="$1" n="$2" location plan_ms=0 plan_cpu=0 pull_ms pull_cpu runs c0 c1 t0 t1 i
  start_plovet "$dir" 1h
  for _ in $(seq 600); do
    location="$(sim_get "$dir" /_sim/units/plovet 2>/dev/null | jq -r '.location // empty' 2>/dev/null || true)"
    [ -n "$location" ] && [ "$(step_field "$location" pull runs 2>/dev/null || echo 0)" -ge 1 ] 2>/dev/null && break
    sleep 0.1
  done
  if [ -z "$location" ] || [ "$(step_field "$location" pull runs 2>/dev/null || echo 0)" -lt 1 ]; then
    plan_row="| $n | failed | | | | | | | | | |"; stop_process "$plovet_pid"; plovet_pid=""; return
  fi
  sleep 1  # the push and report after the first pull
  for i in $(seq "$plans"); do
    c0="$(cpu_seconds "$plovet_pid")"; t0="$(now_ms)"
    curl -sS --max-time 300 -o "$dir/plan.json" -w '' "$location/api/plovet/v1/applications/plan" || true
    t1="$(now_ms)"; c1="$(cpu_seconds "$plovet_pid")"
    plan_ms=$((plan_ms + t1 - t0))
    plan_cpu="$(awk -v s="$plan_cpu" -v a="$c0" -v b="$c1" 'BEGIN { printf "%.3f", s + b - a }')"
  done
  local plan_step_ms pull_step_ms changes
  plan_step_ms="$(awk -v d="$(step_field "$location" plan lastDurationSeconds)" 'BEGIN { printf "%.0f", d * 1000 }')"
  changes="$(jq -r '.summary | "\(.add)/\(.update)/\(.revoke)/\(.unchanged)"' "$dir/plan.json" 2>/dev/null || echo "?")"
  runs="$(step_field "$location" pull runs)"
  c0="$(cpu_seconds "$plovet_pid")"; t0="$(now_ms)"
  curl -sS --max-time 10 -X PUT "$location/api/plovet/v1/applications/sync" >/dev/null
  for _ in $(seq 3000); do
    [ "$(step_field "$location" pull runs)" -gt "$runs" ] 2>/dev/null && break
    sleep 0.05
  done
  t1="$(now_ms)"; c1="$(cpu_seconds "$plovet_pid")"
  pull_ms=$((t1 - t0))
  pull_cpu="$(awk -v a="$c0" -v b="$c1" 'BEGIN { printf "%.0f", (b - a) * 1000 }')"
  pull_step_ms="$(awk -v d="$(step_field "$location" pull lastDurationSeconds)" 'BEGIN { printf "%.0f", d * 1000 }')"
  # Then every application gets a new sequence number: one plan with all of them to update.
  local changed_ms="-" changed_cpu="-" changed="?"
  jq -c '{services: {polm: {applications: [.services.polm.applications[] | .sequenceId += 1],
    policies: .services.polm.policies}}}' "$dir/scenario.json" >"$dir/bumped.json"
  if curl -sS --max-time 60 --unix-socket "$dir/orvane.sock" -X POST --data-binary @"$dir/bumped.json" \
       -o /dev/null http://localhost/_sim/scenario; then
    c0="$(cpu_seconds "$plovet_pid")"; t0="$(now_ms)"
    curl -sS --max-time 300 -o "$dir/plan.json" "$location/api/plovet/v1/applications/plan" || true
    t1="$(now_ms)"; c1="$(cpu_seconds "$plovet_pid")"
    changed_ms=$((t1 - t0))
    changed_cpu="$(awk -v a="$c0" -v b="$c1" 'BEGIN { printf "%.0f", (b - a) * 1000 }')"
    changed="$(jq -r '.summary | "\(.add)/\(.update)/\(.revoke)/\(.unchanged)"' "$dir/plan.json" 2>/dev/null || echo "?")"
  fi
  stop_process "$plovet_pid"; plovet_pid=""
  local per_plan_cpu
  per_plan_cpu="$(awk -v c="$plan_cpu" -v k="$plans" 'BEGIN { printf "%.0f", c * 1000 / k }')"
  plan_row="| $n | $((plan_ms / plans)) | $plan_step_ms | $per_plan_cpu | $pull_ms | $pull_step_ms | $pull_cpu | $changes | $changed_ms | $changed_cpu | $changed |"
}

rows=()
plan_rows=()
for n in "${counts[@]}"; do
  dir="$work/n$n"
  mkdir -p "$dir"
  timeout_s="${PLOVET_BENCH_TIMEOUT:-$((60 + n * 60 / 1000))}"
  echo "== N=$n (up to ${timeout_s}s to complete)"
  "$floor_bin" scenario "$n" "$dir/scenario.json"
  start_pair "$dir"
  row="| $n | failed |"
  if first_ms="$(wait_listings "$dir" 1 120)"; then
    deadline=$(($(date +%s) + timeout_s))
    done_ms=""
    while alive "$dir"; do
      if [ "$(completed "$dir")" -ge "$n" ]; then done_ms="$(now_ms)"; break; fi
      [ "$(date +%s)" -lt "$deadline" ] || { echo "   timed out with $(completed "$dir") of $n completed"; break; }
      sleep 0.25
    done
  else
    echo "   plovet never listed the applications"
    done_ms=""
  fi
  if [ -n "$done_ms" ]; then
    seconds="$(awk -v a="$first_ms" -v b="$done_ms" 'BEGIN { printf "%.2f", (b - a) / 1000 }')"
    cpu="$(cpu_seconds "$plovet_pid")"
    echo "   every row completed ${seconds}s after the first listing; plovet CPU ${cpu}s"
    # Unchanged pulls: from the arrival of one listing to the arrival of the listing $pulls later.
    curl -sS --max-time 30 --unix-socket "$dir/orvane.sock" -X DELETE http://localhost/_sim/requests >/dev/null
    pull_cpu="-"; pull_log="-"
    if wait_listings "$dir" 1 120 >/dev/null; then
      c0="$(cpu_seconds "$plovet_pid")"; s0="$(stat -c %s "$dir/plovet.log")"
      if wait_listings "$dir" $((pulls + 1)) $((60 + pulls * 60)) >/dev/null; then
        c1="$(cpu_seconds "$plovet_pid")"; s1="$(stat -c %s "$dir/plovet.log")"
        pull_cpu="$(awk -v a="$c0" -v b="$c1" -v k="$pulls" 'BEGIN { printf "%.0f", (b - a) * 1000 / k }')"
        pull_log="$(((s1 - s0) / pulls))"
      fi
    fi
    per_app="-"
    [ "$pull_cpu" != "-" ] && per_app="$(awk -v ms="$pull_cpu" -v n="$n" 'BEGIN { printf "%.0f", ms * 1000 / n }')"
    peak="$(mib "$(status_kib "$plovet_pid" VmHWM)")"
    db_mib="$(mib $(( $(cat "$dir"/plovet.db* | wc -c) / 1024 )))"
    longest="$(longest_line <"$dir/plovet.log")"
    stop_process "$plovet_pid"; plovet_pid=""
    echo "   floor: the same first synchronisation by bench-floor"
    floor="$("$floor_bin" run "$dir/orvane.sock" "$dir/floor.db" || true)"
    floor_s="$(sed -n 's/.*wall_s=\([0-9.]*\).*/\1/p' <<<"$floor")"
    floor_cpu="$(sed -n 's/.*cpu_s=\([0-9.]*\).*/\1/p' <<<"$floor")"
    sim_cpu="$(cpu_seconds "$sim_pid")"
    sim_peak="$(mib "$(status_kib "$sim_pid" VmHWM)")"
    if [ -n "$floor_s" ]; then
      ratio="$(awk -v a="$seconds" -v b="$floor_s" 'BEGIN { printf "%.1f", a / b }')"
      cpu_ratio="$(awk -v a="$cpu" -v b="$floor_cpu" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }')"
    else
      echo "   the floor failed: $floor"; floor_s="failed"; floor_cpu="-"; ratio="-"; cpu_ratio="-"
    fi
    row="| $n | $seconds | $floor_s | $ratio | $cpu | $floor_cpu | $cpu_ratio | $peak | $pull_cpu | $per_app | $db_mib | $pull_log | $longest | $sim_cpu | $sim_peak |"
    measure_plans "$dir" "$n"
    plan_rows+=("$plan_row")
  fi
  cleanup
  rows+=("$row")
done

echo
echo "load after: $(uptime)"
echo
echo "| N | time s | floor s | time/floor | CPU s | floor CPU s | CPU/floor | peak RSS MiB | unchanged pull CPU ms | per app us | DB MiB | log B/pull | longest log line B | sim CPU s | sim peak RSS MiB |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "idle resident memory, registered, no applications: $idle_rss MiB"
echo
echo "One plan beside one requested pull, on the settled database (plovet started again without timed pulls;"
echo "plan: mean of $plans; ms of wall time as the client saw it, as the service recorded the step, and of plovet's CPU):"
echo
echo "(then every application's sequence number raised: one plan with all of them to update)"
echo
echo "| N | plan ms | plan step ms | plan CPU ms | pull ms | pull step ms | pull CPU ms | plan add/update/revoke/unchanged | all-changed plan ms | its CPU ms | its add/update/revoke/unchanged |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${plan_rows[@]}"
