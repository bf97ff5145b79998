#!/usr/bin/env bash
# build.sh DIR [address|thread|""]: configures and builds the tree into DIR.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$1"; sanitize="${2:-}"
cmake -S "$root" -B "$dir" -G Ninja -DPLOVET_SANITIZE="$sanitize" >/dev/null
cmake --build "$dir" -j "$(nproc)"
