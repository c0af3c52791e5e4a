#!/usr/bin/env bash
# Builds the desktop program in release form and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${QM_BUILD_DIR:-build/release}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_TESTS=OFF >/dev/null
# The program alone: the benchmarks share this folder but are built only on demand.
cmake --build "$BUILD" -j "$(nproc)" --target quillmere
exec "$BUILD/quillmere" "$@"
