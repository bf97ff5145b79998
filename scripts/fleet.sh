#!/usr/bin/env bash
# fleet.sh [--agents K] [--event restart|outage|change] [--splay D] [--jitter] [--retry-after] [--capacity R]
#
# The fleet simulator (a tool like bench.sh, never part of the test command). Builds plovet and the
# fleet stand-in orvane-fleet (optimised, in build/fleet), starts one orvane-fleet serving K agent
# cores (each its own socket, identity and applications) in front of ONE policy manager, and K
# plovet services against them (each its own configuration, database, log and port, in
# build/fleet/run/<run>/agent-<i>/). It lets them settle, measures the steady traffic for two pull
# periods, then makes the event:
#   restart  every service is stopped with SIGINT and all are started again at the same moment;
#   outage   the policy manager answers every request 503 for 60 s (PLOVET_FLEET_OUTAGE_MODE=drop
#            drops the connections instead);
#   change   every application and policy changes at once (a fleet-wide policy change): every agent
#            pulls it, deploys it and reports the report policy's new state.
# It records the policy manager's counts until every agent was answered a listing again after
# the event (its applications are completed again; checked in every database at the end), prints
# one table row per run and writes a PNG plot of the requests per second of every run it made,
# side by side (build/fleet/run/fleet.png, python3-matplotlib, installed when missing).
#
# Settings of the agents: --splay D sets pullSplay (a duration such as 30s), --jitter sets
# retryJitter, --retry-after sets honorRetryAfter. --capacity R limits the policy manager to R
# requests per second (beyond it 503 with Retry-After: PLOVET_FLEET_RETRY_AFTER, default 5).
# Without --event it makes the five comparison runs: restart without settings, restart with
# pullSplay = pullInterval, an outage against a policy manager of capacity R (default 25)
# without and with retryJitter and honorRetryAfter, and a change with pullSplay = pullInterval.
#
# Intervals of the agents are the installed ones divided by ten so that a run takes minutes:
# PLOVET_FLEET_PULL (default 30s), PLOVET_FLEET_PUSH (3s), PLOVET_FLEET_REPORT (6s). The agents
# retry 503 (polmClient.retryableCodes [409, 503, 522]), as a policy manager behind a gateway
# answers its overload with 503. Each agent has three applications of types policy.fleet.1 to 3;
# policy.fleet.1 is a report policy (its deployments are reported, as policy.inventory's are in the
# installed configuration). PLOVET_FLEET_TIMEOUT: seconds allowed to converge (default 600).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

agents=200 event="" splay="" jitter=false retry_after=false capacity=""
usage() { sed -n '2,3p' "$0" | sed 's/^# //' >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --agents) agents="${2:-}"; shift 2 ;;
    --event) event="${2:-}"; shift 2 ;;
    --splay) splay="${2:-}"; shift 2 ;;
    --capacity) capacity="${2:-}"; shift 2 ;;
    --jitter) jitter=true; shift ;;
    --retry-after) retry_after=true; shift ;;
    -h|--help) usage ;;
    *) echo "fleet.sh: unknown argument $1" >&2; usage ;;
  esac
done
[[ "$agents" =~ ^[0-9]+$ ]] && [ "$agents" -gt 0 ] || { echo "fleet.sh: --agents needs a positive count" >&2; exit 2; }
case "$event" in ""|restart|outage|change) ;; *) echo "fleet.sh: --event is restart, outage or change" >&2; exit 2 ;; esac
[ -z "$capacity" ] || [[ "$capacity" =~ ^[0-9]+$ ]] || { echo "fleet.sh: --capacity needs a count" >&2; exit 2; }

pull="${PLOVET_FLEET_PULL:-30s}" push="${PLOVET_FLEET_PUSH:-3s}" report="${PLOVET_FLEET_REPORT:-6s}"
pull_s="${pull%s}"
[[ "$pull_s" =~ ^[0-9]+$ ]] || { echo "fleet.sh: PLOVET_FLEET_PULL must be whole seconds such as 30s" >&2; exit 2; }
retry_after_text="${PLOVET_FLEET_RETRY_AFTER:-5}"
outage_mode="${PLOVET_FLEET_OUTAGE_MODE:-503}"
converge_timeout="${PLOVET_FLEET_TIMEOUT:-600}"

