#!/usr/bin/env bash
# The product's main job, run locally: builds the Linux executable, starts the tunnel
# service in the foreground on its control socket, and talks to it the way the desktop
# client does. Ctrl-C stops everything.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux --target orva-vpn-gui

exe=$PWD/build/linux/src/orva-vpn-gui
sock=/run/orva-vpn.sock
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

"$exe" -v
"${sudo_cmd[@]}" "$exe" service &
svc=$!
trap '"${sudo_cmd[@]}" kill -TERM $svc 2>/dev/null || true; wait $svc 2>/dev/null || true' EXIT INT TERM

for _ in $(seq 50); do [ -S "$sock" ] && break; sleep 0.1; done
ask() { curl -s --unix-socket "$sock" "$@"; echo; }
echo "service health:"; ask http://pipe/health
echo "service status:"; ask http://pipe/status
echo
echo "The service is serving $sock; try for example:"
echo "  curl --unix-socket $sock http://pipe/status"
echo "Press Ctrl-C to stop it."
wait $svc
