#!/usr/bin/env bash
# system_test.sh [RELEASE]: the Debian package under a real systemd, on each Debian release it is
# made for. Builds the package once, then for each release (PLOVET_SYSTEM_RELEASES, default
# "bookworm trixie": Debian 12 with systemd 252 and Debian 13 with systemd 257) boots a minimal root
# of that release (built once with debootstrap and cached in build/system) with systemd as PID 1 in
# a container, installs the package there with the agent core stand-in (orvane-sim, as
# orvane.service on the configured socket) and the schedule tool stand-in (at the configured
# kalvetPath), and checks what an administrator relies on: start and readiness, the applications'
# statuses, a scheduled policy fired through `plovet onTime`, a graceful stop, the watchdog (a
# stopped process is restarted, a slow policy manager is not), upgrade, purge, the sandbox's exposure
# and the journal. With RELEASE it runs that release alone, with the packages named by
# PLOVET_SYSTEM_DEB and PLOVET_SYSTEM_NEXT_DEB when they are set (as the run over every release does).
#
# Needs root, debootstrap and systemd-nspawn (scripts/setup.sh), and the network to the Debian mirror
# the first time. PLOVET_SYSTEM_TEST=0 turns it off: it then prints that it did not run and exits 0.
# A container that cannot be built or booted is a failure, never a skip. Prints one PASS or FAIL line.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
here="$root/tests/system"
work="${PLOVET_SYSTEM_DIR:-$root/build/system}"
release="${1:-}"
started=$SECONDS

if [ "${PLOVET_SYSTEM_TEST:-1}" = "0" ]; then
  echo "system test: NOT RUN (PLOVET_SYSTEM_TEST=0)"
  exit 0
fi

nspawn_pid=""
init_pid=""
cgroups=()
fail() {
  echo "system test${release:+ ($release)}: FAIL: $*" >&2
  if [ -n "$init_pid" ]; then
    echo "--- journal of plovet (last 40 lines)" >&2
    inside journalctl -u plovet --no-pager -n 40 >&2 2>/dev/null || true
    echo "--- plovet.log (last 20 lines)" >&2
    tail -n 20 "$rootfs/var/log/plovet/plovet.log" >&2 2>/dev/null || true
  fi
  exit 1
}
step() { echo "== system test${release:+ ($release)} [$((SECONDS - started))s]: $*"; }

[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, systemd-nspawn)"
for tool in debootstrap systemd-nspawn nsenter jq; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done
mkdir -p "$work"

# --- What a killed run leaves --------------------------------------------------------------------
# A run ended by SIGKILL runs no trap: its container may still be up, its cgroups stay behind. Each
# run first ends the containers of runs whose shell is gone and removes their cgroups (those of a
# live run, of another checkout too, are left alone), then removes what it made itself on every
# exit (the EXIT trap; INT, TERM and HUP end the shell through it).
cgroup_hierarchies() {
  local dir
  for dir in /sys/fs/cgroup/systemd /sys/fs/cgroup/unified /sys/fs/cgroup; do
    [ -f "$dir/cgroup.procs" ] || continue
    if [ "$dir" = /sys/fs/cgroup ] && [ ! -f /sys/fs/cgroup/cgroup.controllers ]; then continue; fi
    echo "$dir"
  done
}
# Kills every process in a cgroup tree and removes it, deepest first (a container leaves cgroups of
# its own below the one it was started from; rmdir removes only empty ones).
remove_cgroup_tree() {
  local top="$1" pid pids _
  [ -d "$top" ] || return 0
  # A cgroup whose last process is still exiting cannot be removed yet: tried again for up to 10 s.
  for _ in $(seq 100); do
    pids="$(find "$top" -name cgroup.procs -exec cat {} + 2>/dev/null | grep -vx "$$" || true)"
    for pid in $pids; do kill -KILL "$pid" 2>/dev/null || true; done
    find "$top" -depth -type d -exec rmdir {} + 2>/dev/null || true
    [ -d "$top" ] || return 0
    sleep 0.1
  done
  echo "   could not remove the cgroup $top" >&2
}
sweep_leftovers() {
  local hierarchy dir owner
  for hierarchy in $(cgroup_hierarchies); do
    for dir in "$hierarchy"/plovet-system-test-*; do
      [ -d "$dir" ] || continue
      owner="${dir##*-}"
      if [ -n "$owner" ] && kill -0 "$owner" 2>/dev/null; then continue; fi
      echo "   removing what a killed run left: $dir" >&2
      remove_cgroup_tree "$dir"
    done
  done
}
sweep_leftovers
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# --- The packages and the stand-ins -------------------------------------------------------------
case "$release" in
  "" | bookworm | trixie) ;;
  *) fail "unknown release '$release' (bookworm or trixie)" ;;