if ! /usr/bin/python3 -c "import matplotlib" 2>/dev/null; then
  sudo_cmd=""; [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  echo "== installing python3-matplotlib"
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends python3-matplotlib >/dev/null
fi

build="$root/build/fleet"
mkdir -p "$build"
echo "== building plovet and orvane-fleet (RelWithDebInfo) in build/fleet"
cmake -S "$root" -B "$build" -G Ninja -DPLOVET_SANITIZE="" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if ! cmake --build "$build" -j4 --target plovet orvane-fleet >"$build/build.log" 2>&1; then
  tail -n 40 "$build/build.log"; echo "build failed (full output in build/fleet/build.log)"; exit 1
fi
plovet_bin="$build/src/app/plovet"
fleet_bin="$build/sim/fleet/orvane-fleet"
work="$build/run"
rm -rf "$work" && mkdir -p "$work"
echo "   machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo); load before: $(uptime | sed 's/.*load/load/')"

clk_tck="$(getconf CLK_TCK)"
now_ms() { date +%s%3N; }
fleet_pid="" pids=()
control() { curl -sS --max-time 30 --unix-socket "$dir/control.sock" "$@"; }
stop_agents() {  # SIGINT to every service at once, then wait (SIGKILL after 20 s)
  local pid
  for pid in "${pids[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
  for _ in $(seq 200); do
    local alive=0
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && { alive=1; break; }; done
    [ "$alive" -eq 0 ] && break
    sleep 0.1
  done
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  pids=()
}
cleanup() {
  stop_agents
  if [ -n "$fleet_pid" ]; then kill -INT "$fleet_pid" 2>/dev/null || true; wait "$fleet_pid" 2>/dev/null || true; fi
  fleet_pid=""
}
trap cleanup EXIT
trap 'echo; echo "== interrupted"; cleanup; trap - EXIT; exit 130' INT TERM

write_configs() {  # write_configs SPLAY JITTER RETRY_AFTER
  local i d
  for ((i = 0; i < agents; i++)); do
    d="$dir/agent-$i"
    cat >"$d/plovet.yaml" <<YAML
unitName: plovet
address: 127.0.0.1
port: 0
baseUrl: /api/plovet/v1
databaseFile: $d/plovet.db
orvaneSocket: $d/orvane.sock
log:
  type: file
  level: info
  format: json
  maxSize: 100
pullInterval: $pull
pushInterval: $push
reportInterval: $report
syncBackoffIntervals: [5s, 15s, 30s, 1m]
polmClient:
  maxRetryCount: 5
  backoffInterval: 1s
  retryableCodes: [409, 503, 522]
policyMapping:
  policy.fleet.*:
    - uri: /api/fleet/v1
reportPolicies: [policy.fleet.1]
YAML
    if [ -n "$1" ]; then echo "pullSplay: $1" >>"$d/plovet.yaml"; fi
    if [ "$2" = true ]; then echo "retryJitter: true" >>"$d/plovet.yaml"; fi
    if [ "$3" = true ]; then echo "honorRetryAfter: true" >>"$d/plovet.yaml"; fi
  done
}
start_agents() {
  local i
  for ((i = 0; i < agents; i++)); do
    AGENT_UNIT_LOG_DIR="$dir/agent-$i" "$plovet_bin" run -config "$dir/agent-$i/plovet.yaml" \
      >"$dir/agent-$i/plovet.out" 2>&1 &
    pids+=($!)
  done
}
cpu_total() {  # user + system seconds of every running service
  local pid sum=0 t
  for pid in "${pids[@]}"; do
    t="$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$pid/stat" 2>/dev/null || echo 0)"
    sum=$((sum + t))
  done
  awk -v s="$sum" -v t="$clk_tck" 'BEGIN { printf "%.3f", s / t }'
}
rss_mean_mib() {
  local pid sum=0 n=0 k
  for pid in "${pids[@]}"; do
    k="$(awk '$1 == "VmRSS:" { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)"
    sum=$((sum + k)); n=$((n + 1))
  done
  awk -v s="$sum" -v n="$n" 'BEGIN { printf "%.1f", n ? s / n / 1024 : 0 }'
}
completed_agents() {  # agents whose every application is completed (status 8)
  local i n=0 c
  for ((i = 0; i < agents; i++)); do
    c="$(sqlite3 -readonly -cmd ".timeout 2000" "$dir/agent-$i/plovet.db" \
      "select count(*) = 3 and sum(status = 8) = 3 from applications" 2>/dev/null || echo 0)"
    [ "$c" = 1 ] && n=$((n + 1))
  done
  echo "$n"
}
converged_count() { control http://localhost/counts | jq -r '.converged'; }
wait_converged() {  # wait_converged SECONDS: until every agent was answered a listing after the event
  local deadline=$(($(date +%s) + $1))
  while [ "$(control http://localhost/counts | jq -r '.convergedMs')" = null ]; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 1
  done
}

run_dirs=()
run_one() {  # run_one LABEL EVENT SPLAY JITTER RETRY_AFTER CAPACITY
  local label="$1" ev="$2" sp="$3" ji="$4" ra="$5" cap="${6:-0}"
  dir="$work/$(( ${#run_dirs[@]} + 1 ))-$ev"
  mkdir -p "$dir"
  echo "== run: $label"
  "$fleet_bin" --dir "$dir" --agents "$agents" --capacity "$cap" --retry-after "$retry_after_text" \
    >"$dir/fleet.out" 2>&1 &
  fleet_pid=$!
  for _ in $(seq 300); do [ -S "$dir/control.sock" ] && break; sleep 0.1; done
  [ -S "$dir/control.sock" ] || { echo "orvane-fleet did not start"; cat "$dir/fleet.out"; return 1; }
  write_configs "$sp" "$ji" "$ra"
  control -X POST http://localhost/event
  start_agents
  echo "   started $agents services; settling"
  wait_converged "$converge_timeout" || { echo "   the fleet never settled: $(converged_count) of $agents listed"; }
  sleep $((pull_s / 2))
  echo "   $(completed_agents) of $agents agents have every application completed; steady for $((2 * pull_s)) s"
  local steady_from steady_to event_from event_to cpu0 cpu1 end rss completed
  steady_from="$(now_ms)"
  sleep $((2 * pull_s))
  steady_to="$(now_ms)"
  event_from="$(now_ms)"
  if [ "$ev" = restart ]; then
    stop_agents
    control -X POST http://localhost/event
    event_to="$(now_ms)"
    start_agents
    cpu0=0
    echo "   restarted every service ($(( (event_to - event_from) )) ms to stop them all)"
  elif [ "$ev" = change ]; then
    cpu0="$(cpu_total)"
    control -X POST http://localhost/change
    event_to="$event_from"
    echo "   every application changed"
  else
    cpu0="$(cpu_total)"
    control -X POST -d "{\"seconds\": 60, \"mode\": \"$outage_mode\"}" http://localhost/outage
    event_to=$((event_from + 60000))
    echo "   policy manager outage of 60 s ($outage_mode)"
    sleep 60
  fi
  if wait_converged "$converge_timeout"; then echo "   every agent listed again"; else echo "   not converged: $(converged_count) of $agents"; fi
  sleep $((pull_s / 2))
  end="$(now_ms)"
  cpu1="$(cpu_total)"
  rss="$(rss_mean_mib)"
  completed="$(completed_agents)/$agents"
  control http://localhost/counts >"$dir/counts.json"
  cat >"$dir/run.json" <<JSON
{"label": "$label", "steadyFromMs": $steady_from, "steadyToMs": $steady_to, "eventFromMs": $event_from,
 "eventToMs": $event_to, "endMs": $end,
 "cpuPerAgentS": $(awk -v a="$cpu0" -v b="$cpu1" -v n="$agents" 'BEGIN { printf "%.3f", (b - a) / n }'),
 "rssPerAgentMiB": $rss, "completed": "$completed"}
JSON
  echo "   load: $(uptime | sed 's/.*load/load/')"
  cleanup
  run_dirs+=("$dir")
}

if [ -n "$event" ]; then
  label="$event"
  [ -n "$capacity" ] && [ "$capacity" != 0 ] && label+=", capacity $capacity/s"
  [ -n "$splay" ] && label+=", pullSplay $splay"
  [ "$jitter" = true ] && label+=", retryJitter"
  [ "$retry_after" = true ] && label+=", honorRetryAfter"
  [ "$label" = "$event" ] && label+=" without settings"
  run_one "$label" "$event" "$splay" "$jitter" "$retry_after" "${capacity:-0}"
else
  cap="${capacity:-25}"
  run_one "restart without settings" restart "" false false 0
  run_one "restart, pullSplay $pull" restart "$pull" false false 0
  run_one "outage, capacity $cap/s, without settings" outage "" false false "$cap"
  run_one "outage, capacity $cap/s, retryJitter + honorRetryAfter" outage "" true true "$cap"
  run_one "change, pullSplay $pull" change "$pull" false false 0
fi

echo
echo "agents' intervals: pull $pull, push $push, report $report; load after: $(uptime | sed 's/.*load/load/')"
echo
/usr/bin/python3 "$root/scripts/fleet_report.py" "$work/fleet.png" "${run_dirs[@]}"
