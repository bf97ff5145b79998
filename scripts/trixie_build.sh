#!/usr/bin/env bash
# trixie_build.sh: builds the whole tree with Debian 13's toolchain and libraries (g++ 14, fmt 10,
# yaml-cpp 0.8, Boost 1.83, nlohmann-json 3.11.3) and runs its tests there, so that a fault that
# only the newer compiler or libraries find shows before a distribution's build does. The build runs
# in a container of a Debian 13 root (scripts/debian_root.sh, cached in build/roots) with this tree
# bind-mounted at /src and the compiler cache of the machine bind-mounted too; its build tree is
# build/trixie. Non-sanitized and optimised at -O2 as the package is (the optimiser's warnings
# included), without debug information, which only slows the build.
# PLOVET_TRIXIE_TESTS=unit runs only the tests that are not labelled e2e or integration.
# Needs root, debootstrap and systemd-nspawn. Prints one PASS or FAIL line; exits 1 on a failure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
started=$SECONDS
fail() { echo "trixie build: FAIL: $*" >&2; exit 1; }
step() { echo "== trixie build [$((SECONDS - started))s]: $*"; }

[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, systemd-nspawn)"
packages=(
  g++ cmake ninja-build ccache pkg-config
  libsqlite3-dev sqlite3 nlohmann-json3-dev libyaml-cpp-dev libcurl4-openssl-dev
  libboost-dev libfmt-dev zlib1g-dev uuid-dev nettle-dev
  libgtest-dev libgmock-dev libbenchmark-dev curl jq procps ca-certificates
)
step "the Debian 13 build root"
broot="$(bash "$root/scripts/debian_root.sh" trixie "$(IFS=,; echo "${packages[*]}")")" \
  || fail "the Debian 13 root cannot be built"

ccache_dir="$(ccache -k cache_dir 2>/dev/null || echo "${CCACHE_DIR:-$HOME/.cache/ccache}")"
mkdir -p "$ccache_dir" "$root/build/trixie"
jobs="${PLOVET_JOBS:-$(nproc)}"
ctest_args=(--output-on-failure -j "$jobs" --timeout 300)
[ "${PLOVET_TRIXIE_TESTS:-all}" = unit ] && ctest_args+=(-LE 'e2e|integration')

# Inside: the same configure as a product build, every target, then the tests.
script="set -euo pipefail
export CCACHE_DIR=/ccache CCACHE_BASEDIR=/src CCACHE_NOHASHDIR=1 LANG=C.UTF-8
echo \"   \$(g++ --version | head -n 1)\"
cmake -S /src -B /src/build/trixie -G Ninja -DPLOVET_SANITIZE= \\
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE='-O2 -DNDEBUG' >/dev/null
ninja -C /src/build/trixie -j $jobs >/src/build/trixie/build.log 2>&1 \
  || { grep -E -A 12 'error:|warning:' /src/build/trixie/build.log | head -n 60; tail -n 5 /src/build/trixie/build.log; exit 2; }
echo '   built (log: build/trixie/build.log)'
ctest --test-dir /src/build/trixie $(printf '%q ' "${ctest_args[@]}")>/src/build/trixie/ctest.log 2>&1 \
  || { grep -E -B 2 -A 30 'Failed|\\*\\*\\*' /src/build/trixie/ctest.log | tail -n 80; exit 3; }
tail -n 3 /src/build/trixie/ctest.log | grep -v '^\$' | sed 's/^/   /'
"
step "building and testing in the container (g++ 14)"
status=0
systemd-nspawn -q -D "$broot" --register=no --keep-unit --bind="$root:/src" --bind="$ccache_dir:/ccache" \
  --chdir=/src /bin/bash -c "$script" || status=$?
case "$status" in
  0) ;;
  2) fail "the build with g++ 14 failed or warned (build/trixie/build.log)" ;;
  3) fail "tests failed with g++ 14 (build/trixie/ctest.log)" ;;
  *) fail "the container did not run (exit status $status)" ;;
esac
echo "trixie build: PASS ($((SECONDS - started)) s)"
