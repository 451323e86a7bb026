#!/usr/bin/env bash
# End to end against a real gateway (tests/gateway/lib.sh): the service runs in the client
# network namespace and starts the real openconnect; the desktop client runs in --serve
# mode in the client's mount namespace (where the service's socket is) but on the host's
# network, as the demo runs it; everything is driven through the desktop's UI API only.
#
#   tests/gateway/e2e.sh PATH/TO/orva-vpn-gui
#
# Exit code 77: could not run here (not root, or a tool is missing).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
gui=$(realpath "${1:?usage: e2e.sh ORVA_GUI}")

skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root for network namespaces"
# shellcheck source=lib.sh
. "$here/lib.sh"
missing=$(gw_missing)
for t in curl jq dbus-run-session gnome-keyring-daemon setsid; do
  command -v "$t" >/dev/null 2>&1 || missing+=" $t"
done
[ -z "${missing// /}" ] || skip "missing: $(echo $missing)"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/orva-e2e.XXXXXX")
svc_pid=""
desk_pid=""
failures=0
passes=0

stop_desktop() {
  [ -n "$desk_pid" ] || return 0
  # The desktop runs under the keyring wrapper, in a process group of its own; ending
  # the program lets the wrapper stop its keyring and bus.
  local p
  p=$(pgrep -g "$desk_pid" -x orva-vpn-gui)
  [ -n "$p" ] && kill -TERM $p 2>/dev/null
  for _ in $(seq 50); do kill -0 "$desk_pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL -- "-$desk_pid" 2>/dev/null
  { wait "$desk_pid"; } 2>/dev/null
  desk_pid=""
}
stop_service() {
  [ -n "$svc_pid" ] || return 0
  kill -TERM "$svc_pid" 2>/dev/null
  { wait "$svc_pid"; } 2>/dev/null
  svc_pid=""
}
cleanup() {
  stop_desktop
  stop_service
  gw_down
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

ok() { passes=$((passes + 1)); echo "ok   $*"; }
bad() { failures=$((failures + 1)); echo "FAIL $*"; }
# jq's verdict on a JSON text: JSON FILTER [jq options...]
holds() { local j=$1 f=$2; shift 2; jq -e "$@" "$f" <<<"$j" >/dev/null 2>&1; }
# Runs the command until it succeeds, for at most 5 s: openconnect prints its address line
# before its script has configured the adapter and DNS, so "connected" can come first.
eventually() {
  local deadline=$(( $(date +%s) + 5 ))
  until "$@"; do
    [ "$(date +%s)" -ge "$deadline" ] && return 1
    sleep 0.2
  done
}
check() {  # description, then a command that must succeed
  local what=$1; shift
  if "$@"; then ok "$what"; else bad "$what"; fi
}
dump_logs() {
  echo "--- service"; cat "$tmp/service.log" 2>/dev/null
  echo "--- desktop"; cat "$tmp/desktop.log" 2>/dev/null
  echo "--- ocserv"; tail -n 30 "$GW_WORK/ocserv.log" 2>/dev/null
}
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
die() { echo "FAIL $*"; dump_logs; exit 1; }

t_start=$(date +%s.%N)
gw_reap_stale e2e
gw_up "e2e$$" || die "gateway did not come up"

# The service, in the foreground, in the client namespace.
"${GW_CLIENT[@]}" "$gui" service >"$tmp/service.log" 2>&1 &
svc_pid=$!
for _ in $(seq 100); do
  gw_client test -S /run/orva-vpn.sock && break
  kill -0 "$svc_pid" 2>/dev/null || break
  sleep 0.1
done
gw_client test -S /run/orva-vpn.sock || die "the service did not open /run/orva-vpn.sock"

# The desktop client with a keyring and settings folder of its own.
"${GW_CLIENT_MNT[@]}" setsid sh "$root/tests/secret/run_keyring.sh" "$gui" --serve \
  </dev/null >"$tmp/desktop.log" 2>&1 &
desk_pid=$!
url=""
for _ in $(seq 100); do
  url=$(grep -o 'serving at http://[^ ]*' "$tmp/desktop.log" | head -n 1 | sed 's/^serving at //')
  [ -n "$url" ] && break
  kill -0 "$desk_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$url" ] || die "the desktop client printed no address"