esac
release_name() { case "$1" in bookworm) echo "Debian 12" ;; trixie) echo "Debian 13" ;; esac; }
build_number="$(sed -n 's/^set(PLOVET_BUILD_NUMBER "\([^"]*\)".*/\1/p' "$root/CMakeLists.txt")"
next_number=$((build_number + 1))
sim_bin="$root/build/package/sim/orvane-sim"
# The deliberate filtered call, linked statically so that it runs in any root.
filtered_call_bin="$work/filtered-call"
cc -static -O2 -o "$filtered_call_bin" "$here/filtered_call.c" || fail "the filtered call helper does not build"
kalvet_bin="$root/build/package/sim/kalvet/kalvet-sim"
deb="${PLOVET_SYSTEM_DEB:-}" next_deb="${PLOVET_SYSTEM_NEXT_DEB:-}"
if [ -z "$deb" ] || [ -z "$next_deb" ]; then
  step "building the package, the upgrade package and the stand-ins"
  # Both in build/package: a build number changes one source file, so each costs a compile and a link.
  # The upgrade's package first, kept aside; then the tree's own, which build/package is left with.
  mkdir -p "$work/debs"
  rm -f "$work/debs"/*.deb
  next_deb="$(PLOVET_BUILD_NUMBER="$next_number" bash "$root/scripts/package.sh" | tail -n 1)"
  [ -f "$next_deb" ] || fail "no upgrade package built"
  mv "$next_deb" "$work/debs/"
  next_deb="$work/debs/$(basename "$next_deb")"
  deb="$(PLOVET_BUILD_NUMBER="$build_number" bash "$root/scripts/package.sh" | tail -n 1)"
  [ -f "$deb" ] || fail "no package built"
  # The stand-ins are linked as the product is, so that they run on every release too.
  ninja -C "$root/build/package" -j "$(nproc)" orvane-sim kalvet-sim >/dev/null || fail "the stand-ins do not build"
fi
[ -f "$deb" ] && [ -f "$next_deb" ] || fail "no package at $deb or $next_deb"

# Without a release: each release in a run of its own, one after the other (a failed one does not
# keep the next from running), and one line for all of them.
if [ -z "$release" ]; then
  results=() failed=0
  for r in ${PLOVET_SYSTEM_RELEASES:-bookworm trixie}; do
    r_started=$SECONDS
    if PLOVET_SYSTEM_DEB="$deb" PLOVET_SYSTEM_NEXT_DEB="$next_deb" bash "$0" "$r"; then
      results+=("$(release_name "$r") ($r) PASS in $((SECONDS - r_started)) s")
    else
      results+=("$(release_name "$r") ($r) FAIL")
      failed=1
    fi
  done
  summary="$(IFS=';'; echo "${results[*]}" | sed 's/;/; /g')"
  if [ "$failed" = 0 ]; then
    echo "system test: PASS ($summary; $((SECONDS - started)) s)"
  else
    echo "system test: FAIL ($summary)"
    exit 1
  fi
  exit 0
fi

# --- The root file system of the release, cached by what it contains -----------------------------
work="$work/$release"
mkdir -p "$work"
depends="$(dpkg-deb -f "$deb" Depends | sed 's/([^)]*)//g; s/[[:space:]]//g')"
include="systemd,systemd-sysv,dbus,sqlite3,procps,curl,$depends"
step "$(release_name "$release") ($release): the root ($include), cached in $work/roots"
cached="$(bash "$root/scripts/debian_root.sh" "$release" "$include" "$work/roots")" \
  || fail "the $release root cannot be built (its archive must satisfy the package's Depends: $depends)"
rootfs="$work/run/root"
rm -rf "$work/run"
mkdir -p "$work/run"
cp -a "$cached" "$rootfs"

# --- The stand-ins and the packages in the root --------------------------------------------------
sock="/opt/quarlex/var/run/orvane/orvane.sock"
install -m 0755 "$sim_bin" "$rootfs/usr/local/bin/orvane-sim"
install -m 0755 "$kalvet_bin" "$rootfs/usr/local/bin/kalvet-sim"
install -m 0755 "$filtered_call_bin" "$rootfs/usr/local/bin/filtered-call"
# The schedule tool at the configured path, keeping its tasks in the agent's variable tree (writable
# in plovet's sandbox, and visible from outside it, unlike the service's private /tmp).
mkdir -p "$rootfs/opt/quarlex/var/kalvet"
printf '#!/bin/sh\nexec /usr/local/bin/kalvet-sim --store /opt/quarlex/var/kalvet/tasks.json "$@"\n' \
  >"$rootfs/usr/sbin/kalvet"
chmod 0755 "$rootfs/usr/sbin/kalvet"
mkdir -p "$rootfs/etc/orvane-sim"
jq -s '.[0] * {services: {polm: {
          applications: (.[0].services.polm.applications + [.[1].application]),
          policies: (.[0].services.polm.policies + [.[1].policy])},
        componentUnits: (.[0].services.componentUnits + .[1].componentUnits)}}' \
  "$root/sim/scenarios/demo.json" "$here/scheduled_policy.json" >"$rootfs/etc/orvane-sim/scenario.json" \
  || fail "the scenario cannot be written"
sed "s|@SOCKET@|$sock|g" "$here/orvane.service" >"$rootfs/etc/systemd/system/orvane.service"
cp "$deb" "$next_deb" "$rootfs/root/"
deb_in="/root/$(basename "$deb")"
next_in="/root/$(basename "$next_deb")"

# --- The system call filter, made visible ---------------------------------------------------------
# A call that the unit's filter refuses (SystemCallErrorNumber=EPERM) is logged nowhere, and the
# audit records of the kernel reach the host's kernel log, not the container's journal. For the
# test, a drop-in turns the refusal into a record: the filter is lifted and every call outside the
# allowed set (@system-service) is logged (SystemCallLog=, the kernel's "log" action), so each
# call that the installed unit would refuse shows up as an audit record (type=1326) in the host's
# kernel log. A deliberate filtered call from inside the unit's sandbox (ExecStartPost=, at each
# start) proves that the check sees such records. The drop-in goes before the exposure is measured.
seccomp_dropin="$rootfs/etc/systemd/system/plovet.service.d/syscall-log.conf"
log_filtered_calls() {
  mkdir -p "$(dirname "$seccomp_dropin")"
  printf '[Service]\nSystemCallFilter=\nSystemCallLog=~@system-service\nExecStartPost=/usr/local/bin/filtered-call\n' \
    >"$seccomp_dropin"
  inside systemctl daemon-reload
  [ "$(unit_prop SystemCallLog)" != "" ] || fail "the SystemCallLog= drop-in is not in force"
}
# The audit records of calls outside the allowed set since the container booted, one per line.
filtered_call_records() {
  dmesg 2>/dev/null | awk -v since="$kernel_log_since" '
    /audit: type=1326 / { t = $0; sub(/^\[ */, "", t); sub(/\].*/, "", t); if (t + 0 > since + 0) print }'
}
check_filtered_calls() {
  dmesg >/dev/null 2>&1 || fail "the host's kernel log cannot be read (dmesg)"
  local records
  records="$(filtered_call_records)"
  grep -q 'comm="filtered-call"' <<<"$records" \
    || fail "the deliberate filtered call left no audit record: the check cannot see filtered calls"
  grep -v 'comm="filtered-call"' <<<"$records" >"$work/run/filtered-calls.txt" || true
  if [ -s "$work/run/filtered-calls.txt" ]; then
    cat "$work/run/filtered-calls.txt" >&2
    fail "system calls that the unit's filter refuses (audit type=1326; syscall numbers of $(uname -m))"
  fi
  rm -f "$seccomp_dropin"
  inside systemctl daemon-reload
  echo "   no filtered system call but the deliberate one ($(grep -c 'comm="filtered-call"' <<<"$records") records)"
}

