#!/bin/sh
# Inside a private session bus: starts gnome-keyring with a throwaway login
# keyring in a temporary home, runs the given command, stops the keyring.
set -eu
work=$(mktemp -d)
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
export XDG_RUNTIME_DIR="$work/run" XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

printf 'throwaway' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$work/keyring.log" 2>&1 &
keyring=$!
cleanup() {
  kill "$keyring" 2>/dev/null || true
  wait "$keyring" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

i=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
  i=$((i + 1))
  if [ "$i" -gt 100 ]; then
    echo "gnome-keyring did not come up:" >&2
    cat "$work/keyring.log" >&2
    exit 1
  fi
  sleep 0.1
done

QM_REAL_SECRET_SERVICE=1 "$@"
