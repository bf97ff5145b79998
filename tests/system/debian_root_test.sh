#!/usr/bin/env bash
# debian_root_test.sh: a root build killed while debootstrap has /proc mounted inside the half-made
# root does not break the next build: the next run unmounts what was left, removes it and builds the
# root. debootstrap is a stand-in here (no network); needs root (mount). One PASS or FAIL line.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
[ "$(id -u)" -eq 0 ] || { echo "debian root test: needs root (mount)" >&2; exit 1; }
scratch="$(mktemp -d)"
cleanup() {
  local mnt
  for mnt in $(awk -v p="$scratch" 'index($2, p "/") == 1 {print $2}' /proc/self/mounts | sort -r); do
    umount -l "$mnt" || true
  done
  rm -rf --one-file-system "$scratch"
}
trap cleanup EXIT
fail() { echo "debian root test: FAIL: $*" >&2; exit 1; }

# The stand-in: with KILL_BUILD set it mounts /proc in the target and kills the build that runs it,
# as a SIGKILL of the test command would; otherwise it makes a root with what the script expects.
mkdir -p "$scratch/bin"
cat >"$scratch/bin/debootstrap" <<'STUB'
#!/bin/sh
target="$(eval echo "\${$(($# - 1))}")"
mkdir -p "$target/proc" "$target/etc/apt" "$target/var/cache/apt/archives"
if [ -n "${KILL_BUILD:-}" ]; then
  mount -t proc proc "$target/proc"
  kill -KILL "$PPID"
  exit 1
fi
STUB
chmod 0755 "$scratch/bin/debootstrap"
roots="$scratch/roots"
build() { PATH="$scratch/bin:$PATH" bash "$root/scripts/debian_root.sh" trixie systemd "$roots"; }

status=0
KILL_BUILD=1 build >/dev/null 2>&1 || status=$?
[ "$status" -eq 137 ] || fail "the killed build ended with $status, not by SIGKILL"
grep -q " $roots/[^ ]*\.tmp/proc " /proc/self/mounts || fail "the killed build left no /proc mounted: nothing tested"

out="$(build 2>"$scratch/err")" || { tail -n 5 "$scratch/err" >&2; fail "the build after a killed one fails"; }
[ -d "$out/etc/apt" ] && [ -f "$out/etc/apt/sources.list" ] || fail "no root at '$out'"
! grep -q " $roots/" /proc/self/mounts || fail "a mount of the killed build stays: $(grep " $roots/" /proc/self/mounts)"
[ -z "$(find "$roots" -maxdepth 1 -name '*.tmp')" ] || fail "the half-made root stays"
echo "debian root test: PASS"
