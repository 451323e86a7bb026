#!/usr/bin/env bash
# The Windows desktop client's window host under Wine, which has no WebView2 runtime.
# Each case copies orva-vpn-gui.exe into a folder of its own, beside either nothing, a
# loader DLL without the entry point, or the project's stand-in loader (which answers
# with stand-in objects, failing at a chosen step, and records every call). The stand-in
# shows that our side of the sequence is right; it says nothing about the real runtime.
#
#   tests/app/window_wine.sh GUI_EXE STANDIN_DLL NOENTRY_DLL WINEPREFIX
#
# Success: the calls come in order (user-data folder, STA, window title, size and place,
# settings off, bounds, navigate, focus on activation, bounds after a resize), closing
# the window ends the process with code 0 and every object is released.
# Every failure: the fallback line on standard error, the default browser given the page
# address through rundll32 (Wine hands it to xdg-open, which the test replaces), the
# page still served, and every object made so far released.
set -uo pipefail

gui=$1 standin=$2 noentry=$3
export WINEPREFIX=$4 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

for tool in wine wineserver curl Xvfb; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skip: $tool is not installed"; exit 77; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/orva-window-wine.XXXXXX")
xvfb=
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  wineserver -k 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

# A display for Wine's windows.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
[ -s "$tmp/display" ] || { echo "FAIL: Xvfb did not start: $(cat "$tmp/xvfb.log")"; exit 1; }
export DISPLAY=":$(cat "$tmp/display")"

# xdg-open, which Wine's browser hand-off runs, only records the address.
mkdir -p "$tmp/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >> "$ORVA_XDG_LOG"\n' > "$tmp/bin/xdg-open"
chmod +x "$tmp/bin/xdg-open"
export PATH="$tmp/bin:$PATH"

# A wineserver of this prefix's own, started with the display above: Wine keeps the
# screen it found when the prefix's server started, so the prefix is not shared with
# runs that have no display. Pre-warmed with all streams on /dev/null, or piped runs hang.
mkdir -p "$WINEPREFIX"
wineserver -p10 </dev/null >/dev/null 2>&1
wine cmd.exe /c exit </dev/null >/dev/null 2>&1

appdata=$(wine cmd.exe /c echo %AppData% 2>/dev/null | tr -d '\r')
[ -n "$appdata" ] || { echo "FAIL: no AppData in the Wine prefix"; exit 1; }

addr='http://127\.0\.0\.1:[0-9]+/\?token=[0-9a-f]{64}'
create="create browserFolder=<null> userData=$(printf '%s' "$appdata\\orva-vpn-gui.exe" | sed 's/[][\\.*^$?+(){}|]/\\&/g') options=<null> apartment=sta"
parent='environment\.CreateCoreWebView2Controller title=Lanestrider · Orva Cairn outer=400,82,880,942 screen=1280x1024 overlappedwindow=1 icon=0 visible=[01]'
# The calls of a complete set-up, in order; each failing case expects a prefix of it.
full=(
  "$create"
  'environment handler <- environment'
  "$parent"
  'controller handler <- controller'
  'controller\.get_CoreWebView2'
  'webview\.get_Settings'
  'settings\.put_AreDevToolsEnabled 0'
  'settings\.put_AreDefaultContextMenusEnabled 0'
  'controller\.put_Bounds 0,0,([0-9]+),([0-9]+) client=0,0,\1,\2'
  "webview\\.Navigate $addr"
)
released() {  # the objects made so far, released in reverse order
  local n=$1 out=()
  [ "$n" -ge 8 ] && out+=('freed settings')
  [ "$n" -ge 6 ] && out+=('freed webview')
  [ "$n" -ge 5 ] && out=('controller\.Close' "${out[@]}") && out+=('freed controller')
  [ "$n" -ge 3 ] && out+=('freed environment')
  printf '%s\n' "${out[@]}"
}
prefix() { printf '%s\n' "${full[@]:0:$1}"; }

# name | folder contents | failing step | expected calls (patterns, one per line)
declare -A dll step want
case_add() { dll[$1]=$2; step[$1]=$3; want[$1]=$4; }
case_add no-loader      none     ''                ''
case_add no-entry       noentry  ''                ''
case_add create         standin  create            "$(prefix 1)"
case_add environment    standin  environment       "$(prefix 1; echo 'environment handler <- E_FAIL')"
case_add environment-null standin environment-null "$(prefix 1; echo 'environment handler <- S_OK, no environment')"
case_add controller-call standin controller-call   "$(prefix 3; released 3)"
case_add controller     standin  controller        "$(prefix 3; echo 'controller handler <- E_FAIL'; released 3)"
case_add webview        standin  webview           "$(prefix 5; released 5)"
case_add settings       standin  settings          "$(prefix 6; released 6)"
case_add devtools       standin  devtools          "$(prefix 7; released 8)"
case_add menus          standin  menus             "$(prefix 8; released 8)"
case_add navigate       standin  navigate          "$(prefix 10; released 10)"
case_add success        standin  ''                "$(prefix 10
  echo 'controller\.MoveFocus 0'
  echo 'controller\.put_Bounds 0,0,([0-9]+),([0-9]+) client=0,0,\1,\2'
  echo 'shown visible=1'
  echo 'user resizes to 600x700'
  echo 'controller\.put_Bounds 0,0,([0-9]+),([0-9]+) client=0,0,\1,\2'
  echo 'user activates another window'
  echo 'user activates the window again'
  echo 'controller\.MoveFocus 0'
  echo 'user closes the window'
  released 10)"