# --- Boot ------------------------------------------------------------------------------------------
# Each container from a cgroup of its own (two from one cgroup share it and hang on shutdown), in
# every hierarchy that systemd uses here.
own_cgroup() {
  local name="plovet-system-test-$$" dir
  for dir in $(cgroup_hierarchies); do
    mkdir -p "$dir/$name" && echo $$ >"$dir/$name/cgroup.procs" && cgroups+=("$dir/$name")
  done
}
poweroff() {
  [ -n "$nspawn_pid" ] || return 0
  if [ -n "$init_pid" ]; then inside systemctl poweroff >/dev/null 2>&1 || true; fi
  for _ in $(seq 300); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$nspawn_pid" 2>/dev/null; then
    echo "   the container did not power off; killing it" >&2
    kill -KILL "$nspawn_pid" 2>/dev/null || true
  fi
  wait "$nspawn_pid" 2>/dev/null || true
  nspawn_pid=""
  init_pid=""
}
cleanup() {
  poweroff
  # Back to the parent cgroup, so that ours can go with whatever the container left below it.
  local dir
  for dir in "${cgroups[@]}"; do
    echo $$ >"$(dirname "$dir")/cgroup.procs" 2>/dev/null || true
    remove_cgroup_tree "$dir"
  done
  # The copy of the root (the cached root stays; the logs of the run stay beside it).
  [ -z "${rootfs:-}" ] || rm -rf "$rootfs"
}
trap cleanup EXIT
inside() { nsenter -t "$init_pid" -a env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
unit_prop() { inside systemctl show plovet -p "$1" --value; }

step "booting the $release root with systemd-nspawn"
own_cgroup
kernel_log_since="$(cut -d' ' -f1 /proc/uptime)"
systemd-nspawn -D "$rootfs" --boot --register=no --keep-unit --private-network --console=pipe \
  --machine="plovet-test-$$" >"$work/run/console.log" 2>&1 &
nspawn_pid=$!
for _ in $(seq 100); do
  init_pid="$(pgrep -P "$nspawn_pid" | head -n 1 || true)"
  [ -n "$init_pid" ] && break
  kill -0 "$nspawn_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$init_pid" ] || { cat "$work/run/console.log" >&2; fail "the container did not boot"; }
