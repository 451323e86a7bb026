#!/usr/bin/env bash
# Builds the Windows installer orva-vpn-VERSION-setup.exe with makensis (Debian's nsis).
#
#   build-installer.sh PROGRAM VERSION OUT-DIR [--openconnect=DIR] [--webview2-loader=FILE]
#
# PROGRAM is the cross-built orva-vpn-gui.exe (a stripped copy goes into the installer).
# --openconnect=DIR: a folder holding openconnect.exe with its DLLs and whatever else it
#   brings; the whole folder is installed as "openconnect" beside the program.
# --webview2-loader=FILE: WebView2Loader.dll, installed beside the program.
# Both are left out when not given (or given empty). Prints the installer's path.
set -euo pipefail

program=${1:?path of the built orva-vpn-gui.exe}
version=${2:?version}
out=${3:?output folder}
shift 3
openconnect_dir=""
loader=""
while [ $# -gt 0 ]; do
  case "$1" in
    --openconnect=*) openconnect_dir=${1#*=} ;;
    --webview2-loader=*) loader=${1#*=} ;;
    *) echo "build-installer: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
here=$(cd "$(dirname "$0")" && pwd)

command -v makensis >/dev/null || { echo "build-installer: makensis is missing (the nsis package)" >&2; exit 1; }
if [ -n "$openconnect_dir" ] && [ ! -f "$openconnect_dir/openconnect.exe" ]; then
  echo "build-installer: $openconnect_dir holds no openconnect.exe" >&2
  exit 1
fi
if [ -n "$loader" ] && [ ! -f "$loader" ]; then
  echo "build-installer: $loader does not exist" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/orva-nsis.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage=$work/stage
mkdir -p "$stage"
cp "$program" "$stage/orva-vpn-gui.exe"
strip_tool=$(command -v x86_64-w64-mingw32-strip || true)
[ -z "$strip_tool" ] || "$strip_tool" --strip-debug "$stage/orva-vpn-gui.exe"
[ -z "$loader" ] || cp "$loader" "$stage/WebView2Loader.dll"
[ -z "$openconnect_dir" ] || cp -R "$openconnect_dir/." "$stage/openconnect"

# One File and one Delete line per staged file: the uninstaller removes exactly these,
# then the folders they made, deepest first. NSIS reads "$" as a variable: doubled.
nsis_text() { printf '%s' "$1" | sed 's/\$/$$/g'; }
files=$work/files.nsh
{
  echo '!macro InstallFiles'
  (cd "$stage" && find . -type d -printf '%P\n' | LC_ALL=C sort) | while IFS= read -r d; do
    win=$(nsis_text "${d//\//\\}")
    echo "  CreateDirectory \"\$INSTDIR${win:+\\$win}\""
  done
  # The sources go to makensis under plain numbered names: a file name is only ever
  # read as installed text, never as a source path that makensis would expand.
  n=0
  mkdir -p "$work/src"
  (cd "$stage" && find . -type f -printf '%P\n' | LC_ALL=C sort) | while IFS= read -r f; do
    n=$((n + 1))
    cp "$stage/$f" "$work/src/$n"
    dir=$(dirname "$f"); [ "$dir" = . ] && dir=""
    win=$(nsis_text "${dir//\//\\}")
    echo "  SetOutPath \"\$INSTDIR${win:+\\$win}\""
    echo "  File \"/oname=$(nsis_text "$(basename "$f")")\" \"$work/src/$n\""
  done
  echo '  SetOutPath "$INSTDIR"'
  echo '!macroend'
  echo '!macro RemoveFiles'
  (cd "$stage" && find . -type f -printf '%P\n' | LC_ALL=C sort) | while IFS= read -r f; do
    echo "  Delete /REBOOTOK \"\$INSTDIR\\$(nsis_text "${f//\//\\}")\""
  done
  (cd "$stage" && find . -mindepth 1 -type d -printf '%P\n' | LC_ALL=C sort -r) | while IFS= read -r d; do
    echo "  RMDir \"\$INSTDIR\\$(nsis_text "${d//\//\\}")\""
  done
  echo '!macroend'
} >"$files"

mkdir -p "$out"
installer="$(cd "$out" && pwd)/orva-vpn-$version-setup.exe"
if ! makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DOUTFILE="$installer" -DFILES="$files" \
     "$here/orva-vpn.nsi" >"$work/makensis.log" 2>&1; then
  cat "$work/makensis.log" >&2
  exit 1
fi
echo "$installer"
