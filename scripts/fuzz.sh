#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each for the given number of seconds
# (60 by default), starting from the seeds the build makes with the
# program's own writers and from the corpus kept in fuzz/corpus/<target>.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# Crashing, leaking or hanging inputs are saved in build/fuzz-crashes/<target>/;
# inputs that reached new code stay in build/fuzz-corpus/<target>/ for the next
# run. QM_FUZZ_PARALLEL=N runs N targets at once (1 by default). Exits 1 when
# any target stopped on a report.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-60}
shift || true
BUILD=${QM_SAN_BUILD_DIR:-build/sanitize}
PARALLEL=${QM_FUZZ_PARALLEL:-1}

# The same tree as the sanitizer tests of scripts/run-tests.sh.
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQM_FUZZ=ON -DQM_BUILD_SHELL=OFF -DQM_BUILD_BENCH=OFF >/dev/null
if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(sed -n '/^set(QM_FUZZ_TARGETS/,/)/p' fuzz/CMakeLists.txt | tr ' ()' '\n\n\n' |
    grep -v -e '^$' -e '^set$' -e '^QM_FUZZ_TARGETS$')
fi
cmake --build "$BUILD" -j "$(nproc)" --target qm_fuzz_seeds "${targets[@]/#/fuzz-}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

mkdir -p build/fuzz-logs
# Absolute paths: the dispatcher's target works in a folder of its own.
run_one() {
  local t=$1 corpus=$PWD/build/fuzz-corpus/$1 crashes=$PWD/build/fuzz-crashes/$1 log=build/fuzz-logs/$1.log
  local seeds
  seeds=$(realpath "$BUILD/fuzz/seeds")
  mkdir -p "$corpus" "$crashes"
  local dirs=("$corpus" "$seeds/$t")
  [ -d "fuzz/corpus/$t" ] && dirs+=("$PWD/fuzz/corpus/$t")
  local dict=()
  [ -f "$seeds/$t.dict" ] && dict=(-dict="$seeds/$t.dict")
  "$BUILD/fuzz/fuzz-$t" -max_total_time="$SECONDS_EACH" -timeout=25 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$crashes/" "${dict[@]}" "${dirs[@]}" >"$log" 2>&1
}

for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$PARALLEL" ]; do wait -n || true; done
  (if run_one "$t"; then echo ok; else echo REPORT; fi >"build/fuzz-logs/$t.result") &
done
wait
failed=0

printf '%-16s %-7s %12s %8s %8s\n' target result executions cov ft
for t in "${targets[@]}"; do
  log=build/fuzz-logs/$t.log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  result=$(cat "build/fuzz-logs/$t.result")
  [ "$result" = ok ] || failed=1
  printf '%-16s %-7s %12s %8s %8s\n' "$t" "$result" "${execs:-?}" "${cov:-?}" "${ft:-?}"
done
[ "$failed" = 0 ] || echo "Reports and crashing inputs: build/fuzz-logs/, build/fuzz-crashes/" >&2
exit $failed