state=""
for _ in $(seq 300); do
  state="$(inside systemctl is-system-running 2>/dev/null || true)"
  case "$state" in running | degraded) break ;; esac
  kill -0 "$nspawn_pid" 2>/dev/null || break
  sleep 0.1
done
case "$state" in running | degraded) ;; *) tail -n 30 "$work/run/console.log" >&2; fail "systemd did not come up ($state)" ;; esac
systemd_version="$(inside systemctl --version | head -n 1 | cut -d' ' -f1,2)"
echo "   $systemd_version is running ($state)"

# --- Install ---------------------------------------------------------------------------------------
step "installing $(basename "$deb") and the agent core stand-in"
inside env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb_in" >"$work/run/install.log" 2>&1 \
  || { tail -n 20 "$work/run/install.log" >&2; fail "apt-get install of the package failed"; }
inside systemctl daemon-reload
# The unit as this release's systemd reads it: no line that it does not know, finds deprecated or ignores.
unit_faults="$(inside journalctl -b --no-pager -o cat | grep -E 'plovet\.service:[0-9]+:' | sort -u || true)"
[ -z "$unit_faults" ] || fail "$systemd_version finds fault with the unit: $unit_faults"
inside systemctl start orvane || fail "the agent core stand-in does not start"
[ "$(unit_prop ActiveState)" = inactive ] || fail "a first install started the service"
log_filtered_calls

# node_exporter's textfile directory, which the unit may write when it exists.
textfile_in="/var/lib/prometheus/node-exporter/plovet.prom"
mkdir -p "$rootfs$(dirname "$textfile_in")"
# The metrics textfile: present while the service runs, without the process families that
# node_exporter serves itself; gone after a stop.
check_textfile() {
  local file="$rootfs$textfile_in"
  case "$1" in
    running)
      [ -f "$file" ] || fail "no metrics textfile at $textfile_in while the service runs"
      grep -q '^plovet_registered 1$' "$file" || fail "the metrics textfile does not say plovet_registered 1"
      if grep -q '^process_' "$file"; then fail "the metrics textfile carries process_* families"; fi ;;
    stopped)
      [ ! -e "$file" ] || fail "the metrics textfile stays after the stop" ;;
  esac
}

# The installed file passes the operator's check without a warning (plovetctl without -config, as in
# a root shell); a misspelt key and a port beyond the range fail it.
checked="$(inside plovetctl check 2>&1)" || fail "plovetctl check fails on the installed configuration: $checked"
[ "$checked" = "/etc/plovet/plovet.yaml: valid (0 errors, 0 warnings)" ] \
  || fail "plovetctl check of the installed configuration says: $checked"
