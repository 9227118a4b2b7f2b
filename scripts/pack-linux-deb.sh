#!/usr/bin/env bash
# Packs a built Linux program as a Debian package with an entry in the
# application menu:
#   pack-linux-deb.sh BUILD_DIR DIST_DIR  ->  DIST_DIR/tavix-lan-control_<version>-1_<arch>.deb
# The program is stripped and lies with resources/ in /usr/lib/tavix-lan-control,
# linked from /usr/bin; beside it a man page, the icon in the hicolor theme,
# the copyright file and the Debian changelog. Prints the package's path.
# Settings from the environment:
#   TAVIX_DEB_MAINTAINER  "Name <address>" of whoever publishes the package
#   TAVIX_DEB_COPYRIGHT   the copyright line (default: from the version year)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
mkdir -p "$2"
dist=$(cd "$2" && pwd)
bash "$root/scripts/check-release-cloud.sh" "$build"

version=$(sed -n 's/.*APP_VERSION = "\(.*\)";/\1/p' "$root/src/common/constants.hpp")
# The first packaging of that program version: a Debian revision, so the
# package carries changelog.Debian.gz as a non-native package does.
deb_version=$version-1
arch=$(dpkg --print-architecture)
maintainer=${TAVIX_DEB_MAINTAINER:-Tavix LAN Control maintainers <desktop@tavix.com>}
# The package's own date: the commit's, so a rebuild gives the same package.
date=$(git -C "$root" log -1 --format=%cD 2>/dev/null || date -R)
year=$(date -d "$date" +%Y)
copyright=${TAVIX_DEB_COPYRIGHT:-$year Tavix}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
package=$work/package
DESTDIR=$package cmake --install "$build" --prefix /usr >/dev/null
program=$package/usr/lib/tavix-lan-control/tavix-lan-control
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$program"

share=$package/usr/share
doc=$share/doc/tavix-lan-control
install -d "$doc" "$share/man/man1" "$share/lintian/overrides"
install -m 0644 "$root/packaging/linux/lintian-overrides" "$share/lintian/overrides/tavix-lan-control"
sed -e "s|@MAINTAINER@|$maintainer|" -e "s|@COPYRIGHT@|$copyright|" \
  "$root/packaging/linux/copyright" >"$doc/copyright"
printf 'tavix-lan-control (%s) stable; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' \
  "$deb_version" "$version" "$maintainer" "$date" | gzip -9n >"$doc/changelog.Debian.gz"
sed "s|@VERSION@|$version|" "$root/packaging/linux/tavix-lan-control.1" | gzip -9n \
  >"$share/man/man1/tavix-lan-control.1.gz"

# The icon in the sizes menus and launchers ask for, and as SVG.
for size in 16 24 32 48 64 128 256; do
  icons=$share/icons/hicolor/${size}x${size}/apps
  install -d "$icons"
  rsvg-convert -w "$size" -h "$size" "$root/packaging/windows/icon.svg" -o "$icons/tavix-lan-control.png"
done
install -d "$share/icons/hicolor/scalable/apps"
install -m 0644 "$root/packaging/windows/icon.svg" "$share/icons/hicolor/scalable/apps/tavix-lan-control.svg"

# The libraries the program links, as Debian names their packages.
mkdir -p "$work/debian"
printf 'Source: tavix-lan-control\n\nPackage: tavix-lan-control\nArchitecture: any\n' >"$work/debian/control"
depends=$(cd "$work" && dpkg-shlibdeps -O -e"$program" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
# libcurl and libcrypto are loaded at their first use, not linked, so no
# tool finds them: named here.
depends="${depends:+$depends, }libcurl4, libssl3"

find "$package" -type d -exec chmod 0755 {} +
find "$package" -type f -exec chmod 0644 {} +
chmod 0755 "$program"
install -d "$package/DEBIAN"
(cd "$package" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$package/DEBIAN/md5sums"
chmod 0644 "$package/DEBIAN/md5sums"
size=$(du -sk --exclude=DEBIAN "$package" | cut -f1)
sed -e "s|@VERSION@|$deb_version|" -e "s|@ARCH@|$arch|" -e "s|@MAINTAINER@|$maintainer|" \
  -e "s|@SIZE@|$size|" -e "s|@DEPENDS@|$depends|" "$root/packaging/linux/control.in" \
  >"$package/DEBIAN/control"

deb=$dist/tavix-lan-control_${deb_version}_$arch.deb
rm -f "$deb"
dpkg-deb --root-owner-group -Zxz --build "$package" "$deb" >/dev/null
echo "$deb"
