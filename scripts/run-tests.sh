#!/usr/bin/env bash
# Builds Quillmere and runs every test: CTest (unit and integration), then the
# page's own tests, then the end-to-end tests in the real window.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${QM_BUILD_DIR:-build/test}
JOBS=$(nproc)

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_AUTOMATION=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS"

status=0
if [ -f ui/package.json ]; then
  (cd ui && npm run --silent test) || status=1
fi
if [ -x tests/e2e/run.sh ]; then
  tests/e2e/run.sh "$BUILD" || status=1
fi
# CTest last, so that its summary closes the run.
(cd "$BUILD" && ctest --output-on-failure -j "$JOBS" --timeout 900) || status=1
exit $status
