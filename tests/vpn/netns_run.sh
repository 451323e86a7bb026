#!/usr/bin/env bash
# Runs a test program inside a network namespace of its own, so nothing on the host's
# network changes:
#   - "corpnet0": another tun device (no far end), 10.88.0.2/24, alias "Wintun Userspace Tunnel";
#   - "orvavpn": a tun device, 10.77.0.2/24, whose far end (tun-peer) answers echo
#     requests for 10.77.0.1 and drops everything else (10.77.0.9 never answers).
# IPv6 is off in the namespace so the kernel sends nothing of its own through the tunnel.
#
#   netns_run.sh native TUN_PEER PROGRAM [ARGS...]
#   netns_run.sh wine   TUN_PEER WINEPREFIX PROGRAM.exe [ARGS...]
#
# With "wine" the program runs under a Wine whose server and services are started inside
# the namespace (Wine reports the interfaces of the namespace its services run in), with
# its own prefix. The namespace, the peer and that Wine are removed on every way out.
# Exit code 77 means the test could not run here (no root, no tun, no namespaces).
set -uo pipefail

mode=${1:?mode}
peer=${2:?tun peer}
shift 2
prefix=""
if [ "$mode" = wine ]; then
  prefix=${1:?wine prefix}
  shift
fi
program=${1:?program}
shift

skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root to create a network namespace"
command -v ip >/dev/null || skip "needs ip (iproute2)"
[ -c /dev/net/tun ] || skip "needs /dev/net/tun"

ns="orva-mon-$$-$RANDOM"
work=$(mktemp -d "${TMPDIR:-/tmp}/orva-netns.XXXXXX")
peer_pid=""
wine_started=""

cleanup() {
  if [ -n "$wine_started" ]; then
    WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1
    WINEPREFIX="$prefix" wineserver -w >/dev/null 2>&1
  fi
  if [ -n "$peer_pid" ]; then
    kill "$peer_pid" 2>/dev/null
    wait "$peer_pid" 2>/dev/null
  fi
  # Anything of ours still in the namespace (a stand-in the program left behind).
  local pids
  pids=$(ip netns pids "$ns" 2>/dev/null)
  [ -n "$pids" ] && kill -9 $pids 2>/dev/null
  ip netns del "$ns" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

ip netns add "$ns" 2>/dev/null || skip "cannot create a network namespace"
nsx() { ip netns exec "$ns" "$@"; }

set -e
nsx ip link set lo up
nsx sh -c 'echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6; echo 1 > /proc/sys/net/ipv6/conf/default/disable_ipv6'
nsx ip tuntap add dev corpnet0 mode tun
nsx ip link set corpnet0 alias "Wintun Userspace Tunnel"
nsx ip addr add 10.88.0.2/24 dev corpnet0
nsx ip link set corpnet0 up
nsx ip tuntap add dev orvavpn mode tun
nsx ip addr add 10.77.0.2/24 dev orvavpn
nsx ip link set orvavpn up
set +e

nsx "$peer" orvavpn 10.77.0.1 "$work/peer-ready" &
peer_pid=$!
for _ in $(seq 100); do
  [ -e "$work/peer-ready" ] && break
  kill -0 "$peer_pid" 2>/dev/null || { echo "tun-peer ended early"; exit 1; }
  sleep 0.1
done
[ -e "$work/peer-ready" ] || { echo "tun-peer did not attach"; exit 1; }

export ORVA_NETNS_DEVICE=orvavpn ORVA_NETNS_ADDRESS=10.77.0.2 ORVA_NETNS_GATEWAY=10.77.0.1 \
  ORVA_NETNS_SILENT=10.77.0.9 ORVA_NETNS_OTHER=corpnet0 ORVA_NETNS_OTHER_ADDRESS=10.88.0.2 \
  ORVA_NETNS_OTHER_ALIAS="Wintun Userspace Tunnel"

case "$mode" in
  native)
    nsx "$program" "$@"
    rc=$?
    ;;
  wine)
    command -v wine >/dev/null || skip "needs wine"
    export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    mkdir -p "$WINEPREFIX"
    # A server of this prefix left by an earlier run lives in that run's namespace.
    wineserver -k >/dev/null 2>&1
    wineserver -w >/dev/null 2>&1
    wine_started=1
    nsx wineserver -p
    # Start-up with all streams on /dev/null first; a first run with piped output hangs.
    nsx wine cmd.exe /c exit </dev/null >/dev/null 2>&1
    nsx wine "$program" "$@"
    rc=$?
    ;;
  *)
    echo "unknown mode: $mode"
    rc=2
    ;;
esac
exit $rc
