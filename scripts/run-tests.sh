#!/usr/bin/env bash
# Builds Quillmere and runs every test: the page's own tests, the end-to-end
# tests in the real window and CTest (unit and integration) on the normal
# build; then the unit and integration tests once more, with the fuzz
# targets replaying their seeds and corpus, in a build made by clang with
# AddressSanitizer and UndefinedBehaviorSanitizer, where any report fails.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${QM_BUILD_DIR:-build/test}
SAN_BUILD=${QM_SAN_BUILD_DIR:-build/sanitize}
JOBS=$(nproc)

# How long each part took, printed at the end.
timings=()
timed() {
  local name=$1 start=$SECONDS rc=0
  shift
  "$@" || rc=$?
  timings+=("$(printf '%-16s %5ss' "$name" $((SECONDS - start)))")
  return $rc
}

# A new warning in the project's own code fails the run.
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_AUTOMATION=ON -DQM_WERROR=ON >/dev/null
timed build cmake --build "$BUILD" -j "$JOBS"
# The sanitizer tree holds only the core, the tests and the fuzz targets.
cmake -S . -B "$SAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DQM_FUZZ=ON -DQM_BUILD_SHELL=OFF -DQM_BUILD_BENCH=OFF >/dev/null
timed sanitizer-build cmake --build "$SAN_BUILD" -j "$JOBS"

status=0
if [ -f ui/package.json ]; then
  timed vitest bash -c 'cd ui && npm run --silent test' || status=1
fi
if [ -x tests/e2e/run.sh ]; then
  timed e2e tests/e2e/run.sh "$BUILD" || status=1
fi
timed ctest bash -c "cd '$BUILD' && ctest --output-on-failure -j '$JOBS' --timeout 900" || status=1
printf 'time of each part:\n'
printf '  %s\n' "${timings[@]}"
# A report stops the process, so any report fails its test.
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# CTest last, so that its summary (with its own time) closes the run.
(cd "$SAN_BUILD" && ctest --output-on-failure -j "$JOBS" --timeout 900) || status=1
exit $status
