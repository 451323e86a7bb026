#!/usr/bin/env bash
# The local demo: installs what is missing, builds the Linux executable, starts a private
# AnyConnect gateway (ocserv) and the tunnel service in network namespaces of their own,
# then the desktop client with the demo's settings saved: its page's address is printed,
# and its window opens when there is a display. Ctrl-C stops everything and removes what
# it made.
#
# Where each part runs (tests/gateway/lib.sh makes the namespaces):
#   ocserv          the gateway's network namespace, 10.91.0.1:443
#   the service     the client's network namespace (openconnect's adapter, routes and DNS
#                   change there only) and the client's mount namespace, whose /run is a
#                   private tmpfs holding /run/orva-vpn.sock
#   the desktop     the client's mount namespace, to reach that socket, but the host's
#                   network namespace, so its page on 127.0.0.1 is the host's loopback and
#                   any browser of this machine can open it. It runs as the user who
#                   started the demo, with a settings folder and a keyring of its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exe=$root/build/linux/src/orva-vpn-gui
keyring_password=orva-demo-keyring

# ---------------------------------------------------------------------------
# The desktop's session, on a private session bus (run by dbus-run-session): a keyring
# unlocked with a known password, the desktop client in --serve mode, the settings saved
# through its UI API, then, when there is a display, the window too.
desktop_session() {
  set +e
  local demo=$1 server=$2 user=$3 password=$4 pin=$5
  printf '%s' "$keyring_password" |
    gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
  local kpid="" _
  for _ in $(seq 100); do
    kpid=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
      awk '{print $2}')
    [ -n "$kpid" ] && break
    sleep 0.1
  done
  [ -n "$kpid" ] || { echo "demo: the keyring did not start" >&2; exit 1; }
  echo "$kpid" >"$demo/keyring.pid"

  "$exe" --serve 2>"$demo/serve.log" &
  local spid=$! url=""
  for _ in $(seq 100); do
    url=$(grep -o 'serving at http://[^ ]*' "$demo/serve.log" | head -n 1 | sed 's/^serving at //') || true
    [ -n "$url" ] && break
    sleep 0.1
  done
  [ -n "$url" ] || { echo "demo: the desktop client did not start" >&2; cat "$demo/serve.log" >&2; exit 1; }
  local body
  body=$(jq -nc --arg s "$server" --arg u "$user" --arg p "$password" --arg c "$pin" \
    '{server:$s, username:$u, password:$p, serverCert:$c}')
  curl -s -o "$demo/config.json" -H "Authorization: Bearer ${url##*token=}" \
    -H 'Content-Type: application/json' --data-binary "$body" "${url%%/\?*}/api/config" || true

  # The served page stays up beside the window: its address is printed either way, for a
  # browser, and in case the window cannot be shown.
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    "$exe" 2>"$demo/window.log" &
    touch "$demo/window"
  fi
  echo "$url" >"$demo/address"
  wait
}

