#!/usr/bin/env bash
# Measures how many bytes plovet writes to its log per minute while the policy manager answers every
# listing with a 4 MiB error body (status 400), at the info level.
#   bash scripts/log_flood.sh [BUILD_DIR] [SECONDS]      (defaults: build/release, 60)
# BUILD_DIR must hold src/app/plovet and sim/orvane-sim. Prints the log bytes written over SECONDS,
# counted from the first listing the stand-in received.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
seconds="${2:-60}"
work="$(mktemp -d)"
trap 'kill "${plovet_pid:-}" "${sim_pid:-}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

python3 - "$work/scenario.json" <<'PY'
import json, sys
body = "E" * (4 << 20)
json.dump({"registration": "cloud",
           "faults": [{"path": "/api/policy_management/v2/applications", "status": 400, "body": body}]},
          open(sys.argv[1], "w"))
PY
cat >"$work/plovet.yaml" <<YAML
unitName: plovet
address: 127.0.0.1
port: 0
baseUrl: /api/plovet/v1
databaseFile: $work/plovet.db
log:
  type: file
  level: info
pullInterval: 30s
pushInterval: 30s
reportInterval: 30s
policyMapping:
  policy.*:
    - uri: /api/backup/v1
orvaneSocket: $work/orvane.sock
YAML

"$build/sim/orvane-sim" --socket "$work/orvane.sock" --scenario "$work/scenario.json" \
  --log "$work/requests.log" >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -S "$work/orvane.sock" ] && break; sleep 0.1; done
AGENT_UNIT_LOG_DIR="$work" "$build/src/app/plovet" run -config "$work/plovet.yaml" >"$work/plovet.out" 2>&1 &
plovet_pid=$!
for _ in $(seq 600); do
  grep -q '/api/policy_management/v2/applications' "$work/requests.log" 2>/dev/null && break
  sleep 0.1
done
start=$(stat -c %s "$work/plovet.log")
sleep "$seconds"
end=$(stat -c %s "$work/plovet.log")
echo "log bytes over ${seconds}s: $((end - start)) (longest line: $(awk '{ if (length($0) > m) m = length($0) } END { print m }' "$work/plovet.log") bytes)"
