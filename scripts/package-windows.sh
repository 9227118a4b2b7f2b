#!/usr/bin/env bash
# Cross-builds the Windows program and packs the release zip:
#   dist/Tavix-LAN-Control-v<version>.zip
# holding one folder "Tavix LAN Control" with "Tavix LAN Control.exe" and
# resources/ (the layout the update installer looks for). Installs missing
# Debian packages first. Set TAVIX_CLOUD_BASE for a release build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIX_WINDOWS_BUILD:-$root/build-windows-release}
dist=$root/dist
bash "$root/scripts/install-deps.sh" --windows

settings=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake")
if [ -n "${TAVIX_CLOUD_BASE:-}" ]; then settings+=(-DTAVIX_CLOUD_BASE="$TAVIX_CLOUD_BASE"); fi
cmake -S "$root" -B "$build" "${settings[@]}"
cmake --build "$build" -j"$(nproc)" --target tavix-lan-control

bash "$root/scripts/pack-windows-zip.sh" "$build" "$dist"
