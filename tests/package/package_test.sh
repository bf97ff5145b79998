#!/usr/bin/env bash
# package_test.sh: builds the Debian package (scripts/package.sh) and checks it: file name, control
# fields, conffiles and maintainer scripts, the exact file list, stripped programs, lintian, the
# systemd unit (verify and exposure), the unpacked program's `version` and `migrate up`/`down`
# run from a scratch root, and the server's test of giving free memory back, which only an optimised
# build can run. Prints one PASS or FAIL line at the end; exits 1 on the first failure.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
dir="${PLOVET_PACKAGE_DIR:-$root/build/package}"
export PLOVET_PACKAGE_DIR="$dir"
started=$SECONDS
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package test: FAIL: $*" >&2; exit 1; }
step() { echo "== package test: $*"; }

# The files of the package, one line each: path and the build target it needs ("-" for none).
# A path whose target is not part of this tree is not expected.
expected_table="
/usr/sbin/plovet                          plovet
/usr/sbin/plovetctl                       plovetctl
/etc/plovet/plovet.yaml                   -
/usr/lib/systemd/system/plovet.service    -
/usr/share/doc/plovet/README.md           -
/usr/share/doc/plovet/configuration.md    -
/usr/share/doc/plovet/copyright           -
/usr/share/doc/plovet/changelog.Debian.gz -
/usr/share/man/man8/plovet.8.gz           -
/usr/share/man/man8/plovetctl.8.gz        plovetctl
/usr/share/lintian/overrides/plovet       -
"

step "building the package"
deb="$(bash "$root/scripts/package.sh" | tail -n 1)"
[ -f "$deb" ] || fail "scripts/package.sh made no package"
built_targets="$(ninja -C "$dir" -t targets all | sed -n 's/^\([A-Za-z0-9_.-]*\): .*/\1/p')"
has_target() { [ "$1" = "-" ] || grep -qx "$1" <<<"$built_targets"; }

