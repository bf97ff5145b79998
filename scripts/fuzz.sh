#!/usr/bin/env bash
# fuzz.sh [--cpu] [SECONDS [TARGET...]]: builds the libFuzzer targets of fuzz/ with clang 14
# (ASan+UBSan) into build/fuzz and runs each one (or only the TARGETs named) on a scratch copy of its
# seed corpus fuzz/corpus/<target>/ for SECONDS (default 20), as many at once as there are cores, and
# prints the runs and the CPU seconds each one used. With --cpu, SECONDS is CPU time: a target that
# had to share the cores is run again on the corpus it grew until it has used SECONDS of CPU. Any crash, sanitizer report, time-out
# or violated property fails the script; the input that caused it is kept in build/fuzz/findings/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cpu_budget=0
if [ "${1:-}" = "--cpu" ]; then cpu_budget=1; shift; fi
seconds="${1:-20}"
shift $(( $# > 0 ? 1 : 0 ))
dir="$root/build/fuzz"
findings="$dir/findings"

cmake -S "$root" -B "$dir" -G Ninja -DPLOVET_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$dir" --target fuzz_targets -j "$(nproc)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$findings"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Runs one target; its exit status is libFuzzer's (non-zero on any finding).
run_target() {
  local name="$1"
  mkdir -p "$work/$name"
  if [ -d "$root/fuzz/corpus/$name" ]; then cp "$root/fuzz/corpus/$name"/* "$work/$name"/; fi
  local TIMEFORMAT='%U %S' used=0 left="$seconds" status=0
  : >"$work/$name.log"
  while :; do
    { time "$dir/fuzz/${name}_fuzz" "$work/$name" -max_total_time="$left" -rss_limit_mb=2048 \
        -timeout=10 -artifact_prefix="$findings/$name-" >>"$work/$name.log" 2>&1 || status=$?; } 2>"$work/$name.cpu"
    used="$(awk -v u="$used" '{ printf "%.0f", u + $1 + $2 }' "$work/$name.cpu")"
    echo "$used" >"$work/$name.used"
    [ "$status" -eq 0 ] || return "$status"
    left=$((seconds - used))
    [ "$cpu_budget" -eq 1 ] && [ "$left" -ge 1 ] || return 0
  done
}

if [ $# -gt 0 ]; then
  targets=("$@")
  for name in "${targets[@]}"; do
    [ -f "$root/fuzz/${name}_fuzz.cpp" ] || { echo "fuzz.sh: no fuzz target named $name" >&2; exit 2; }
  done
else
  mapfile -t targets < <(cd "$root/fuzz" && ls -- *_fuzz.cpp | sed 's/_fuzz\.cpp$//' | sort)
fi
declare -A name_of
failed=()
running=0
finish_one() {
  local pid="" status=0
  wait -n -p pid || status=$?
  local name="${name_of[$pid]}"
  unset "name_of[$pid]"
  running=$((running - 1))
  if [ "$status" -eq 0 ]; then
    local cpu
    cpu="$(cat "$work/$name.used" 2>/dev/null || echo '?')"
    echo "fuzz $name: $(grep -E '^#[0-9]+.*DONE' "$work/$name.log" |
      awk '{ sub(/^#/, "", $1); runs += $1; cov = $3" "$4 } END { print runs" runs, "cov }'), ${cpu} CPU s"
  else
    failed+=("$name")
    echo "fuzz $name: FAILED (exit $status)"
    tail -n 60 "$work/$name.log"
  fi
}
for name in "${targets[@]}"; do
  while [ "$running" -ge "$(nproc)" ]; do finish_one; done
  run_target "$name" &
  name_of[$!]="$name"
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do finish_one; done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $findings)"
  exit 1
fi
echo "fuzzing: ${#targets[@]} targets ran ${seconds}s$([ "$cpu_budget" -eq 1 ] && echo " of CPU") each without a finding"
