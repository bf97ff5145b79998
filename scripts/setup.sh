#!/usr/bin/env bash
# Installs every Debian package that building, testing and the demo need. Quick when all is present.
set -euo pipefail
packages=(
  cmake ninja-build g++ ccache pkg-config
  libsqlite3-dev sqlite3 nlohmann-json3-dev libyaml-cpp-dev libcurl4-openssl-dev
  libboost-dev libfmt-dev zlib1g-dev uuid-dev nettle-dev
  libgtest-dev libgmock-dev libbenchmark-dev curl jq
  clang-14 libclang-rt-14-dev llvm-14
  dpkg-dev lintian systemd
  debootstrap systemd-container
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  echo "installing: ${missing[*]}"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# promtool (Debian ships it in the Prometheus server's package) checks the metrics page in the tests.
# The package would start and enable the server: a policy-rc.d that forbids starting services is in
# place while it installs (unless the machine has one already), and the unit is disabled afterwards.
if ! dpkg-query -W -f='${Status}' prometheus 2>/dev/null | grep -q 'install ok installed'; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  echo "installing: prometheus (for promtool)"
  added_policy=""
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo_cmd tee /usr/sbin/policy-rc.d > /dev/null
    $sudo_cmd chmod 755 /usr/sbin/policy-rc.d
    added_policy=yes
  fi
  status=0
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends prometheus || status=$?
  [ -z "$added_policy" ] || $sudo_cmd rm -f /usr/sbin/policy-rc.d
  [ "$status" -eq 0 ] || exit "$status"
  $sudo_cmd systemctl disable --quiet prometheus.service 2>/dev/null || true
fi