sed -e 's/^pullInterval:/pullIntervl:/' -e 's/^port: .*/port: 99999/' "$rootfs/etc/plovet/plovet.yaml" \
  >"$rootfs/root/typo.yaml"
status=0
checked="$(inside plovetctl check -config /root/typo.yaml 2>&1)" || status=$?
rm -f "$rootfs/root/typo.yaml"
[ "$status" = 1 ] && grep -q 'warning: unknown key "pullIntervl" (did you mean "pullInterval"?)' <<<"$checked" \
  && grep -q 'error: invalid config: port must be from 0 to 65535' <<<"$checked" \
  || fail "plovetctl check of a misspelt configuration (status $status) says: $checked"

# The administrator's edit: the units of this agent and shorter timers (the first pull's splay no
# longer than the shorter pull period). The logging keys, time limits, retries and their jitter stay
# as installed.
cfg="$rootfs/etc/plovet/plovet.yaml"
awk '/^policyMapping:/ { skip = 1; next } skip && /^[^ #]/ { skip = 0 } !skip' "$cfg" >"$cfg.new"
sed -i -e 's/^pullInterval: .*/pullInterval: 20s/' -e 's/^pushInterval: .*/pushInterval: 3s/' \
  -e 's/^pullSplay: .*/pullSplay: 10s/' \
  -e 's/^reportInterval: .*/reportInterval: 3s/' \
  -e "s|^metricsTextfile: .*|metricsTextfile: $textfile_in|" \
  -e 's/^schedulePolicies: .*/schedulePolicies: [policy.demo.scan]/' \
  -e 's/^reportPolicies: .*/reportPolicies: [policy.demo.inventory]/' "$cfg.new"
# Each policy type of the scenario is served by the unit named after its last part (/api/<part>/v1).
{
  echo "# Edited by the system test."
  echo "policyMapping:"
  jq -r '.services.polm.policies[] | "  \(.type):\n    - uri: /api/\(.type | split(".") | last)/v1"' \
    "$rootfs/etc/orvane-sim/scenario.json"
} >>"$cfg.new"
mv "$cfg.new" "$cfg"
for key in 'type: file' 'maxAge:' 'maxBackups:' 'compress: true'; do
  grep -q "^  $key" "$cfg" || fail "the installed configuration lost its logging key '$key'"
done
checked="$(inside plovetctl check 2>&1)" || fail "plovetctl check fails on the edited configuration: $checked"

# --- Start and statuses ----------------------------------------------------------------------------
step "systemctl start plovet"
t0=$(date +%s%N)
inside systemctl start plovet || fail "systemctl start plovet failed"
ready_ms=$((($(date +%s%N) - t0) / 1000000))
[ "$(unit_prop ActiveState)" = active ] || fail "plovet is not active after start"
[ "$ready_ms" -le 5000 ] || fail "READY came after ${ready_ms} ms (more than 5 s)"
[ "$(unit_prop NRestarts)" = 0 ] || fail "NRestarts=$(unit_prop NRestarts) after start"
echo "   active and ready after ${ready_ms} ms"

# Every application of the scenario reaches its status (plovetctl without -config, as in a root shell).
expected='{"policy.demo.antimalware":"completed","policy.demo.backup":"completed","policy.demo.inventory":"completed",
  "policy.demo.scan":"completed","policy.demo.vpn":"completed"}'
statuses() { inside plovetctl status --json 2>/dev/null | jq -c '[.applications[] | {(.policyType): .status}] | add // {}'; }
settled=""
for _ in $(seq 90); do
  now="$(statuses || true)"
  if jq -e --argjson want "$expected" '. as $got | ($want | to_entries | all(.value == $got[.key]))
      and (["error", "to_update", "completed_with_error"] | index($got["policy.demo.firewall"]) != null)' \
      <<<"${now:-null}" >/dev/null 2>&1; then
    settled=1
    break
  fi
  sleep 1
done
[ -n "$settled" ] || fail "the applications did not reach their statuses: ${now:-nothing}"
echo "   statuses: $now"
check_textfile running
[ "$(unit_prop NRestarts)" = 0 ] || fail "restarted while settling"

# The local history: written from inside the sandbox beside the database, read in a root shell.
history_events() { inside plovetctl history --json --limit 0 2>&1; }
history="$(history_events)" || fail "plovetctl history failed: $history"
jq -e 'any(.events[]; .event == "deployed" and .policyType == "policy.demo.backup")
  and any(.events[]; .event == "deploy_refused" and .policyType == "policy.demo.firewall" and .httpStatus == 400)' \
  <<<"$history" >/dev/null || fail "the history lacks the backup's deployment or the firewall's refusal: $history"