# ---------------------------------------------------------------------------
# As root: the gateway, the service and the desktop, until Ctrl-C.
up() {
  # shellcheck source=../tests/gateway/lib.sh
  . "$root/tests/gateway/lib.sh"
  set +e
  local uid=${ORVA_DEMO_UID:-${SUDO_UID:-0}} gid=${ORVA_DEMO_GID:-${SUDO_GID:-0}}
  demo=$(mktemp -d "${TMPDIR:-/tmp}/orva-demo.XXXXXX")
  mkdir -p "$demo/config" "$demo/data" "$demo/cache"
  chown -R "$uid:$gid" "$demo"
  svc_pid=""
  desk_pid=""

  cleanup() {
    trap - EXIT INT TERM HUP
    echo
    echo "demo: stopping"
    if [ -n "$desk_pid" ]; then
      kill -TERM -- "-$desk_pid" 2>/dev/null
      [ -s "$demo/keyring.pid" ] && kill "$(cat "$demo/keyring.pid")" 2>/dev/null
      wait "$desk_pid" 2>/dev/null
    fi
    if [ -n "$svc_pid" ]; then
      # The service disconnects first: openconnect logs off and restores DNS.
      kill -TERM "$svc_pid" 2>/dev/null
      wait "$svc_pid" 2>/dev/null
    fi
    gw_down
    rm -rf "$demo"
    echo "demo: everything stopped and removed"
  }
  trap cleanup EXIT
  trap 'exit 130' INT TERM HUP

  local missing
  missing=$(gw_missing)
  [ -z "$missing" ] || { echo "demo: missing: $(echo $missing)" >&2; exit 1; }

  echo "demo: starting the gateway"
  gw_reap_stale demo
  gw_up "demo$$" || { echo "demo: the gateway did not start" >&2; exit 1; }

  echo "demo: starting the service"
  "${GW_CLIENT[@]}" "$exe" service >"$demo/service.log" 2>&1 &
  svc_pid=$!
  local _
  for _ in $(seq 100); do
    gw_client test -S /run/orva-vpn.sock && break
    kill -0 "$svc_pid" 2>/dev/null || break
    sleep 0.1
  done
  gw_client test -S /run/orva-vpn.sock ||
    { echo "demo: the service did not start" >&2; cat "$demo/service.log" >&2; exit 1; }

  echo "demo: starting the desktop client"
  local as_user=()
  if [ "$uid" -ne 0 ]; then as_user=(setpriv --reuid="$uid" --regid="$gid" --init-groups); fi
  "${GW_CLIENT_MNT[@]}" setsid "${as_user[@]}" env -u DBUS_SESSION_BUS_ADDRESS \
    HOME="${ORVA_DEMO_HOME:-$HOME}" XDG_CONFIG_HOME="$demo/config" XDG_DATA_HOME="$demo/data" \
    XDG_CACHE_HOME="$demo/cache" \
    dbus-run-session -- bash "$root/scripts/demo.sh" --desktop-session \
    "$demo" "$GW_SERVER" "$GW_USER" "$GW_PASSWORD" "$GW_PIN" \
    </dev/null >"$demo/desktop.log" 2>&1 &
  desk_pid=$!
  for _ in $(seq 150); do
    [ -e "$demo/address" ] && break
    kill -0 "$desk_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! [ -e "$demo/address" ]; then
    echo "demo: the desktop client did not start" >&2
    cat "$demo/desktop.log" >&2
    exit 1
  fi

  if ! jq -e .configured "$demo/config.json" >/dev/null 2>&1; then
    echo "demo: the settings could not be saved ($(cat "$demo/config.json" 2>/dev/null));" \
      "enter them under Settings" >&2
  fi
  local b32
  b32=$(oathtool --totp -v "$GW_SECRET" | awk -F': ' '/Base32 secret/ {print $2}')
  cat <<EOF

ORVA VPN demo is running.

  Gateway      $GW_SERVER (ocserv, its own network namespace $GW_NS_GATEWAY)
  Certificate  $GW_PIN
  User         $GW_USER
  Password     $GW_PASSWORD
  Code         the current TOTP code, new every 30 s:  oathtool --totp $GW_SECRET
               (right now: $(gw_code); for an authenticator app, the base32 secret is $b32)

  The settings above are already saved in the demo's own settings folder and keyring:
  tap the ring, type the code, and the tunnel comes up (address from 10.92.0.0/24).
EOF
  if [ -e "$demo/window" ]; then
    cat <<EOF

  The desktop client's window opens on this display (or, when it has no web view, your
  default browser). The same page, for any browser on this machine:

    $(cat "$demo/address")
EOF
  else
    cat <<EOF

  No display here: open this address in a browser on this machine
  (from elsewhere: ssh -L PORT:127.0.0.1:PORT this-machine, then the same address):

    $(cat "$demo/address")
EOF
  fi
  cat <<EOF

  Traffic through the tunnel, to watch the rates move:
    sudo ip netns exec $GW_NS_CLIENT ping -i 0.01 -s 1400 $GW_TUNNEL_IP

Press Ctrl-C to stop the demo.
EOF
  while kill -0 "$svc_pid" 2>/dev/null; do sleep 1; done
  echo "demo: the service ended:" >&2
  cat "$demo/service.log" >&2
}

case "${1:-}" in
  --desktop-session) shift; desktop_session "$@"; exit ;;
  --up) up; exit ;;
esac

cd "$root"
scripts/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux --target orva-vpn-gui

if [ "$(id -u)" -eq 0 ]; then
  up
else
  # Namespaces need root; the desktop client still runs as this user, on this display.
  keep=(ORVA_DEMO_UID="$(id -u)" ORVA_DEMO_GID="$(id -g)" ORVA_DEMO_HOME="$HOME")
  for v in DISPLAY WAYLAND_DISPLAY XAUTHORITY XDG_RUNTIME_DIR; do
    [ -n "${!v:-}" ] && keep+=("$v=${!v}")
  done
  exec sudo env "${keep[@]}" bash "$root/scripts/demo.sh" --up
fi
