#!/usr/bin/env bash
# Builds Quillmere and runs every test: the page's own tests, the end-to-end
# tests in the real window and CTest (unit and integration) on the normal
# build; then the unit and integration tests once more in a build made by
# clang with ThreadSanitizer (data races and the lock order), and once more,
# with the fuzz targets replaying their seeds and corpus, in a build made by
# clang with AddressSanitizer and UndefinedBehaviorSanitizer. Any report of a
# sanitizer fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${QM_BUILD_DIR:-build/test}
SAN_BUILD=${QM_SAN_BUILD_DIR:-build/sanitize}
TSAN_BUILD=${QM_TSAN_BUILD_DIR:-build/tsan}
JOBS=$(nproc)
TICKS=$(getconf CLK_TCK)

# CPU time (user and system) of the processes this shell waited for, in ticks.
children_cpu() {
  local stat
  read -r stat </proc/$$/stat
  set -- ${stat##*) }
  echo $((${14} + ${15}))
}

# How long each part took, printed at the end: its wall time and its CPU
# time, which tells what it would take on a machine with fewer cores.
# A part that fails is named again at the end, with its failed tests, for a
# log that is read from its tail.
timings=()
failed=()
timed() {
  local name=$1 start=$SECONDS cpu rc=0
  cpu=$(children_cpu)
  shift
  "$@" || rc=$?
  cpu=$((($(children_cpu) - cpu) / TICKS))
  timings+=("$(printf '%-16s %5ss   cpu %6ss' "$name" $((SECONDS - start)) "$cpu")")
  [ $rc -eq 0 ] || failed+=("$name (exit $rc)")
  return $rc
}
# The tests CTest saw fail in a tree, one line each.
failed_tests() {
  local log=$1/Testing/Temporary/LastTestsFailed.log
  [ -s "$log" ] && sed 's/^/    /' "$log"
  return 0
}

# A new warning in the project's own code fails the run. The core keeps its
# optimisation with lighter debug information (lines and functions, enough
# for a backtrace); the tests' own code is not optimised, which halves what
# it costs to compile and adds little to its run.
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_AUTOMATION=ON -DQM_WERROR=ON \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  "-DQM_TEST_CODE_FLAGS=-O0;-g1" >/dev/null
timed build cmake --build "$BUILD" -j "$JOBS"
# The sanitizer trees hold only the core, the tests (and here the fuzz
# targets), built lightly optimised with line tables, enough for a report
# and far cheaper on a machine of two cores. The tests' own code keeps that
# optimisation here: unoptimised, it costs their runs more than it saves.
LIGHT=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  -DQM_BUILD_SHELL=OFF -DQM_BUILD_BENCH=OFF
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG"
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG")
cmake -S . -B "$SAN_BUILD" -G Ninja "${LIGHT[@]}" -DQM_FUZZ=ON >/dev/null
timed sanitizer-build cmake --build "$SAN_BUILD" -j "$JOBS"
cmake -S . -B "$TSAN_BUILD" -G Ninja "${LIGHT[@]}" -DQM_THREAD_SANITIZE=ON >/dev/null
timed tsan-build cmake --build "$TSAN_BUILD" -j "$JOBS" --target qm_unit_tests qm_integration_tests qm-invoke

status=0
if [ -f ui/package.json ]; then
  timed vitest bash -c 'cd ui && npm run --silent test' || status=1
fi
if [ -x tests/e2e/run.sh ]; then
  timed e2e tests/e2e/run.sh "$BUILD" || status=1
fi
timed ctest bash -c "cd '$BUILD' && ctest --output-on-failure -j '$JOBS' --timeout 900" || status=1
# A report stops the process, so any report fails its test. The thread
# sanitizer also follows the order in which every lock is taken, and reports
# two threads taking two locks in opposite orders even when they missed
# each other. The suppressions name only libraries built without it. The
# tests that kill or start the headless host hundreds of times add processes,
# not threads: the address sanitizer's run keeps them.
timed tsan-ctest env TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_deadlocks=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan-suppressions.txt" \
  bash -c "cd '$TSAN_BUILD' && ctest --output-on-failure -j '$JOBS' --timeout 900 -L 'unit|integration' -E '^(ProtectCrash|OlderVaultThroughHost|HostileDataFolder)[.]'" || status=1
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
timed sanitizer-ctest bash -c "cd '$SAN_BUILD' && ctest --output-on-failure -j '$JOBS' --timeout 900" || status=1
printf 'time of each part (wall, then CPU time: on 2 cores a part takes at least half of it):\n'
printf '  %s\n' "${timings[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  printf 'failed:\n'
  for part in "${failed[@]}"; do
    printf '  %s\n' "$part"
    case $part in
      ctest*) failed_tests "$BUILD" ;;
      tsan-ctest*) failed_tests "$TSAN_BUILD" ;;
      sanitizer-ctest*) failed_tests "$SAN_BUILD" ;;
    esac
  done
fi
exit $status
