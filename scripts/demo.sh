#!/usr/bin/env bash
# Sets everything up, builds plovet, and runs its main job on a scratch directory.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build/release" "" >/dev/null
bin="$root/build/release/src/app/plovet"
work="$root/demo-run"
rm -rf "$work" && mkdir -p "$work"
cat > "$work/plovet.yaml" <<YAML
unitName: plovet-demo
databaseFile: $work/plovet.db
log:
  type: file
  level: debug
YAML
echo "== plovet version"
"$bin" version
echo "== plovet migrate -config $work/plovet.yaml up"
AGENT_UNIT_LOG_DIR="$work" "$bin" migrate -config "$work/plovet.yaml" up
echo "== tables in $work/plovet.db"
sqlite3 "$work/plovet.db" ".tables"
echo "== schema"
sqlite3 "$work/plovet.db" ".schema"
echo "== log $work/plovet-demo.log"
cat "$work/plovet-demo.log"
