#!/usr/bin/env bash
# Sets everything up, builds plovet and the agent core stand-in, and runs plovet's main job against the
# stand-in for a person to watch: five policies arrive from the policy manager and are deployed, refused,
# reported, installed first or given their credential; then one is withdrawn and revoked.
# Exits 0 only when every application reached the expected state.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh" demo

build="$root/build/release"
echo "== building plovet, plovetctl and orvane-sim in $build (first time takes a few minutes)"
cmake -S "$root" -B "$build" -G Ninja -DPLOVET_SANITIZE="" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPLOVET_BUILD_TESTS=OFF >/dev/null
if ! cmake --build "$build" -j "$(nproc)" --target plovet plovetctl orvane-sim >"$root/build/demo-build.log" 2>&1; then
  tail -n 40 "$root/build/demo-build.log"
  echo "build failed (full output in build/demo-build.log)"
  exit 1
fi
bin="$build/src/app/plovet"
ctlbin="$build/src/ctl/plovetctl"
simbin="$build/sim/orvane-sim"

work="$root/demo-run"
rm -rf "$work" && mkdir -p "$work"
sock="$work/orvane.sock"
db="$work/plovet.db"
scenario="$root/sim/scenarios/demo.json"
# A fixed port, so that plovetctl can ask the service's health route: the first of a few that nothing
# answers on (the port a service chose at start, with port 0, is not in its configuration).
port=""
for p in 18480 18481 18482 18483 18484 28480 28481 38480; do
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then port="$p"; break; fi
done
port="${port:-0}"

cat >"$work/plovet.yaml" <<YAML
unitName: plovet
address: 127.0.0.1
port: $port
baseUrl: /api/plovet/v1
databaseFile: $db
orvaneSocket: $sock
log:
  type: file
  level: debug
  format: json
pullInterval: 2s
pushInterval: 2s
reportInterval: 3s
delayToRevoke: 2s
unitRequestTimeout: 5s
polmClient:
  maxRetryCount: 1
  backoffInterval: 200ms
unitClient:
  maxRetryCount: 1
  backoffInterval: 200ms
policyMapping:
  policy.demo.backup:
    - uri: /api/backup/v1
  policy.demo.firewall:
    - uri: /api/firewall/v1
  policy.demo.inventory:
    - uri: /api/inventory/v1
  policy.demo.antimalware:
    - uri: /api/antimalware/v1
  policy.demo.vpn:
    - uri: /api/vpn/v1
reportPolicies: [policy.demo.inventory]
YAML

sim_pid=""
plovet_pid=""
stop_process() {  # stop_process PID NAME: SIGINT, then wait up to 10 s
  local pid="$1" name="$2"
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
  kill -INT "$pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "   $name did not stop after SIGINT; killing it"
    kill -KILL "$pid" 2>/dev/null || true
  fi
  local rc=0
  wait "$pid" 2>/dev/null || rc=$?
  echo "   $name stopped (exit status $rc)"
}
cleanup() {
  stop_process "$plovet_pid" plovet
  plovet_pid=""
  stop_process "$sim_pid" orvane-sim
  sim_pid=""
}
trap cleanup EXIT
trap 'echo; echo "== interrupted; stopping"; cleanup; trap - EXIT; exit 130' INT TERM