base=${url%%/\?*}
token=${url##*token=}

api() {  # METHOD PATH [JSON]; prints the body, then the status code on a line of its own
  local args=(-s -X "$1" -H "Authorization: Bearer $token" -w '\n%{http_code}')
  [ $# -ge 3 ] && args+=(-H 'Content-Type: application/json' --data-binary "$3")
  curl "${args[@]}" "$base$2"
}
body() { sed '$d' <<<"$1"; }
code() { tail -n 1 <<<"$1"; }
status() { api GET /api/status | sed '$d'; }
field() { jq -r ".$1" <<<"$2"; }

# Polls the status until the jq condition holds; prints the last status. Time-out in s.
wait_status() {
  local cond=$1 limit=${2:-20} s
  local deadline=$(( $(date +%s) + limit ))
  while :; do
    s=$(status)
    if jq -e "$cond" <<<"$s" >/dev/null 2>&1; then echo "$s"; return 0; fi
    [ "$(date +%s)" -ge "$deadline" ] && { echo "$s"; return 1; }
    sleep 0.2
  done
}

save_settings() {  # pin
  api POST /api/config "$(jq -nc --arg s "$GW_SERVER" --arg u "$GW_USER" --arg p "$GW_PASSWORD" \
    --arg c "$1" '{server:$s, username:$u, password:$p, serverCert:$c}')"
}

connect() {  # code
  api POST /api/connect "$(jq -nc --arg o "$1" '{otp:$o}')"
}

# --- settings
r=$(api GET /api/config)
check "settings: the service answers and found openconnect; the keyring is there" \
  holds "$(body "$r")" '.service and .openconnect and .keyring'
r=$(save_settings "$GW_PIN")
check "settings saved with the gateway's pin ($(code "$r"))" \
  holds "$(body "$r")" '.configured and .serverCert == $c' --arg c "$GW_PIN"
resolv_before=$(cat "$GW_RESOLV")

# --- connect with the current code
t0=$(date +%s.%N)
r=$(connect "$(gw_fresh_code)")
check "connect answers 202" test "$(code "$r")" = 202
s=$(wait_status '.state == "connected"' 20)
t1=$(date +%s.%N)
check "state connected" test "$(field state "$s")" = connected
assigned=$(gw_occtl show users | awk -v u="$GW_USER" '$2 == u {print $5; exit}')
check "the address is the one the gateway assigned (${assigned:-none})" \
  test -n "$assigned" -a "$(field ip "$s")" = "$assigned"
check "the adapter orvavpn carries it" \
  eventually sh -c "ip -n '$GW_NS_CLIENT' -4 -br addr show orvavpn | grep -qw '$assigned'"
check "vpnc-script put the gateway's DNS into the client's resolv.conf" eventually grep -q "$GW_DNS" "$GW_RESOLV"
check "server and user name reported" \
  test "$(field server "$s")/$(field username "$s")" = "$GW_SERVER/$GW_USER"
echo "     connect to connected: $(elapsed "$t0" "$t1") s"

# --- traffic through the tunnel moves the counters and rates
ip netns exec "$GW_NS_CLIENT" ping -q -i 0.05 -s 1200 -w 4 "$GW_TUNNEL_IP" >/dev/null 2>&1 &
ping_pid=$!
s1=$(wait_status '.rxBytes > 0 and .txBytes > 0 and .downBps > 0 and .upBps > 0' 6)
check "rates and totals above 0 under traffic" test $? -eq 0
sleep 1.2
s2=$(status)
check "totals grow with traffic ($(field rxBytes "$s1") -> $(field rxBytes "$s2") bytes in)" \
  holds "$s2" '.rxBytes > $a.rxBytes and .txBytes > $a.txBytes' --argjson a "$s1"
check "rates reflect the pings (down $(field downBps "$s2") bit/s)" \
  holds "$s2" '.downBps >= 8 * 1200 and .upBps >= 8 * 1200'
wait "$ping_pid" 2>/dev/null
s=$(wait_status '.latencyMs > 0' 6)
check "latency above 0 ($(field latencyMs "$s") ms)" test $? -eq 0
check "uptime and since set" holds "$s" '.since > 0'

# --- disconnect
t0=$(date +%s.%N)
r=$(api POST /api/disconnect)
check "disconnect answers 200" test "$(code "$r")" = 200
s=$(wait_status '.state == "disconnected"' 10)
t1=$(date +%s.%N)
check "state disconnected with no error" holds "$s" '.state == "disconnected" and .error == "" and .ip == ""'
check "the adapter is gone" sh -c "! ip -n '$GW_NS_CLIENT' link show orvavpn >/dev/null 2>&1"
check "resolv.conf restored" test "$(cat "$GW_RESOLV")" = "$resolv_before"
echo "     disconnect to disconnected: $(elapsed "$t0" "$t1") s"

# --- failures each end in "error" with openconnect's exit message
expect_error() {  # description
  local s
  s=$(wait_status '.state == "error"' 20)
  check "$1: error \"$(field error "$s")\"" \
    holds "$s" '.error == "openconnect exited: exit status 1" and .ip == ""'
}

good=$(gw_fresh_code)
wrong=$(printf '%06d' $(( (10#$good + 1) % 1000000 )))
r=$(connect "$wrong")
check "connect with a wrong code answers 202" test "$(code "$r")" = 202
expect_error "wrong code"

other_pin="pin-sha256:Off732kPVdvSK9UwZev39yY/o/O6v4Z8tJip2lyHd08="  # some other key's pin
r=$(save_settings "$other_pin")
check "settings saved with a wrong pin ($(code "$r"))" test "$(code "$r")" = 200
r=$(connect "$(gw_fresh_code)")
expect_error "wrong pin"

save_settings "$GW_PIN" >/dev/null
r=$(connect "$(gw_fresh_code)")
s=$(wait_status '.state == "connected"' 20)
check "connected again" test "$(field state "$s")" = connected
eventually sh -c "ip -n '$GW_NS_CLIENT' -4 -br addr show orvavpn 2>/dev/null | grep -q ."
gw_occtl disconnect user "$GW_USER" >/dev/null
expect_error "gateway drops the user"
check "resolv.conf restored after the drop" test "$(cat "$GW_RESOLV")" = "$resolv_before"
check "the adapter is gone after the drop" sh -c "! ip -n '$GW_NS_CLIENT' link show orvavpn >/dev/null 2>&1"

echo "     whole run: $(elapsed "$t_start" "$(date +%s.%N)") s"
[ "$failures" -eq 0 ] || dump_logs
echo "gateway e2e: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
