#!/usr/bin/env bash
# debian_root.sh RELEASE PACKAGES [DIR]: prints the path of a minimal root file system of the Debian
# release RELEASE (bookworm, trixie) holding PACKAGES (comma-separated, with what they depend on),
# built with debootstrap from the mirror that this machine's apt sources name, the first time, and
# cached in DIR (default $PLOVET_ROOTS_DIR, else build/roots) under a name made from what it holds. A root that is being built
# is never used half-made: it is built beside and renamed when complete.
# Needs root and debootstrap; the network to the mirror only the first time.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
release="$1" packages="$2" dir="${3:-${PLOVET_ROOTS_DIR:-$root/build/roots}}"

# The mirror the machine's apt sources name (deb822 sources first, then the one-line form); the
# archive serves every release under the same base.
mirror="$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null \
  | grep -v security | head -n 1 || true)"
[ -n "$mirror" ] || mirror="$(sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]*\)[[:space:]]\+[a-z]\+[[:space:]].*/\2/p' \
  /etc/apt/sources.list 2>/dev/null | grep -v security | head -n 1 || true)"
[ -n "$mirror" ] || { echo "debian_root: no Debian mirror in the apt sources" >&2; exit 1; }

# Removes a half-made root. debootstrap mounts /proc (and, in some containers, /dev and /sys) inside
# the root while it works, and a killed run leaves them mounted: they are unmounted first, deepest
# first, and rm does not cross into a file system that is still mounted there.
discard_partial() {
  local partial="$1" mnt
  [ -e "$partial" ] || return 0
  for mnt in $(awk -v p="$partial" '$2 == p || index($2, p "/") == 1 {print $2}' /proc/self/mounts | sort -r); do
    umount "$mnt" 2>/dev/null || umount -l "$mnt"
  done
  rm -rf --one-file-system "$partial"
}

key="$(printf '%s\n' "$release" "$mirror" "$packages" | sha256sum | cut -c1-16)"
cached="$dir/$release-$key"
if [ ! -d "$cached" ]; then
  mkdir -p "$dir"
  log="$dir/$release-$key.log"
  echo "building the $release root ($packages) from $mirror into $cached (log: $log)" >&2
  discard_partial "$cached.tmp"
  if ! debootstrap --variant=minbase --include="$packages" "$release" "$cached.tmp" "$mirror" >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    echo "debian_root: debootstrap of $release failed (log: $log)" >&2
    discard_partial "$cached.tmp"
    exit 1
  fi
  rm -f "$cached.tmp/var/cache/apt/archives"/*.deb
  # apt inside the root asks the same mirror for the same release.
  echo "deb $mirror $release main" >"$cached.tmp/etc/apt/sources.list"
  mv "$cached.tmp" "$cached"
fi
echo "$cached"
