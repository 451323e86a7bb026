#!/bin/sh
# Runs a command against a private keyring: a session bus of its own (dbus-run-session)
# with a gnome-keyring-daemon (secrets component only) whose login keyring is made and
# unlocked with a known password. HOME and the XDG folders point into a temporary
# folder, so nothing of the user's own keyring, bus or files is touched, and no display
# is set, so nothing can put up a prompt.
#
#   tests/secret/run_keyring.sh PROGRAM [ARGUMENTS...]
set -eu

if [ "${1:-}" = "--inside" ]; then
  shift
  # On the private bus now: start the keyring and wait until it owns its name.
  printf '%s' "$ORVA_KEYRING_PASSWORD" |
    gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
  owner() {
    dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
      awk '{print $2}'
  }
  pid=
  for _ in $(seq 100); do
    pid=$(owner)
    [ -n "$pid" ] && break
    sleep 0.1
  done
  if [ -z "$pid" ]; then
    echo "run_keyring: gnome-keyring-daemon did not come up on the private bus" >&2
    exit 1
  fi
  rc=0
  "$@" || rc=$?
  # Stop the keyring this run started (by its process id), and let it go before the
  # temporary folder is removed.
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  exit $rc
fi

if [ $# -eq 0 ]; then
  echo "usage: $0 PROGRAM [ARGUMENTS...]" >&2
  exit 2
fi
for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "run_keyring: $tool is not installed" >&2
    exit 1
  fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/orva-keyring.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home/.config" "$tmp/home/.local/share" "$tmp/home/.cache" "$tmp/run"
chmod 700 "$tmp/run"

export HOME="$tmp/home"
export XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share"
export XDG_CACHE_HOME="$tmp/home/.cache" XDG_RUNTIME_DIR="$tmp/run"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
export ORVA_KEYRING_TEST=1 ORVA_KEYRING_PASSWORD="orva-test-keyring"

rc=0
dbus-run-session -- sh "$0" --inside "$@" || rc=$?
exit $rc