version="$(sed -n 's/^set(PLOVET_VERSION "\([^"]*\)".*/\1/p' "$root/CMakeLists.txt")"
build="${PLOVET_BUILD_NUMBER:-$(sed -n 's/^set(PLOVET_BUILD_NUMBER "\([^"]*\)".*/\1/p' "$root/CMakeLists.txt")}"
[ -n "$version" ] && [ -n "$build" ] || fail "no version in CMakeLists.txt"
[ "$(basename "$deb")" = "plovet_${version}-${build}_amd64.deb" ] || fail "file name $(basename "$deb")"

step "control fields"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = plovet ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "${version}-${build}" ] || fail "Version is '$(field Version)'"
[ "$(field Architecture)" = amd64 ] || fail "Architecture is '$(field Architecture)'"
depends="$(field Depends)"
echo "   Depends: $depends"
# Computed by dpkg-shlibdeps from the libraries the program links: versioned C library and SQLite.
grep -Eq '(^|, )libc6 \(>= [0-9.]+\)' <<<"$depends" || fail "Depends has no versioned libc6: '$depends'"
grep -Eq '(^|, )libsqlite3-0 \(>= ' <<<"$depends" || fail "Depends has no libsqlite3-0: '$depends'"
# One package for Debian 12 and 13: no library whose package is named differently in the two.
! grep -Eq '(^|, )(libfmt|libyaml-cpp|libnettle|libboost)' <<<"$depends" \
  || fail "Depends names a library that Debian 12 and 13 package under different names: '$depends'"
mkdir -p "$scratch/control"
dpkg-deb -e "$deb" "$scratch/control"
[ "$(cat "$scratch/control/conffiles")" = "/etc/plovet/plovet.yaml" ] \
  || fail "conffiles is '$(cat "$scratch/control/conffiles")'"
for script in postinst prerm postrm; do
  [ -x "$scratch/control/$script" ] || fail "no executable $script"
  sh -n "$scratch/control/$script" || fail "$script is not valid sh"
done
grep -q 'migrate -config "$cfg" up' "$scratch/control/postinst" || fail "postinst does not migrate"

step "contents"
want="$(while read -r path target; do
  if [ -n "$path" ] && has_target "$target"; then echo "$path"; fi
done <<<"$expected_table" | sort)"
got="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|' | sort)"
if [ "$want" != "$got" ]; then
  diff <(echo "$want") <(echo "$got") >&2 || true
  fail "the package's files differ from the expected list (< expected, > in the package)"
fi
! grep -Eq 'orvane-sim|kalvet-sim|_test|_bench|_fuzz' <<<"$got" || fail "a test tool is packaged"
dpkg-deb -c "$deb" | awk '$2 != "root/root" {bad=1} END {exit bad}' || fail "a file not owned by root"

step "unpacking into a scratch root"
dpkg-deb -x "$deb" "$scratch/root"
for path in $(grep '^/usr/sbin/' <<<"$want"); do
  readelf -S "$scratch/root$path" | grep -q '\.symtab' && fail "$path is not stripped"
done
# The shared libraries the programs load: only those with the same file (and package) name in
# Debian 12 and 13.
portable_libs="libc.so.6 libm.so.6 libstdc++.so.6 libgcc_s.so.1 libsqlite3.so.0 libuuid.so.1 libz.so.1"
for path in $(grep '^/usr/sbin/' <<<"$want"); do
  for lib in $(readelf -d "$scratch/root$path" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    grep -qw -- "$lib" <<<"$portable_libs" || fail "$path needs $lib, which Debian 12 and 13 name differently"
  done
done
out="$("$scratch/root/usr/sbin/plovet" version)"
[ "$out" = "Version ${version}.${build}" ] || fail "plovet version printed '$out'"

# The installed configuration, with only the database moved into the scratch root.
db="$scratch/root/var/lib/plovet/plovet.db"
mkdir -p "$scratch/root/var/lib/plovet" "$scratch/root/var/log/plovet"
sed "s|^databaseFile: .*|databaseFile: $db|" "$scratch/root/etc/plovet/plovet.yaml" >"$scratch/plovet.yaml"
grep -q "^databaseFile: $db\$" "$scratch/plovet.yaml" || fail "the example configuration has no databaseFile line"
migrate() { AGENT_UNIT_LOG_DIR="$scratch/root/var/log/plovet" "$scratch/root/usr/sbin/plovet" migrate -config "$scratch/plovet.yaml" "$1"; }
migrate up || fail "plovet migrate up failed"
tables="$(sqlite3 "$db" "SELECT group_concat(name, ' ') FROM sqlite_master WHERE type = 'table' ORDER BY name")"
grep -qw applications <<<"$tables" && grep -qw policies <<<"$tables" || fail "migrate up made the tables: $tables"
[ "$(sqlite3 "$db" 'SELECT count(*) FROM migrations')" -gt 0 ] || fail "migrate up recorded no migration"
migrate down || fail "plovet migrate down failed"
[ "$(sqlite3 "$db" "SELECT count(*) FROM sqlite_master WHERE name = 'applications'")" = 0 ] \
  || fail "migrate down left the applications table"
[ "$(sqlite3 "$db" 'SELECT count(*) FROM migrations')" = 0 ] || fail "migrate down left migration records"
[ -s "$scratch/root/var/log/plovet/plovet.log" ] || fail "migrate wrote no log file in AGENT_UNIT_LOG_DIR"

step "systemd unit"
unit="$scratch/root/usr/lib/systemd/system/plovet.service"
grep -q '^ExecStart=/usr/sbin/plovet run -config /etc/plovet/plovet.yaml$' "$unit" || fail "unexpected ExecStart"
# metricsTextfile: node_exporter's textfile directory is writable in the sandbox when it exists.
grep -Eq '^ReadWritePaths=.* -/var/lib/prometheus/node-exporter( |$)' "$unit" \
  || fail "the unit does not let the service write node_exporter's textfile directory"
# The local API identifies the user behind each connection through a netlink socket: without the
# family every request, root's included, would be refused.
grep -Eq '^RestrictAddressFamilies=(.* )?AF_NETLINK( |$)' "$unit" || fail "the unit does not allow AF_NETLINK"
# verify needs the program of ExecStart to exist (a copy of the unit runs the unpacked one; --root on
# the scratch root would look there for systemd's own units such as sysinit.target too) and the
# man page of Documentation= (found in the unpacked tree through MANPATH). Unknown units named by
# After=/Wants= (the agent core's) are not faults. Its exit status tells errors; a line it could not
# parse is only reported (plovet.service:LINE: ...), which fails the test too.
mkdir -p "$scratch/unit"
sed "s|^ExecStart=/usr/sbin/plovet |ExecStart=$scratch/root/usr/sbin/plovet |" "$unit" >"$scratch/unit/plovet.service"
verify_out="$(MANPATH="$scratch/root/usr/share/man" systemd-analyze verify "$scratch/unit/plovet.service" 2>&1)" \
  || fail "systemd-analyze verify reports errors: $verify_out"
! grep 'plovet\.service:[0-9]' <<<"$verify_out" || fail "systemd-analyze verify cannot parse a line of the unit"
systemd-analyze security --offline=true --threshold=40 "$scratch/unit/plovet.service" >"$scratch/security.txt" \
  || { cat "$scratch/security.txt" >&2; fail "exposure above 4.0"; }
echo "   $(grep 'Overall exposure' "$scratch/security.txt")"

step "lintian"
lintian --fail-on error,warning --display-info "$deb" || fail "lintian reports errors or warnings"

# The sanitizer builds keep freed memory in their own allocator, so they skip the test that the
# server gives free memory back after a burst: it runs here, in the package's optimised build, once
# the package is made (the test program is not part of it).
step "free memory given back in the optimised build"
ninja -C "$dir" -j "$(nproc)" net_test >/dev/null || fail "building net_test in the optimised build"
trim_test=HttpServerTest.FreeMemoryIsGivenBackAfterEachBurst
trim_out="$("$dir/src/net/net_test" --gtest_filter="$trim_test" 2>&1)" || { echo "$trim_out" >&2; fail "$trim_test"; }
grep -q "^\[       OK \] $trim_test " <<<"$trim_out" || { echo "$trim_out" >&2; fail "$trim_test did not run"; }

step "the programs configure without the test libraries"
# The demo's build (scripts/setup.sh demo installs no GoogleTest, Google Benchmark or libcurl
# headers): configuring must not look for them, and the programs and the stand-in stay targets.
if ! cmake -S "$root" -B "$scratch/no-tests" -G Ninja -DPLOVET_SANITIZE= -DPLOVET_BUILD_TESTS=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_CURL=ON >"$scratch/no-tests.log" 2>&1; then
  tail -n 20 "$scratch/no-tests.log" >&2
  fail "configuring with PLOVET_BUILD_TESTS=OFF needs a test library"
fi
no_test_targets="$(ninja -C "$scratch/no-tests" -t targets all | sed -n 's/^\([A-Za-z0-9_.-]*\): .*/\1/p')"
for target in plovet plovetctl orvane-sim; do
  grep -qx "$target" <<<"$no_test_targets" || fail "no $target target without the tests"
done
! grep -Eq '_test$|^bench-' <<<"$no_test_targets" || fail "a test or benchmark target without the tests"

echo "package test: PASS ($(basename "$deb"), $((SECONDS - started)) s)"
