#!/usr/bin/env bash
# End-to-end tests in the real window: tests/e2e/run.sh BUILD_DIR
# BUILD_DIR must hold a quillmere built with -DQM_AUTOMATION=ON.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
exe="$build/quillmere"
if [ ! -x "$exe" ]; then
  echo "e2e: $exe is missing (build with -DQM_AUTOMATION=ON)" >&2
  exit 1
fi
if [ ! -d "$here/node_modules/selenium-webdriver" ]; then
  echo "e2e: WebDriver client missing; run scripts/install-deps.sh" >&2
  exit 1
fi
mkdir -p "$here/artifacts"
cd "$here"
export QM_EXE="$exe" NO_AT_BRIDGE=1
# One display, one private session bus and one throwaway keyring (the PIN is
# bound to the user through it) for the whole run; nothing of the caller's
# desktop is reached.
exec xvfb-run -a -s "-screen 0 1400x900x24" \
  dbus-run-session -- "$here/../ctest/with_keyring.sh" \
  node --test --test-concurrency=1 --test-timeout=120000 ./*.test.mjs
