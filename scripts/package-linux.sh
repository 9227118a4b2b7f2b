#!/usr/bin/env bash
# Builds the Linux program and packs it as a Debian package with an entry in
# the application menu: dist/tavix-lan-control_<version>_<arch>.deb.
# Installs missing Debian packages first. Set TAVIX_CLOUD_BASE for a release.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIX_LINUX_BUILD:-$root/build-release}
bash "$root/scripts/install-deps.sh"
settings=(-DCMAKE_BUILD_TYPE=Release)
if [ -n "${TAVIX_CLOUD_BASE:-}" ]; then settings+=(-DTAVIX_CLOUD_BASE="$TAVIX_CLOUD_BASE"); fi
cmake -S "$root" -B "$build" "${settings[@]}"
cmake --build "$build" -j"$(nproc)" --target tavix-lan-control
mkdir -p "$root/dist"
(cd "$build" && cpack -G DEB -B "$root/dist" >/dev/null)
rm -rf "$root/dist/_CPack_Packages"
ls "$root"/dist/*.deb
