#!/usr/bin/env bash
# Builds the Linux program and packs it as a Debian package with an entry in
# the application menu: dist/tavix-lan-control_<version>_<arch>.deb (see
# scripts/pack-linux-deb.sh). Installs missing Debian packages first. Set
# TAVIX_CLOUD_BASE for a release: the placeholder origin is refused.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIX_LINUX_BUILD:-$root/build-release}
bash "$root/scripts/install-deps.sh" --deb
settings=(-DCMAKE_BUILD_TYPE=Release)
if [ -n "${TAVIX_CLOUD_BASE:-}" ]; then settings+=(-DTAVIX_CLOUD_BASE="$TAVIX_CLOUD_BASE"); fi
cmake -S "$root" -B "$build" "${settings[@]}"
bash "$root/scripts/check-release-cloud.sh" "$build"
cmake --build "$build" -j"$(nproc)" --target tavix-lan-control
bash "$root/scripts/pack-linux-deb.sh" "$build" "$root/dist"
