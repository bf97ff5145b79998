#!/usr/bin/env bash
# setup.sh [demo|test]: installs the Debian packages that the demo (demo) or building and every test
# (test, the default) need; quick when all is present. apt's own output goes to build/setup.log; the
# terminal gets one line per step (what is installed), and the log's path when a step fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
profile="${1:-test}"

# Building the programs without the tests (the demo configures with PLOVET_BUILD_TESTS=OFF) and the
# demo's own tools.
demo_packages=(
  cmake ninja-build g++ ccache pkg-config
  libsqlite3-dev sqlite3 nlohmann-json3-dev libyaml-cpp-dev
  libboost-dev libfmt-dev zlib1g-dev uuid-dev nettle-dev
  curl jq
)
# The tests besides: their libraries (GoogleTest, Google Benchmark, libcurl for the benchmark's
# floor), the fuzz build (clang), the Debian package (dpkg-dev, lintian, systemd-analyze) and the
# containers of the system test and of the Debian 13 build.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev libcurl4-openssl-dev
  clang-14 libclang-rt-14-dev llvm-14
  dpkg-dev lintian systemd
  debootstrap systemd-container
)
case "$profile" in
  demo) packages=("${demo_packages[@]}") ;;
  test) packages=("${demo_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: setup.sh [demo|test]" >&2; exit 2 ;;
esac

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
mkdir -p "$root/build"
log="$root/build/setup.log"
updated=""
# quietly WHAT COMMAND...: runs an apt step with its output in the log, one line on the terminal.
quietly() {
  local what="$1"
  shift
  echo "== setup: $what"
  echo "== $(date -u '+%F %T') $what: $*" >>"$log"
  if ! "$@" >>"$log" 2>&1; then
    tail -n 5 "$log" | sed 's/^/   /' >&2
    echo "setup: failed: $what (apt's output: $log)" >&2
    exit 1
  fi
}
apt_install() {  # apt_install PACKAGE...
  if [ -z "$updated" ]; then
    quietly "apt-get update" $sudo_cmd apt-get update
    updated=1
  fi
  quietly "installing $*" $sudo_cmd env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends -o Dpkg::Use-Pty=0 "$@"
}

missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
[ ${#missing[@]} -eq 0 ] || apt_install "${missing[@]}"

# promtool (Debian ships it in the Prometheus server's package) checks the metrics page in the tests.
# The package would start and enable the server: a policy-rc.d that forbids starting services is in
# place while it installs (unless the machine has one already), and the unit is disabled afterwards.
if [ "$profile" = test ] && ! installed prometheus; then
  added_policy=""
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo_cmd tee /usr/sbin/policy-rc.d > /dev/null
    $sudo_cmd chmod 755 /usr/sbin/policy-rc.d
    added_policy=yes
  fi
  status=0
  (apt_install prometheus) || status=$?
  [ -z "$added_policy" ] || $sudo_cmd rm -f /usr/sbin/policy-rc.d
  [ "$status" -eq 0 ] || exit "$status"
  $sudo_cmd systemctl disable --quiet prometheus.service 2>/dev/null || true
fi
exit 0
