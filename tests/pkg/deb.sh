#!/usr/bin/env bash
# The Debian package on this machine, for real: build it, dpkg -i, find its files, its
# dependencies and boot links, run the installed program, start the installed unit's
# command in a private mount namespace and ask its socket, then dpkg --purge and find
# nothing left. A package left by an interrupted run is purged first.
#
#   deb.sh BUILD-DEB PROGRAM UNIT-TOOL VERSION
#
# Exit code 77: not root, no dpkg, or the package's dependencies are not installed
# (scripts/setup.sh installs them), or a service of the same name was installed by hand.
set -uo pipefail

build_deb=${1:?build-deb.sh}
program=${2:?orva-vpn-gui}
unit_tool=${3:?orva-unit-file}
version=${4:?version}

skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "dpkg -i needs root"
command -v dpkg-deb >/dev/null || skip "not a Debian system"
unshare -m --propagation private true 2>/dev/null || skip "needs unshare -m for the service run"
for dep in openconnect libsecret-1-0 libgtk-3-0 libwebkit2gtk-4.1-0; do
  dpkg-query -W -f='${Status}' "$dep" 2>/dev/null | grep -q 'install ok installed' ||
    skip "$dep is not installed (scripts/setup.sh installs it)"
done
if [ -e /etc/systemd/system/orva-vpn.service ] && [ ! -L /etc/systemd/system/orva-vpn.service ]; then
  skip "orva-vpn-gui install-service has put a unit in /etc/systemd/system; the package is not tried beside it"
fi