sim() {  # sim METHOD PATH [BODY]: a control request to the stand-in
  if [ $# -ge 3 ]; then
    curl -sS --unix-socket "$sock" -X "$1" -H 'Content-Type: application/json' --data "$3" "http://localhost$2"
  else
    curl -sS --unix-socket "$sock" -X "$1" "http://localhost$2"
  fi
}

# The applications as the service stores them: policy type and status name.
status_names="CASE a.status WHEN 0 THEN 'to_add' WHEN 1 THEN 'to_update' WHEN 2 THEN 'to_delete'
  WHEN 3 THEN 'adding' WHEN 4 THEN 'updating' WHEN 5 THEN 'removing' WHEN 6 THEN 'deployed'
  WHEN 7 THEN 'error' WHEN 8 THEN 'completed' WHEN 9 THEN 'to_add_after_installation'
  WHEN 10 THEN 'to_update_after_installation' WHEN 11 THEN 'to_remove_without_revokation'
  WHEN 12 THEN 'completed_with_error' ELSE a.status END"
apps_query="SELECT json_extract(a.json, '\$.policy.type') AS policy_type, $status_names AS status
  FROM applications a ORDER BY 1;"
applications() {  # policy_type|status lines; nothing while the database is not there yet
  [ -f "$db" ] || return 0
  sqlite3 -cmd ".timeout 2000" -separator '|' "$db" "$apps_query" 2>/dev/null || true
}
print_table() {  # print_table LINES
  printf '     %-26s %s\n' "POLICY TYPE" "STATUS"
  if [ -z "$1" ]; then
    printf '     %s\n' "(no applications stored yet)"
  else
    while IFS='|' read -r type status; do printf '     %-26s %s\n' "$type" "$status"; done <<<"$1"
  fi
}

started=$(date +%s)
elapsed() { echo $(($(date +%s) - started)); }

# watch_until SECONDS CHECK: prints the table whenever it changes (a short line otherwise) until
# CHECK (a function given the table's policy_type|status lines) succeeds or the time runs out.
watch_until() {
  local check="$2" deadline=$(($(date +%s) + $1)) last="__none__" now
  while :; do
    now="$(applications)"
    if [ "$now" != "$last" ]; then
      echo "   [+$(elapsed)s] applications in the database:"
      print_table "$now"
      last="$now"
    else
      if [ -z "$now" ]; then
        echo "   [+$(elapsed)s] (no applications yet: plovet waits for its next registration poll)"
      else
        echo "   [+$(elapsed)s] (no change)"
      fi
    fi
    "$check" "$now" && return 0
    [ "$(date +%s)" -ge "$deadline" ] && return 1
    if ! kill -0 "$plovet_pid" 2>/dev/null; then
      echo "   plovet exited unexpectedly; last lines of its output:"
      tail -n 20 "$work/plovet.out" || true
      return 1
    fi
    sleep 2
  done
}

echo
echo "== starting orvane-sim, the stand-in for the agent core and the services behind it"
echo "   scenario: sim/scenarios/demo.json; socket: $sock"
"$simbin" --socket "$sock" --scenario "$scenario" --log "$work/sim-requests.log" >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.1; done
[ -S "$sock" ] || { echo "orvane-sim did not open its socket"; cat "$work/sim.out"; exit 1; }

echo "== starting: plovet run -config demo-run/plovet.yaml (log: demo-run/plovet.log)"
echo "   POLM holds five applications for this machine, each mapped to a component unit:"
echo "     policy.demo.backup       -> /api/backup/v1       the unit accepts it"
echo "     policy.demo.firewall     -> /api/firewall/v1     the unit refuses it (400 INVALID_RULE)"
echo "     policy.demo.inventory    -> /api/inventory/v1    a report policy: POLM is told its outcome"
echo "     policy.demo.antimalware  -> /api/antimalware/v1  needs feature antimalware-engine installed first"
echo "     policy.demo.vpn          -> /api/vpn/v1          needs credential cred-vpn copied to the local store"
echo "   plovet waits until the agent is registered (it polls every 10 s), then pulls every 2 s,"
echo "   deploys every 2 s and reports every 3 s. A deployed application becomes 'completed' once"
echo "   the report step has handled it; the refused one is retried with a growing backoff."
AGENT_UNIT_LOG_DIR="$work" "$bin" run -config "$work/plovet.yaml" >"$work/plovet.out" 2>&1 &
plovet_pid=$!

# The refused application never settles: each pull sees that its last deployment failed and marks it
# for another try, which waits for a growing backoff; it cycles to_update -> error -> completed_with_error.
refused_states='^(to_update|error|completed_with_error)$'
status_of() { grep "^$2|" <<<"$1" | cut -d'|' -f2; }
polm_got() {  # polm_got POLICY_ID STATE: POLM received a status report with that state
  sim GET /_sim/services/polm | jq -e --arg p "$1" --arg s "$2" \
    'any(.agentStatuses[]?; .policy_id == $p and .deployment.state == $s)' >/dev/null 2>&1
}
first_settled() {
  local t
  for t in backup inventory antimalware vpn; do [ "$(status_of "$1" "policy.demo.$t")" = completed ] || return 1; done
  [[ "$(status_of "$1" policy.demo.firewall)" =~ $refused_states ]] || return 1
  polm_got pol-inventory deployed && polm_got pol-firewall error || return 1
  # Wait for one retry of the refused deployment, to show it.
  sim GET /_sim/services/componentUnits \
    | jq -e '[."/api/firewall/v1".received[] | select(.action == "deployment")] | length >= 2' >/dev/null 2>&1
}
echo
echo "== watching the applications (up to 75 s: until every one has settled, POLM has both reports"
echo "   and the refused one has been retried once)"
first_ok=0
watch_until 75 first_settled && first_ok=1

echo
echo "== plovetctl status -config demo-run/plovet.yaml (the operator's read-only view, while plovet runs)"
"$ctlbin" status -config "$work/plovet.yaml" 2>&1 | sed 's/^/   /' || echo "   plovetctl failed"
# Why the firewall is not applied, from the service's retry state: the unit's refusal and the next attempt.
refusal_ok=1
if [ "$first_ok" = 1 ] && [ "$port" != 0 ]; then
  refusal="$("$ctlbin" status --json -config "$work/plovet.yaml" 2>/dev/null | jq -r '.applications[]
    | select(.policyType == "policy.demo.firewall") | .retry // empty
    | "\(.lastFailure.httpStatus) \(.lastFailure.code): \(.lastFailure.message) at \(.lastFailure.at),"
      + " \(.attempts) attempts, next attempt \(.nextAttempt // "none (gave up)")"' 2>/dev/null)"
  echo "   why the firewall is not applied (NOT APPLIED above; retry in plovetctl status --json):"
  echo "     ${refusal:-nothing: the service did not tell}"
  [[ "$refusal" == "400 INVALID_RULE: port 99999 is out of range at "* ]] || refusal_ok=0
fi

echo
echo "== what the stand-in received"
units="$(sim GET /_sim/services/componentUnits)"
echo "$units" >"$work/componentUnits.json"
echo "   deployment requests per component unit (state asked for, in order; the firewall unit refuses"
echo "   every one, and plovet retries it after 2 s, 4 s, 8 s, ...):"
jq -r 'to_entries[] | "     \(.key): \([.value.received[] | select(.action == "deployment") | .body.state] | join(", "))"' \
  <<<"$units" || echo "$units"

polm="$(sim GET /_sim/services/polm)"
echo "   status reports POLM received (only report policies and failed deployments are reported):"
jq -r '[(.agentStatuses // [])[] | "\(.policy_id) on \(.context_id): \(.deployment.state)"
    + (.deployment.errors[0]? // null | if . == null then "" else " \(.code), unit said "
       + ((.debug.msg // "") | (capture("Response: (?<r>.*)\\. uri") | .r) // "?") end)]
  | group_by(.)[] | "     \(length) x \(.[0])"' <<<"$polm" || echo "$polm"

uc="$(sim GET /_sim/services/update_controller)"
echo "   feature install requests to the update controller, and what it now has installed:"
jq -r '"     installed: \((.installed // []) | join(", "))"' <<<"$uc" || echo "$uc"
sim GET /_sim/requests | jq -r '.[] | select(.path | startswith("/api/update-controller/"))
  | "     \(.method) \(.path) \(.body)"' || true

cs="$(sim GET /_sim/services/credentials_store)"
echo "   credentials (secrets not shown): the external store holds the original, the local store the copy"
echo "   that plovet cached for the policy that depends on it (named <credential>@<policy id>):"
jq -r '["external", "local"][] as $i | (.[$i] // {}) as $s
  | ($s | if type == "object" then keys else [.[]?.id] end) as $ids
  | "     \($i): \(if ($ids | length) == 0 then "(none)" else ($ids | join(", ")) end)"' <<<"$cs" || echo "$cs"

backup_revoked() {
  [ -z "$(status_of "$1" policy.demo.backup)" ] || return 1
  sim GET /_sim/services/componentUnits \
    | jq -e 'any(."/api/backup/v1".received[]; .body.state == "removing")' >/dev/null 2>&1
}
second_ok=0
sync_ok=1
plan_ok=1
history_ok=1
if [ "$first_ok" = 1 ]; then
  echo
  echo "== POLM withdraws the backup application (the stand-in's data changes at run time)"
  patch="$(jq -c '{services: {polm: {applications: [.services.polm.applications[] | select(.policy.id != "pol-backup")],
    policies: [.services.polm.policies[] | select(.id != "pol-backup")]}}}' "$scenario")"
  sim POST /_sim/scenario "$patch" >/dev/null
  echo
  echo "== plovetctl plan -config demo-run/plovet.yaml (what the next pull would change, changing nothing;"
  echo "   exit status 0 nothing pending, 2 changes pending, 1 not done)"
  plan_status=0
  "$ctlbin" plan -config "$work/plovet.yaml" >"$work/plan.out" 2>&1 || plan_status=$?
  sed 's/^/   /' "$work/plan.out"
  echo "   exit status: $plan_status"
  # The timed pull comes every 2 s: rarely it runs between the withdrawal and the plan.
  [ "$plan_status" = 0 ] && echo "   (a timed pull came first: the revocation is under way already)"
  [ "$plan_status" = 1 ] && plan_ok=0
  echo
  echo "   the next pull no longer finds it: plovet marks it for revoke, asks /api/backup/v1 to revoke it,"
  echo "   and removes its row"
  echo
  echo "== watching the applications (up to 30 s)"
  watch_until 30 backup_revoked && second_ok=1
  echo
  echo "   requests /api/backup/v1 received (state asked for, and the policy):"
  sim GET /_sim/services/componentUnits | jq -r '."/api/backup/v1".received[] | select(.action == "deployment")
    | "     \(.body.state): \(.body.subject.id) (\(.body.subject.type)) on \(.body.contextIds | join(","))"'

  echo
  echo "== plovetctl sync --wait -config demo-run/plovet.yaml (synchronise now: a pull, a push and a report,"
  echo "   then what changed; exit status 0 nothing changed, 2 changes, 4 failures, 6 both, 1 not done;"
  echo "   the firewall, still refused, makes it 4)"
  sync_status=0
  "$ctlbin" sync --wait --timeout 60s -config "$work/plovet.yaml" >"$work/sync.out" 2>&1 || sync_status=$?
  sed 's/^/   /' "$work/sync.out"
  echo "   exit status: $sync_status"
  [ "$sync_status" = 1 ] && sync_ok=0

  echo
  echo "== plovetctl history --limit 12 -config demo-run/plovet.yaml (what plovet did, newest last; the whole"
  echo "   local history: plovetctl history --limit 0, kept in demo-run/plovet-history.db)"
  "$ctlbin" history --limit 12 -config "$work/plovet.yaml" 2>&1 | sed 's/^/   /' || echo "   plovetctl history failed"
  # The history must tell of the firewall's refusal and of the backup's revocation.
  "$ctlbin" history --json --limit 0 -config "$work/plovet.yaml" 2>/dev/null | jq -e '
    any(.events[]; .event == "deploy_refused" and .policyId == "pol-firewall" and .httpStatus == 400)
    and any(.events[]; .event == "revoked" and .policyId == "pol-backup")' >/dev/null 2>&1 || history_ok=0

  if [ "$port" != 0 ]; then
    echo
    echo "== the first lines of GET /api/plovet/v1/metrics (HELP, TYPE, histogram buckets and zeros left out)"
    if curl -sS -o "$work/metrics.prom" "http://127.0.0.1:$port/api/plovet/v1/metrics"; then
      grep -v -e '^# ' -e '_bucket{' "$work/metrics.prom" | awk '$NF != 0' | head -n 45 | sed 's/^/   /'
      echo "   (the whole page: demo-run/metrics.prom, $(wc -l <"$work/metrics.prom") lines)"
    else
      echo "   the metrics route did not answer"
    fi
  fi
fi

echo
echo "== stopping (SIGINT to plovet, then to orvane-sim)"
cleanup
trap - EXIT

echo
if [ "$first_ok" = 1 ] && [ "$second_ok" = 1 ] && [ "$sync_ok" = 1 ] && [ "$plan_ok" = 1 ] && [ "$refusal_ok" = 1 ] \
    && [ "$history_ok" = 1 ]; then
  echo "VERDICT: OK - every application reached the expected state, and the withdrawn one was revoked and removed."
  echo "   logs: demo-run/plovet.log (plovet), demo-run/sim-requests.log (every request the stand-in received)"
  exit 0
fi
[ "$first_ok" = 1 ] || echo "VERDICT: FAILED - the applications did not reach the expected states in time."
[ "$first_ok" = 1 ] && [ "$second_ok" = 0 ] && echo "VERDICT: FAILED - the withdrawn application was not revoked and removed in time."
[ "$sync_ok" = 1 ] || echo "VERDICT: FAILED - plovetctl sync --wait did not complete (exit status 1)."
[ "$refusal_ok" = 1 ] || echo "VERDICT: FAILED - plovetctl status did not show the firewall's refusal and next attempt."
[ "$plan_ok" = 1 ] || echo "VERDICT: FAILED - plovetctl plan made no plan (exit status 1)."
[ "$history_ok" = 1 ] || echo "VERDICT: FAILED - plovetctl history did not show the firewall's refusal and the backup's revocation."

echo "   expected: backup, inventory, antimalware and vpn completed; firewall refused and retried"
echo "   (to_update/error/completed_with_error); POLM told of inventory's and firewall's outcome."
echo "   see demo-run/plovet.log and demo-run/sim-requests.log"
exit 1
