#!/usr/bin/env bash
# Load on the service for a full run (60 s unless given): 200 desktop clients polling the
# status and 10 connect/disconnect loops against the openconnect stand-in, over the
# control channel. CTest runs the same program for 5 s as load.short.
#   scripts/load.sh [seconds] [linux|windows]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
preset=${2:-linux}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target orva-load fake-openconnect
if [ "$preset" = windows ]; then
  export WINEPREFIX=$PWD/build/windows/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  wineserver -p
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
  status=0
  wine build/windows/tests/orva-load.exe --seconds "$seconds" || status=$?
  wineserver -k || true
  exit $status
fi
exec build/linux/tests/orva-load --seconds "$seconds"