failures=0
check() {  # description, then a command that must succeed
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

# dpkg takes a lock that apt runs elsewhere may hold for a while.
dpkg_locked() {
  local i out rc
  for ((i = 0; i < 120; i++)); do
    out=$(dpkg "$@" 2>&1); rc=$?
    if [ $rc -ne 0 ] && grep -q 'lock' <<<"$out"; then sleep 1; continue; fi
    [ -z "$out" ] || printf '%s\n' "$out"
    return $rc
  done
  printf '%s\n' "$out"
  return 1
}
state() { dpkg-query -W -f='${db:Status-Abbrev}' orva-vpn 2>/dev/null | tr -d ' '; }

work=$(mktemp -d "${TMPDIR:-/tmp}/orva-deb-test.XXXXXX")
svc_pid=""
cleanup() {
  [ -z "$svc_pid" ] || { kill -KILL "$svc_pid" 2>/dev/null; wait "$svc_pid" 2>/dev/null; }
  [ -z "$(state)" ] || dpkg_locked --purge orva-vpn >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

if [ -n "$(state)" ]; then
  echo "purging orva-vpn left by an earlier run ($(state))"
  dpkg_locked --purge orva-vpn >/dev/null || exit 1
fi
# Boot links and records a run with broken maintainer scripts may have left behind, so
# that what is checked after the purge below is this run's doing.
if [ -x /usr/bin/deb-systemd-helper ]; then
  DPKG_MAINTSCRIPT_PACKAGE=orva-vpn deb-systemd-helper purge orva-vpn.service >/dev/null 2>&1 || true
  DPKG_MAINTSCRIPT_PACKAGE=orva-vpn deb-systemd-helper unmask orva-vpn.service >/dev/null 2>&1 || true
fi

deb=$(bash "$build_deb" "$program" "$unit_tool" "$version" "$work") || exit 1
arch=$(dpkg --print-architecture)
check "the package's name carries the version" test "$(basename "$deb")" = "orva-vpn_${version}_${arch}.deb"

field() { dpkg-deb -f "$deb" "$1"; }
depends_on() {  # every named package is among the dependencies
  local names p
  names=$(field Depends | tr ',|' '\n\n' | sed 's/^ *//; s/[ (].*//')
  for p in "$@"; do grep -qxF "$p" <<<"$names" || { echo "Depends lacks $p: $(field Depends)"; return 1; }; done
}
check "the version field is the build's" test "$(field Version)" = "$version"
check "it depends on openconnect, libsecret, GTK and WebKitGTK" \
  depends_on openconnect libsecret-1-0 libgtk-3-0 libwebkit2gtk-4.1-0 libc6 libstdc++6

expected=(/usr/bin/orva-vpn-gui /lib/systemd/system/orva-vpn.service
          /usr/share/applications/orva-vpn-gui.desktop /usr/share/doc/orva-vpn/README.md)
wants=/etc/systemd/system/multi-user.target.wants/orva-vpn.service
sock_before=$([ -e /run/orva-vpn.sock ] && echo yes || echo no)

check "dpkg -i succeeds" dpkg_locked -i "$deb"
check "the package is installed" test "$(state)" = ii
listed() {
  local f list
  list=$(dpkg -L orva-vpn)
  for f in "${expected[@]}"; do grep -qxF "$f" <<<"$list" || { echo "dpkg -L lacks $f"; return 1; }; done
  # Nothing beyond those files and their folders.
  local extra
  extra=$(grep -vxF -f <(printf '%s\n' "${expected[@]}") <<<"$list" | while IFS= read -r p; do
            [ -d "$p" ] || echo "$p"; done)
  [ -z "$extra" ] || { echo "unexpected files: $extra"; return 1; }
}
check "dpkg -L lists the program, the unit, the desktop entry and the README" listed
check "the installed program answers -v" test "$(/usr/bin/orva-vpn-gui -v)" = "orva-vpn-gui $version"
# What the installed program's own install-service writes, caught in a private mount
# namespace (a tmpfs over /etc/systemd/system, a systemctl stand-in first on PATH).
same_unit_as_install_service() {
  mkdir -p "$work/bin"
  printf '#!/bin/sh\nexit 0\n' >"$work/bin/systemctl"
  chmod +x "$work/bin/systemctl"
  unshare -m --propagation private /bin/sh -c \
    'mount -t tmpfs orva-pkg-test /etc/systemd/system || exit 99
     PATH="$0:$PATH" /usr/bin/orva-vpn-gui install-service >/dev/null || exit 98
     cat /etc/systemd/system/orva-vpn.service' "$work/bin" >"$work/written.service" || return 1
  cmp /lib/systemd/system/orva-vpn.service "$work/written.service"
}
check "the unit is the one install-service writes for /usr/bin/orva-vpn-gui" same_unit_as_install_service
check "the service is enabled for boot" test "$(readlink "$wants")" = /lib/systemd/system/orva-vpn.service
desktop_entry() {
  local d=/usr/share/applications/orva-vpn-gui.desktop
  grep -qx 'Exec=orva-vpn-gui' "$d" && grep -qx 'Type=Application' "$d" || return 1
  ! command -v desktop-file-validate >/dev/null || desktop-file-validate "$d"
}
check "the desktop entry starts the desktop client" desktop_entry
if [ ! -d /run/systemd/system ]; then
  # No systemd running: the maintainer scripts must not have started anything.
  nothing_started() {
    ! pgrep -x -f '/usr/bin/orva-vpn-gui service' >/dev/null &&
      { [ "$sock_before" = yes ] || [ ! -e /run/orva-vpn.sock ]; }
  }
  check "without systemd running nothing was started" nothing_started
else
  check "systemd runs the service" systemctl is-active --quiet orva-vpn.service
fi

# The unit's own command, as systemd would run it, with a private tmpfs over /run so its
# socket never meets the host's.
exec_start=$(sed -n 's/^ExecStart=//p' /lib/systemd/system/orva-vpn.service)
unshare -m --propagation private /bin/sh -c \
  'mount -t tmpfs -o mode=0755 orva-pkg-test /run || exit 99; exec $0' "$exec_start" \
  </dev/null >"$work/svc.out" 2>"$work/svc.err" &
svc_pid=$!
sock=/proc/$svc_pid/root/run/orva-vpn.sock
socket_answers() {
  local i
  for ((i = 0; i < 60; i++)); do
    if [ "$(readlink "/proc/$svc_pid/exe" 2>/dev/null)" = /usr/bin/orva-vpn-gui ] && [ -S "$sock" ]; then
      # openconnect comes with the package's dependencies, so the service finds it.
      [ "$(curl -s --max-time 5 --unix-socket "$sock" http://orva/health)" = '{"openconnect":true}' ] && return 0
    fi
    sleep 0.5
  done
  echo "stderr: $(cat "$work/svc.err")"
  return 1
}
check "the installed service answers on its socket" socket_answers
stops_cleanly() {
  kill -TERM "$svc_pid" 2>/dev/null
  wait "$svc_pid"
  local rc=$?
  svc_pid=""
  [ $rc -eq 0 ] || echo "exit code $rc; stderr: $(cat "$work/svc.err")"
  return $rc
}
check "it stops on SIGTERM with exit code 0" stops_cleanly

check "dpkg --purge succeeds" dpkg_locked --purge orva-vpn
check "the package is gone" test -z "$(state)"
nothing_left() {
  local f left=0
  for f in "${expected[@]}" "$wants" /etc/systemd/system/orva-vpn.service \
           /var/lib/systemd/deb-systemd-helper-enabled/orva-vpn.service.dsh-also \
           /var/lib/systemd/deb-systemd-helper-enabled/multi-user.target.wants/orva-vpn.service \
           /var/lib/systemd/deb-systemd-helper-masked/orva-vpn.service; do
    if [ -e "$f" ] || [ -L "$f" ]; then echo "left: $f"; left=1; fi
  done
  return $left
}
check "nothing of it is left" nothing_left

if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
