#!/usr/bin/env bash
# Installs every Debian and npm package the project needs. Idempotent: packages that are
# already installed are skipped, and npm is only run when its modules are missing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  # Windows cross build, its test runner and its installer
  g++-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64 wine wine64 nsis
  # libraries
  libboost-dev nlohmann-json3-dev googletest libgtest-dev libgmock-dev
  libsecret-1-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  # real peers in tests: gateway, client, keyring, display, browser
  ocserv openconnect gnutls-bin oathtool iproute2 iputils-ping procps
  curl jq dbus dbus-x11 gnome-keyring libsecret-tools xvfb xauth chromium
  # fuzzing
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# Node.js and npm come with the machine (a newer Node than Debian's); only install
# Debian's when there is none, since the two conflict.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=300 update -qq
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "${missing[@]}"
fi

# The ocserv package starts a system-wide daemon on port 443; the project runs its own
# gateway in a network namespace, so the packaged one is kept out of the way.
if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet ocserv 2>/dev/null; then
  "${sudo_cmd[@]}" systemctl disable --now ocserv >/dev/null 2>&1 || true
fi

# Browser tests drive Debian's chromium through playwright-core; no browser is downloaded.
if [ -f "$here/tests/web/package.json" ] && [ ! -d "$here/tests/web/node_modules/playwright-core" ]; then
  (cd "$here/tests/web" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm install --no-audit --no-fund --silent)
fi
echo "setup: done"