# Compares a calls file with the expected patterns, line by line.
check_calls() {  # file, patterns
  local -a got exp
  mapfile -t got < <(tr -d '\r' 2>/dev/null < "$1")
  [ -n "$2" ] && mapfile -t exp <<< "$2" || exp=()
  local i
  for ((i = 0; i < ${#exp[@]} || i < ${#got[@]}; i++)); do
    if [ $i -ge ${#got[@]} ]; then echo "missing call $((i + 1)): ${exp[$i]}"; return 1; fi
    if [ $i -ge ${#exp[@]} ]; then echo "unexpected call $((i + 1)): ${got[$i]}"; return 1; fi
    if ! [[ ${got[$i]} =~ ^${exp[$i]}$ ]]; then
      echo "call $((i + 1)) is [${got[$i]}], want [${exp[$i]}]"
      return 1
    fi
  done
  return 0
}

# After the window was made 120 pixels wider, the view is as much wider as well.
check_resize() {  # file
  local first last
  first=$(tr -d '\r' < "$1" | grep '^controller\.put_Bounds' | head -n 1 | sed 's/^controller\.put_Bounds 0,0,\([0-9]*\),.*/\1/')
  last=$(tr -d '\r' < "$1" | grep '^controller\.put_Bounds' | tail -n 1 | sed 's/^controller\.put_Bounds 0,0,\([0-9]*\),.*/\1/')
  [ $((last - first)) -eq 120 ] || { echo "view width went from $first to $last after the resize, want +120"; return 1; }
}

run_case() {  # name; writes the verdict to $tmp/NAME/verdict
  local name=$1 dir=$tmp/$1
  mkdir -p "$dir"
  cp "$gui" "$dir/orva-vpn-gui.exe"
  case ${dll[$name]} in
    standin) cp "$standin" "$dir/WebView2Loader.dll" ;;
    noentry) cp "$noentry" "$dir/WebView2Loader.dll" ;;
  esac
  local verdict=$dir/verdict
  ORVA_WEBVIEW2_LOG="Z:${dir//\//\\}\\calls.log" ORVA_WEBVIEW2_FAIL=${step[$name]} ORVA_XDG_LOG=$dir/xdg-open.log \
    wine "$dir/orva-vpn-gui.exe" </dev/null >/dev/null 2>"$dir/stderr" &
  local pid=$! rc=
  if [ "$name" = success ]; then
    for _ in $(seq 300); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
    if kill -0 $pid 2>/dev/null; then
      kill $pid; wait $pid 2>/dev/null
      echo "FAIL $name: the process did not end when its window was closed; stderr: $(cat "$dir/stderr")" > "$verdict"
      return
    fi
    wait $pid; rc=$?
    [ "$rc" = 0 ] || { echo "FAIL $name: exit code $rc; stderr: $(cat "$dir/stderr")" > "$verdict"; return; }
    [ ! -s "$dir/stderr" ] || { echo "FAIL $name: stderr [$(cat "$dir/stderr")]" > "$verdict"; return; }
    [ ! -e "$dir/xdg-open.log" ] || { echo "FAIL $name: the browser was opened too" > "$verdict"; return; }
  else
    for _ in $(seq 300); do [ -s "$dir/xdg-open.log" ] && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done
    local address
    address=$(cat "$dir/xdg-open.log" 2>/dev/null)
    if ! [[ $address =~ ^$addr$ ]]; then
      kill $pid 2>/dev/null; wait $pid 2>/dev/null
      echo "FAIL $name: the browser was given [$address]; stderr: $(cat "$dir/stderr")" > "$verdict"
      return
    fi
    sleep 0.3
    local served=yes
    kill -0 $pid 2>/dev/null || served="no (the process ended)"
    curl -sf --max-time 10 "$address" -o "$dir/page.html" && grep -q '<title>Lanestrider · Orva Cairn</title>' "$dir/page.html" ||
      served="no (the address does not give the page)"
    kill $pid 2>/dev/null; wait $pid 2>/dev/null
    [ "$served" = yes ] || { echo "FAIL $name: page served: $served" > "$verdict"; return; }
    if [ "$(tr -d '\r' < "$dir/stderr")" != "WebView2 runtime not found; opening in the default browser" ]; then
      echo "FAIL $name: stderr [$(cat "$dir/stderr")]" > "$verdict"
      return
    fi
  fi
  local why
  if ! why=$(check_calls "$dir/calls.log" "${want[$name]}"); then
    { echo "FAIL $name: $why"; echo "calls:"; tr -d '\r' 2>/dev/null < "$dir/calls.log"; } > "$verdict"
    return
  fi
  if [ "$name" = success ] && ! why=$(check_resize "$dir/calls.log"); then
    echo "FAIL $name: $why" > "$verdict"
    return
  fi
  echo "ok   $name" > "$verdict"
}

names=(no-loader no-entry create environment environment-null controller-call controller webview settings devtools menus
       navigate success)
for name in "${names[@]}"; do
  run_case "$name" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done
pids=()

status=0
for name in "${names[@]}"; do
  cat "$tmp/$name/verdict" 2>/dev/null || { echo "FAIL $name: no verdict"; status=1; continue; }
  grep -q '^ok' "$tmp/$name/verdict" || status=1
done
exit $status
