#!/bin/sh
# The desktop client's window on a private X display (Xvfb) and session bus, or, with
# "fallback", without any display. Everything runs in a network namespace of its own
# (loopback only, so the page's font hosts are unreachable at once and nothing leaves
# the machine) with a private /run, where no tunnel service answers: the page then
# shows its "service unreachable" look, which is what the colour points expect.
#
#   tests/app/window_linux.sh window|fallback GUI PROBE LOOK_DIR SHOTS_DIR
#
# window:   the window opens at 480x860, centred, with its title; it shows the page
#           (colour points of LOOK_DIR/*.look); a right click, Ctrl+Shift+I and F12 open
#           nothing and change nothing; the language switch works; closing it ends the
#           process with code 0; the page's storage is in the view's data folder.
# fallback: no display -> the fallback line, xdg-open with the page address, and the
#           page keeps being served.
set -eu

mode=$1 gui=$2 probe=$3 looks=$4 shots=$5
title="Lanestrider · Orva Cairn"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

if [ "${ORVA_WINDOW_STAGE:-}" = "" ]; then
  for tool in unshare ip mount curl; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skip: $tool is not installed"; exit 77; }
  done
  if [ "$mode" = window ]; then
    for tool in Xvfb dbus-run-session; do
      command -v "$tool" >/dev/null 2>&1 || { echo "skip: $tool is not installed"; exit 77; }
    done
  fi
  if [ "$(id -u)" -eq 0 ]; then
    isolate="unshare --net --mount"
  else
    isolate="unshare --user --map-root-user --net --mount"
  fi
  if ! $isolate true 2>/dev/null; then
    echo "skip: cannot make a network and mount namespace here"
    exit 77
  fi
  exec $isolate env ORVA_WINDOW_STAGE=isolated sh "$0" "$@"
fi

if [ "$ORVA_WINDOW_STAGE" = isolated ]; then
  ip link set lo up
  mount -t tmpfs -o mode=755 tmpfs /run
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/orva-window.XXXXXX")
  xvfb=
  cleanup() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    # The view's helper processes may still be writing their caches for a moment.
    rm -rf "$tmp" 2>/dev/null || { sleep 1; rm -rf "$tmp"; }
  }
  trap cleanup EXIT
  trap 'exit 1' INT TERM
  mkdir -p "$tmp/home/.config" "$tmp/home/.local/share" "$tmp/home/.cache" "$tmp/run" "$tmp/bin"
  chmod 700 "$tmp/run"
  # xdg-open only records what it was asked to open.
  printf '#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s/xdg-open.log"\n' "$tmp" > "$tmp/bin/xdg-open"
  chmod +x "$tmp/bin/xdg-open"
  export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share"
  export XDG_CACHE_HOME="$tmp/home/.cache" XDG_RUNTIME_DIR="$tmp/run" PATH="$tmp/bin:$PATH"
  export ORVA_TMP="$tmp"
  unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

  if [ "$mode" = fallback ]; then
    unset DISPLAY
    ORVA_WINDOW_STAGE=run sh "$0" "$@"
    exit $?
  fi

  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
  xvfb=$!
  i=0
  while [ ! -s "$tmp/display" ]; do
    i=$((i + 1))
    [ $i -le 100 ] || fail "Xvfb did not start: $(cat "$tmp/xvfb.log")"
    sleep 0.1
  done
  export DISPLAY=":$(cat "$tmp/display")"
  ORVA_WINDOW_STAGE=run dbus-run-session -- sh "$0" "$@"
  exit $?
fi

# ---- the run itself ----------------------------------------------------------------------
tmp=$ORVA_TMP
gpid=
stop_gui() {
  if [ -n "$gpid" ] && kill -0 "$gpid" 2>/dev/null; then
    kill "$gpid" 2>/dev/null || true
    wait "$gpid" 2>/dev/null || true
  fi
  gpid=
}
trap stop_gui EXIT

# Waits (at most 10 s) for the process to end; sets rc to its exit code, or "timeout".
# (Not in a command substitution: only this shell can wait for its child.)
wait_exit() {
  ( sleep 10; kill "$gpid" 2>/dev/null && echo > "$tmp/timed-out" ) &
  watchdog=$!
  rc=0
  wait "$gpid" || rc=$?
  kill "$watchdog" 2>/dev/null || true
  wait "$watchdog" 2>/dev/null || true
  gpid=
  if [ -e "$tmp/timed-out" ]; then
    rm -f "$tmp/timed-out"
    rc=timeout
  fi
}

address_re='^http://127\.0\.0\.1:[0-9]\{1,5\}/?token=[0-9a-f]\{64\}$'

