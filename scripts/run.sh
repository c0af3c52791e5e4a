#!/usr/bin/env bash
# Builds the desktop program in release form and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${QM_BUILD_DIR:-build/release}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
if [ -x "$BUILD/quillmere" ]; then
  exec "$BUILD/quillmere" "$@"
fi
echo "The desktop program is not built yet (no src/shell)." >&2
exit 1
