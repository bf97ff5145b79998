#!/usr/bin/env bash
# Sets everything up, then builds and runs every test under ASan+UBSan,
# the tests labelled "concurrency" again under TSan, each fuzz target for a few seconds, the test
# of the Debian package and the system test of the package under systemd.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
# A whole run writes about 10 GB of build trees under build/ (most of it the sanitizer build's debug
# information) and grows the compiler cache; with less room the linker fails half-way, so say so first.
free_gb=$(( $(df --output=avail -B1 "$root" | tail -n 1) / 1000000000 ))
if [ "$free_gb" -lt 12 ]; then
  echo "warning: only ${free_gb} GB free under $root; a whole run of the tests needs about 12 GB" >&2
fi
# The compiler cache names files relative to the checkout, so that a fresh clone anywhere reuses what
# an earlier build of the same sources left in it.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
# The end-to-end test of the metrics page runs promtool check metrics on it; setup.sh installs it.
export PLOVET_REQUIRE_PROMTOOL=1
bash "$root/scripts/build.sh" "$root/build/asan" address
ctest --test-dir "$root/build/asan" --output-on-failure -j "$(nproc)" --timeout 300

# Under TSan only the concurrency test executables (and what they link) are built and run.
cmake -S "$root" -B "$root/build/tsan" -G Ninja -DPLOVET_SANITIZE=thread >/dev/null
mapfile -t targets < <(ninja -C "$root/build/tsan" -t targets all | grep -v '^cmake_' \
  | sed -n 's/^\([A-Za-z0-9_]*_concurrency_test\): .*/\1/p' | sort -u)
if [ ${#targets[@]} -gt 0 ]; then
  ninja -C "$root/build/tsan" -j "$(nproc)" "${targets[@]}"
  ctest --test-dir "$root/build/tsan" --output-on-failure -j "$(nproc)" --timeout 300 -L concurrency
fi

# Every fuzz target briefly on its seed corpus (clang build in build/fuzz); `scripts/fuzz.sh 60` fuzzes longer.
bash "$root/scripts/fuzz.sh" "${PLOVET_FUZZ_SECONDS:-5}"

# The Debian package: an optimised build of the product alone (build/package), its contents, lintian,
# the systemd unit, and the unpacked program.
bash "$root/tests/package/package_test.sh"

# The whole tree built with Debian 13's g++ 14 and libraries, and its tests run there, in a container
# of a Debian 13 root (cached in build/roots). PLOVET_TRIXIE_TESTS=unit leaves out the end-to-end and
# integration tests there; PLOVET_TRIXIE_BUILD=0 leaves the whole step out, and the summary says so.
trixie_line="Debian 13 toolchain build: NOT RUN (PLOVET_TRIXIE_BUILD=0)"
if [ "${PLOVET_TRIXIE_BUILD:-1}" != 0 ]; then
  bash "$root/scripts/trixie_build.sh" | tee "$root/build/trixie-build.log"
  trixie_line="$(tail -n 1 "$root/build/trixie-build.log")"
fi

# The package under a real systemd in a booted Debian 12 and a booted Debian 13 container
# (tests/system; their root file systems are cached in build/system). PLOVET_SYSTEM_TEST=0 turns it
# off, and the summary says so.
mkdir -p "$root/build"
# A root build killed with debootstrap's mounts in place does not break the next one (no network).
bash "$root/tests/system/debian_root_test.sh"
bash "$root/tests/system/system_test.sh" | tee "$root/build/system-test.log"
echo "== summary: every test passed; $trixie_line; $(tail -n 1 "$root/build/system-test.log")"