if [ "$mode" = fallback ]; then
  "$gui" 2>"$tmp/gui.err" &
  gpid=$!
  i=0
  while [ ! -s "$tmp/xdg-open.log" ]; do
    i=$((i + 1))
    [ $i -le 100 ] || fail "xdg-open was not started; stderr: $(cat "$tmp/gui.err")"
    sleep 0.1
  done
  printf 'web view not available; opening in the default browser\n' > "$tmp/want.err"
  cmp -s "$tmp/gui.err" "$tmp/want.err" || fail "standard error is [$(cat "$tmp/gui.err")]"
  address=$(cat "$tmp/xdg-open.log")
  echo "$address" | grep -q "$address_re" || fail "xdg-open was given [$address]"
  # Still serving after the browser was started (and whatever became of it).
  sleep 0.5
  kill -0 "$gpid" 2>/dev/null || fail "the process ended"
  curl -sf --max-time 5 "$address" -o "$tmp/page.html" || fail "the page address does not answer"
  grep -q "<title>$title</title>" "$tmp/page.html" || fail "the answer is not the page"
  echo "fallback: line, xdg-open $address, page served"
  exit 0
fi

mkdir -p "$shots"
start_gui() {  # name of the run, for the stderr file
  "$gui" 2>"$tmp/$1.err" &
  gpid=$!
}
# "ID X Y W H" of the window, once it is mapped.
find_window() {
  "$probe" find "$title" 30 || fail "no window titled \"$title\"; stderr: $(cat "$tmp/$1.err")"
}
# The pointer away from the page, so no hover look gets in the way.
park_pointer() {
  "$probe" click "$1" -20 -20 0
}
look() {  # window, look file name, shot name
  if ! "$probe" look "$1" "$looks/$2" 30 "$shots/$3.ppm"; then
    fail "the window does not look as $2 expects (picture: $shots/$3.ppm)"
  fi
}

# First start: geometry, look, nothing extra on right click or the inspector keys.
start_gui first
found=$(find_window first) || exit 1
set -- $found
id=$1 x=$2 y=$3 w=$4 h=$5
[ "$w" -eq 480 ] && [ "$h" -eq 860 ] || fail "window is ${w}x$h, want 480x860"
# Centred on the 1280x1024 screen: (1280-480)/2, (1024-860)/2.
[ "$x" -eq 400 ] && [ "$y" -eq 82 ] || fail "window is at $x,$y, want 400,82"
park_pointer "$id"
look "$id" unreachable.look window-unreachable

# Let the page's transitions end before the picture to compare with.
sleep 1
"$probe" windows > "$tmp/windows.before"
"$probe" shot "$id" "$shots/window-before-menu.ppm"
# A right click on the page's background, then the keys that open the inspector.
"$probe" click "$id" 240 510 3
sleep 0.7
"$probe" windows > "$tmp/windows.menu"
"$probe" key "$id" ctrl+shift+i
"$probe" key "$id" F12
"$probe" key "$id" ctrl+shift+c
sleep 1
"$probe" windows > "$tmp/windows.keys"
"$probe" key "$id" Escape
park_pointer "$id"
"$probe" shot "$id" "$shots/window-after-menu.ppm"
cmp -s "$tmp/windows.before" "$tmp/windows.menu" ||
  fail "a right click opened a window: $(diff "$tmp/windows.before" "$tmp/windows.menu")"
cmp -s "$tmp/windows.before" "$tmp/windows.keys" ||
  fail "the inspector keys opened a window: $(diff "$tmp/windows.before" "$tmp/windows.keys")"
"$probe" same "$shots/window-before-menu.ppm" "$shots/window-after-menu.ppm" || fail "the page changed after the right click and the inspector keys"

# The language switch (the IT button of the title bar), then close as a window manager would.
"$probe" click "$id" 398 36 1
park_pointer "$id"
look "$id" italian.look window-italian
"$probe" close "$id"
wait_exit
[ "$rc" = 0 ] || fail "closing the window gave exit code $rc"
[ ! -s "$tmp/first.err" ] || fail "standard error: $(cat "$tmp/first.err")"
[ ! -e "$tmp/xdg-open.log" ] || fail "the browser was opened as well: $(cat "$tmp/xdg-open.log")"
# The view keeps its data in $XDG_DATA_HOME/<executable's file name>: the page's storage
# (where the language choice went) is there. The port, and with it the page's origin,
# is new at every start, so that storage is not found again by the next start.
data="$XDG_DATA_HOME/$(basename "$gui")"
[ -d "$data" ] || fail "no data folder $data"
ls "$data"/localstorage/http_127.0.0.1_*.localstorage >/dev/null 2>&1 ||
  fail "no local storage of the page in $data: $(ls -R "$data")"
echo "window: 480x860 at $x,$y, looks as expected, no menu or inspector, closes with 0, keeps its data in $data"
