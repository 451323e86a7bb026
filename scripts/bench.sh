#!/usr/bin/env bash
# The benchmarks: builds what they need, then runs the service and `orva-vpn-gui --serve`
# in a private mount and network namespace (a tmpfs on /run for the control socket, a
# tun device "orvavpn" whose far end answers the echo) with the openconnect stand-in,
# and prints the figures as a Markdown table. Nothing on the host changes; everything it
# starts ends with it. Needs root (for the namespaces).
#
#   scripts/bench.sh              all figures (about a minute and a half once built)
#   ORVA_BENCH_WINDOWS=0 ...      without building the Windows executable for its size
#   ORVA_BENCH_REST=N ...         seconds of each at-rest sample (default 30)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
lin=$root/build/linux

if [ -z "${ORVA_BENCH_INSIDE:-}" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "bench.sh: needs root for its private namespaces" >&2; exit 1; }
  for tool in unshare ip strip; do
    command -v "$tool" >/dev/null || { echo "bench.sh: needs $tool" >&2; exit 1; }
  done
  [ -c /dev/net/tun ] || { echo "bench.sh: needs /dev/net/tun" >&2; exit 1; }

  echo "== building (Linux)" >&2
  cmake --preset linux >/dev/null
  cmake --build --preset linux --target orva-vpn-gui fake-openconnect tun-peer orva-bench >&2

  work=$(mktemp -d "${TMPDIR:-/tmp}/orva-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT

  cp "$lin/src/orva-vpn-gui" "$work/linux-gui"
  strip "$work/linux-gui"
  size_linux=$(stat -c %s "$work/linux-gui")
  size_windows=""
  if [ "${ORVA_BENCH_WINDOWS:-1}" != 0 ] && command -v x86_64-w64-mingw32-g++ >/dev/null; then
    echo "== building (Windows, for its size)" >&2
    if cmake --preset windows >/dev/null && cmake --build --preset windows --target orva-vpn-gui >&2; then
      cp "$root/build/windows/src/orva-vpn-gui.exe" "$work/windows-gui.exe"
      x86_64-w64-mingw32-strip "$work/windows-gui.exe"
      size_windows=$(stat -c %s "$work/windows-gui.exe")
    else
      echo "bench.sh: the Windows build failed; its size is left out" >&2
    fi
  fi

  echo "== measuring" >&2
  ORVA_BENCH_INSIDE=1 ORVA_BENCH_WORK=$work ORVA_BENCH_SIZES="$size_linux $size_windows" \
    unshare --mount --net --propagation private bash "$0"
  exit $?
fi

# ---- inside the private namespaces
work=$ORVA_BENCH_WORK
read -r size_linux size_windows <<<"$ORVA_BENCH_SIZES" || true
pids=()
service_pid=""
cleanup() {
  local p
  # The desktop client first, then the service (which ends the stand-in in order).
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  [ -n "$service_pid" ] && { kill "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null; } || true
  [ -n "${peer_pid:-}" ] && { kill "$peer_pid" 2>/dev/null; wait "$peer_pid" 2>/dev/null; } || true
}
trap cleanup EXIT

mount -t tmpfs -o mode=0755 orva-bench /run
mkdir -p /run/orva-bench/marks "$work/bin" "$work/home/.config"

ip link set lo up
echo 1 >/proc/sys/net/ipv6/conf/all/disable_ipv6
echo 1 >/proc/sys/net/ipv6/conf/default/disable_ipv6
ip tuntap add dev orvavpn mode tun
ip addr add 10.77.0.2/24 dev orvavpn
ip link set orvavpn up
"$lin/tests/tun-peer" orvavpn 10.77.0.1 /run/orva-bench/peer-ready &
peer_pid=$!
for _ in $(seq 100); do [ -e /run/orva-bench/peer-ready ] && break; sleep 0.05; done
[ -e /run/orva-bench/peer-ready ] || { echo "bench.sh: tun-peer did not attach" >&2; exit 1; }

# The service finds "openconnect" on its PATH: the stand-in, following the script the
# benchmark writes before each connect.
ln -s "$lin/tests/fake-openconnect" "$work/bin/openconnect"
: >/run/orva-bench/script
PATH=$work/bin:$PATH ORVA_FAKE_SCRIPT=/run/orva-bench/script "$lin/src/orva-vpn-gui" service \
  >"$work/service.log" 2>&1 &
service_pid=$!
for _ in $(seq 200); do [ -S /run/orva-vpn.sock ] && break; sleep 0.05; done
[ -S /run/orva-vpn.sock ] || { echo "bench.sh: the service did not start:" >&2; cat "$work/service.log" >&2; exit 1; }

HOME=$work/home XDG_CONFIG_HOME=$work/home/.config "$lin/src/orva-vpn-gui" --serve \
  >/dev/null 2>"$work/gui.log" &
gui_pid=$!
pids+=("$gui_pid")
address=""
for _ in $(seq 200); do
  address=$(sed -n 's|.*serving at http://\(127\.0\.0\.1:[0-9]*\)/?token=\([0-9a-f]*\) .*|\1 \2|p' "$work/gui.log")
  [ -n "$address" ] && break
  sleep 0.05
done
[ -n "$address" ] || { echo "bench.sh: the desktop client printed no address:" >&2; cat "$work/gui.log" >&2; exit 1; }
read -r ui token <<<"$address"

args=(--ui="$ui" --token="$token" --socket=/run/orva-vpn.sock
      --service-pid="$service_pid" --gui-pid="$gui_pid"
      --script=/run/orva-bench/script --mark-dir=/run/orva-bench/marks
      --gateway=10.77.0.1 --tunnel-address=10.77.0.2
      --rest-seconds="${ORVA_BENCH_REST:-30}" --size-linux="$size_linux")
[ -n "${size_windows:-}" ] && args+=(--size-windows="$size_windows")

echo
echo "Measured $(date -u "+%Y-%m-%d %H:%M UTC") on $(nproc) × $(sed -n "s/^model name[[:space:]]*: //p" /proc/cpuinfo | head -n 1), $(uname -sr); load average $(cut -d" " -f1-3 /proc/loadavg) at the start."
echo
"$lin/bench/orva-bench" run "${args[@]}"
echo
echo "Load average $(cut -d' ' -f1-3 /proc/loadavg) at the end."
