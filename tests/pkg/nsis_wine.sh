#!/usr/bin/env bash
# The Windows installer under Wine, in a Wine prefix of its own (made afresh, removed at
# the end): build it with the bundled openconnect and WebView2 loader, install silently,
# find the files, the shortcut, the uninstall entry and the running service answering on
# its pipe; install again over it; uninstall silently and find all of it gone.
#
#   nsis_wine.sh BUILD-INSTALLER PROGRAM.exe VERSION PROBE.exe OPENCONNECT.exe PREFIX
#
# OPENCONNECT.exe stands in for openconnect.exe (the service only looks for it). Exit
# code 77: makensis or wine is missing.
set -uo pipefail

build_installer=${1:?build-installer.sh}
program=${2:?orva-vpn-gui.exe}
version=${3:?version}
probe=${4:?service-probe.exe}
openconnect=${5:?openconnect stand-in}
prefix=${6:?wine prefix}

skip() { echo "skipped: $*"; exit 77; }
command -v makensis >/dev/null || skip "makensis (the nsis package) is not installed"
command -v wine >/dev/null || skip "wine is not installed"

failures=0
check() {  # description, then a command that must succeed
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

# winemenubuilder is off: it would mirror the Start-menu shortcut into the host's menus.
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
work=$(mktemp -d "${TMPDIR:-/tmp}/orva-nsis-test.XXXXXX")
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work" "$prefix"
}
trap cleanup EXIT
# A prefix left by an interrupted run still holds its service, which Wine would start.
wineserver -k >/dev/null 2>&1 || true
rm -rf "$prefix"

# The optional inputs, given: openconnect with a DLL and a file in a subfolder, and a
# loader DLL (only their places are checked; nothing loads them).
mkdir -p "$work/oc/share"
cp "$openconnect" "$work/oc/openconnect.exe"
echo "library stand-in" >"$work/oc/libgnutls-30.dll"
echo "script stand-in" >"$work/oc/share/vpnc-script.js"
echo "loader stand-in" >"$work/WebView2Loader.dll"
installer=$(bash "$build_installer" "$program" "$version" "$work/out" \
              --openconnect="$work/oc" --webview2-loader="$work/WebView2Loader.dll") || exit 1
check "the installer's name carries the version" test "$(basename "$installer")" = "orva-vpn-$version-setup.exe"

# The prefix is made by the first run (the slowest part of the test).
mkdir -p "$prefix"
wineserver -p
wine cmd.exe /c exit </dev/null >/dev/null 2>&1

c=$prefix/drive_c
dir="$c/Program Files/ORVA Lanestrider"
shortcut="$c/ProgramData/Microsoft/Windows/Start Menu/Programs/ORVA Lanestrider.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\orva-vpn'
installed=("orva-vpn-gui.exe" "WebView2Loader.dll" "uninstall.exe" "openconnect/openconnect.exe"
           "openconnect/libgnutls-30.dll" "openconnect/share/vpnc-script.js")

probe() { wine "$probe" </dev/null 2>/dev/null | tr -d '\r'; }
# Waits (30 s at most) until the probe's report holds every given line.
wait_probe() {
  local report i line ok
  for ((i = 0; i < 60; i++)); do
    report=$(probe)
    ok=1
    for line in "$@"; do
      grep -qxF -- "$line" <<<"$report" || ok=0
    done
    [ $ok -eq 1 ] && return 0
    sleep 0.5
  done
  echo "last report:"; echo "$report"
  return 1
}
service_up() {
  wait_probe "state: running" "binary: \"C:\\Program Files\\ORVA Lanestrider\\orva-vpn-gui.exe\" service" \
             "pipe: up" "openconnect: yes"
}
reg_value() { wine reg query "$key" /v "$1" </dev/null 2>/dev/null | tr -d '\r' | awk -v n="$1" '$1 == n {print $3}'; }
all_installed() {
  local f
  for f in "${installed[@]}"; do [ -f "$dir/$f" ] || { echo "missing: $f"; return 1; }; done
}
nothing_left() {
  [ ! -e "$dir" ] || { echo "left:"; (cd "$dir" && find . | sed 's/^/  /'); return 1; }
}

run_installer() {
  local rc
  wine "$installer" /S </dev/null >/dev/null 2>&1
  rc=$?
  [ $rc -eq 0 ] || echo "installer exit code $rc"
  return $rc
}

check "silent install exits with 0" run_installer
check "every file is installed" all_installed
check "the installed program answers -v" \
  test "$(wine "$dir/orva-vpn-gui.exe" -v </dev/null 2>/dev/null | tr -d '\r')" = "orva-vpn-gui $version"
check "the Start-menu shortcut exists" test -f "$shortcut"
check "the uninstall entry names the version" test "$(reg_value DisplayVersion)" = "$version"
check "the service runs and answers on the pipe" service_up

# Again over the running installation: the old service is removed first, so its
# program can be replaced, and the new one runs.
check "a second silent install exits with 0" run_installer
check "after the second install the service runs and answers" service_up

# The uninstaller copies itself away and returns at once; the copy does the work.
wine "$dir/uninstall.exe" /S </dev/null >/dev/null 2>&1
gone() {
  local i
  for ((i = 0; i < 60; i++)); do
    [ ! -e "$dir" ] && return 0
    sleep 0.5
  done
  return 1
}
gone
check "silent uninstall removes every file and the folder" nothing_left
check "the service is gone and the pipe is closed" wait_probe "state: absent" "binary: " "pipe: down"
check "the shortcut is gone" test ! -e "$shortcut"
check "the uninstall entry is gone" test -z "$(reg_value DisplayVersion)"

if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