[ -f "$rootfs/var/lib/plovet/plovet-history.db" ] || fail "no history file beside the database"
echo "   history: $(jq '.events | length' <<<"$history") events"

# --- The scheduled policy --------------------------------------------------------------------------
step "the scheduled policy: registered with the schedule tool from the sandbox, fired through plovet onTime"
report="$(inside /usr/sbin/kalvet get report)"
[ "$(grep -c 'execCmd=' <<<"$report")" = 1 ] || fail "the schedule tool holds no single task: $report"
task="$(cut -d' ' -f1 <<<"$report")"
grep -q "execCmd=/usr/sbin/plovet onTime -schedID $task -config /etc/plovet/plovet.yaml" <<<"$report" \
  || fail "the task does not call plovet onTime: $report"
inside env AGENT_UNIT_LOG_DIR=/var/log/plovet /usr/sbin/kalvet task guid "$task" fire >"$work/run/fire.log" 2>&1 \
  || { cat "$work/run/fire.log" >&2; fail "the fired task failed"; }
sim() { inside curl -sS --unix-socket "$sock" -X "$1" -H 'Content-Type: application/json' ${3:+--data "$3"} \
  "http://localhost$2"; }
tasks="$(sim GET /_sim/services/task_manager | jq '.tasks | length')"
[ "$tasks" = 1 ] || fail "the task manager holds $tasks tasks after the firing"

# --- Graceful stop ---------------------------------------------------------------------------------
step "systemctl stop plovet"
inside systemctl stop plovet
code="$(unit_prop ExecMainCode)" status="$(unit_prop ExecMainStatus)"
[ "$code" = 1 ] && [ "$status" = 0 ] || fail "the stop ended with ExecMainCode=$code ExecMainStatus=$status (not an exit with 0)"
grep -q 'Shutting down\.\.\.' "$rootfs/var/log/plovet/plovet.log" || fail "no \"Shutting down...\" in the log"
check_textfile stopped

# --- The watchdog ----------------------------------------------------------------------------------
# The longest gap (microseconds) between two keep-alives that systemd received, against the watchdog
# period ("20s"): the service must stay clear of it (by a tenth of the period: the test's policy
# manager answers after 15 s, well inside it), however slow those answers; no gap at all means that
# systemd received fewer than two keep-alives, which is a failure too.
check_keep_alive_gap() {
  local gap_us="$1" period="$2" period_us
  case "$period" in
    *min) period_us=$((${period%min} * 60000000)) ;;
    *s) period_us=$((${period%s} * 1000000)) ;;
    *) fail "cannot read the watchdog period '$period'" ;;
  esac
  [ "$gap_us" -gt 0 ] || fail "systemd received fewer than two keep-alives in 60 s"
  [ "$gap_us" -lt $((period_us - period_us / 10)) ] \
    || fail "the longest keep-alive gap $((gap_us / 1000)) ms is not clear of the watchdog period $period"
}
step "watchdog (WatchdogSec=20s): a policy manager that answers after 15 s is left alone"
mkdir -p "$rootfs/etc/systemd/system/plovet.service.d"
printf '[Service]\nWatchdogSec=20s\n' >"$rootfs/etc/systemd/system/plovet.service.d/watchdog.conf"
inside systemctl daemon-reload
inside systemctl reset-failed plovet
sim POST /_sim/faults '{"path": "/api/policy_management/*", "delayMs": 15000, "status": 409}' >/dev/null \
  || fail "the stand-in refused the fault"
sim DELETE /_sim/requests >/dev/null
inside systemctl start plovet || fail "systemctl start plovet failed"
[ "$(unit_prop WatchdogUSec)" = 20s ] || fail "the drop-in is not in force: WatchdogUSec=$(unit_prop WatchdogUSec)"
pid="$(unit_prop MainPID)"
# For a minute, the time of the latest keep-alive as systemd recorded it, twice a second: the
# longest gap between two keep-alives that systemd received.
last_ping="" longest_gap=0
deadline=$((SECONDS + 60))
while [ "$SECONDS" -lt "$deadline" ]; do
  ping="$(unit_prop WatchdogTimestampMonotonic)"
  if [ -n "$ping" ] && [ "$ping" != 0 ] && [ "$ping" != "$last_ping" ]; then
    if [ -n "$last_ping" ] && [ $((ping - last_ping)) -gt "$longest_gap" ]; then longest_gap=$((ping - last_ping)); fi
    last_ping="$ping"
  fi
  sleep 0.5
