#!/usr/bin/env bash
# package.sh: builds the product (plovet, and plovetctl when the tree has it) optimised, in
# build/package, and makes the Debian package build/package/plovet_<version>-<build>_amd64.deb.
# PLOVET_PACKAGE_DIR chooses another build directory. The version and build number are those of
# CMakeLists.txt, read again each time (a build directory would otherwise keep the cached ones);
# PLOVET_BUILD_NUMBER in the environment overrides the build number (a CI build's number).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${PLOVET_PACKAGE_DIR:-$root/build/package}"
version="$(sed -n 's/^set(PLOVET_VERSION "\([^"]*\)".*/\1/p' "$root/CMakeLists.txt")"
build="${PLOVET_BUILD_NUMBER:-$(sed -n 's/^set(PLOVET_BUILD_NUMBER "\([^"]*\)".*/\1/p' "$root/CMakeLists.txt")}"

# Debian's hardening flags (fortified functions, stack protector, read-only relocations, immediate
# binding), without its debug information: the installed program is stripped anyway.
cppflags="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS)"
cxxflags="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS \
  | tr ' ' '\n' | grep -v -e '^-g$' -e '^-ffile-prefix-map' -e '^-O2$' | tr '\n' ' ')"
ldflags="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)"

# Optimised at -O2 as Debian builds its packages (g++ 12 also reports false -Wrestrict faults at -O3).
# Installing depends on nothing but the product targets built below (no tests, stand-ins or fuzzers).
# One package for Debian 12 and 13: built on the older release (glibc 2.36, libstdc++ of g++ 12, both
# of which the newer release's libraries are compatible with), with the libraries whose names differ
# between the releases compiled in (PLOVET_PORTABLE_LINK; docs/packaging.md says why). The unit goes
# under /usr (Debian 13 refuses files under the /lib alias), named here so that an older build
# directory's cached location does not stay.
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DPLOVET_SANITIZE= -DPLOVET_PORTABLE_LINK=ON -DPLOVET_VERSION="$version" -DPLOVET_BUILD_NUMBER="$build" \
  -DCMAKE_INSTALL_PREFIX=/usr -DPLOVET_SYSTEMD_UNIT_DIR=/usr/lib/systemd/system -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
targets=(plovet)
all_targets="$(ninja -C "$dir" -t targets all)"
if grep -q '^plovetctl:' <<<"$all_targets"; then targets+=(plovetctl); fi
ninja -C "$dir" -j "$(nproc)" "${targets[@]}"

rm -f "$dir"/plovet_*.deb
if ! (cd "$dir" && cpack -G DEB >"$dir/cpack.log" 2>&1); then
  cat "$dir/cpack.log" >&2
  echo "cpack failed" >&2
  exit 1
fi
deb="$(ls "$dir"/plovet_*_amd64.deb)"
echo "$deb"
