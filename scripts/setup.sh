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
