#!/usr/bin/env bash
# Builds the Debian package orva-vpn_VERSION_ARCH.deb from a built orva-vpn-gui:
#   /usr/bin/orva-vpn-gui                        the program, debug information stripped
#   /lib/systemd/system/orva-vpn.service         the unit `install-service` would write
#                                                for /usr/bin/orva-vpn-gui
#   /usr/share/applications/orva-vpn-gui.desktop the desktop client in the menus
#   /usr/share/doc/orva-vpn/README.md
# The maintainer scripts (beside this file) enable the service, and start it only where
# systemd is the running init.
#
#   build-deb.sh PROGRAM UNIT-TOOL VERSION OUT-DIR
#
# UNIT-TOOL is orva-unit-file from the same build. Prints the package's path.
set -euo pipefail
umask 022

program=${1:?path of the built orva-vpn-gui}
unit_tool=${2:?path of orva-unit-file}
version=${3:?version}
out=${4:?output folder}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

for tool in dpkg-deb dpkg-shlibdeps strip; do
  command -v "$tool" >/dev/null || { echo "build-deb: $tool is missing (dpkg-dev, binutils)" >&2; exit 1; }
done

arch=$(dpkg --print-architecture)
name=orva-vpn
work=$(mktemp -d "${TMPDIR:-/tmp}/orva-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
pkg=$work/pkg

install -d -m 0755 "$pkg/DEBIAN" "$pkg/usr/bin" "$pkg/lib/systemd/system" \
  "$pkg/usr/share/applications" "$pkg/usr/share/doc/$name"
install -m 0755 "$program" "$pkg/usr/bin/orva-vpn-gui"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$pkg/usr/bin/orva-vpn-gui"
"$unit_tool" /usr/bin/orva-vpn-gui >"$pkg/lib/systemd/system/orva-vpn.service"
chmod 0644 "$pkg/lib/systemd/system/orva-vpn.service"
install -m 0644 "$here/orva-vpn-gui.desktop" "$pkg/usr/share/applications/orva-vpn-gui.desktop"
install -m 0644 "$root/README.md" "$pkg/usr/share/doc/$name/README.md"
for script in postinst prerm postrm; do
  install -m 0755 "$here/$script" "$pkg/DEBIAN/$script"
done

# Library packages from the program's own links (dpkg-shlibdeps wants a debian/control
# to read), then the packages the program runs or opens at run time.
mkdir -p "$work/src/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$name" "$name" >"$work/src/debian/control"
shlibs=$(cd "$work/src" && dpkg-shlibdeps -O "$pkg/usr/bin/orva-vpn-gui" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
depends=$shlibs
for dep in openconnect libsecret-1-0 libgtk-3-0 libwebkit2gtk-4.1-0; do
  # Each package once: a library already named by dpkg-shlibdeps keeps its version.
  if ! printf '%s\n' "$depends" | tr ',' '\n' | sed 's/^ *//; s/[ (].*//' | grep -qx "$dep"; then
    depends="${depends:+$depends, }$dep"
  fi
done
size=$(du -sk --exclude=DEBIAN "$pkg" | cut -f1)

cat >"$pkg/DEBIAN/control" <<EOF
Package: $name
Version: $version
Architecture: $arch
Maintainer: ORVA IT <it@orva.invalid>
Installed-Size: $size
Depends: $depends
Section: net
Priority: optional
Description: ORVA Lanestrider VPN client
 Connects to the corporate AnyConnect gateway through openconnect. The
 package holds the desktop client (orva-vpn-gui) and the tunnel service
 that runs it as root under systemd (orva-vpn.service).
EOF

mkdir -p "$out"
deb="$out/${name}_${version}_${arch}.deb"
dpkg-deb --build -Zxz --root-owner-group "$pkg" "$deb" >/dev/null
echo "$deb"