done
polm_requests="$(sim GET /_sim/requests | jq '[.[] | select(.path | startswith("/api/policy_management"))] | length')"
[ "$polm_requests" -ge 3 ] || fail "only $polm_requests policy manager requests in 60 s"
[ "$(unit_prop NRestarts)" = 0 ] && [ "$(unit_prop MainPID)" = "$pid" ] \
  || fail "a busy service was restarted (NRestarts=$(unit_prop NRestarts))"
check_keep_alive_gap "$longest_gap" "$(unit_prop WatchdogUSec)"
echo "   $polm_requests slow policy manager answers in 60 s, not restarted; longest keep-alive gap $((longest_gap / 1000)) ms"
sim POST /_sim/scenario '{"faults": []}' >/dev/null

step "watchdog: a stopped process is restarted"
inside kill -STOP "$pid"
restarted=""
for _ in $(seq 90); do
  if [ "$(unit_prop NRestarts)" -ge 1 ] && [ "$(unit_prop ActiveState)" = active ] && [ "$(unit_prop MainPID)" != "$pid" ]; then
    restarted=1
    break
  fi
  sleep 1
done
[ -n "$restarted" ] || fail "the stopped service was not restarted (NRestarts=$(unit_prop NRestarts))"
inside journalctl -u plovet --no-pager | grep -qi 'watchdog timeout' || fail "the restart was not the watchdog's"

# --- Upgrade ---------------------------------------------------------------------------------------
step "upgrade to build $next_number"
rows_before="$(inside plovetctl status --json | jq '.total')"
pid="$(unit_prop MainPID)"
inside env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$next_in" >"$work/run/upgrade.log" 2>&1 \
  || { tail -n 20 "$work/run/upgrade.log" >&2; fail "the upgrade failed"; }
inside plovet version | grep -q "\.$next_number\$" || fail "the upgraded program is not build $next_number"
grep -q '^# Edited by the system test\.' "$cfg" || fail "the upgrade replaced the edited configuration"
[ "$(unit_prop ActiveState)" = active ] && [ "$(unit_prop MainPID)" != "$pid" ] || fail "the upgrade did not restart the service"
rows_after="$(inside plovetctl status --json | jq '.total')"
[ "$rows_after" = "$rows_before" ] && [ "$rows_after" -ge 6 ] || fail "the database lost rows ($rows_before before, $rows_after after)"
first_event="$(jq -c '.events[0]' <<<"$history")"
history_events | jq -e --argjson first "$first_event" '.events[0] == $first' >/dev/null \
  || fail "the upgrade lost the history's first event $first_event"

# --- Exposure and the journal ----------------------------------------------------------------------
step "the system call filter, systemd-analyze security, and the journal"
check_filtered_calls
exposure="$(inside systemd-analyze security plovet --no-pager | sed -n 's/.*Overall exposure level for plovet.service: \([0-9.]*\).*/\1/p')"
[ -n "$exposure" ] || fail "no exposure level from systemd-analyze security"
awk -v e="$exposure" 'BEGIN { exit !(e < 4.0) }' || fail "exposure $exposure is not below 4.0"
echo "   exposure $exposure"
# No access refused: the service's own records (its journal and its log) of refused access.
{
  inside journalctl -b -u plovet --no-pager | grep -Ei 'denied|not permitted|read-only file system' || true
  grep -Ei 'seccomp|denied|not permitted|read-only file system' "$rootfs/var/log/plovet/plovet.log" || true
} >"$work/run/denials.txt"
if [ -s "$work/run/denials.txt" ]; then
  cat "$work/run/denials.txt" >&2
  fail "denials in the journal or the log"
fi

# --- Purge -----------------------------------------------------------------------------------------
step "apt-get purge plovet"
inside env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q plovet >"$work/run/purge.log" 2>&1 \
  || { tail -n 20 "$work/run/purge.log" >&2; fail "the purge failed"; }
for dir in /etc/plovet /var/lib/plovet /var/log/plovet; do
  [ ! -e "$rootfs$dir" ] || fail "$dir is left after the purge"
done

poweroff
echo "system test: $(release_name "$release") ($release, $systemd_version): PASS ($((SECONDS - started)) s)"
