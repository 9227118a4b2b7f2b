#!/usr/bin/env bash
# Cross-builds the Windows program and packs the release into dist/ (see
# scripts/pack-windows-release.sh): the zip, the setup program, SHA256SUMS
# and an example update answer per package type; signed when a certificate
# is given. Installs missing Debian packages first. Set TAVIX_CLOUD_BASE
# for a release build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIX_WINDOWS_BUILD:-$root/build-windows-release}
bash "$root/scripts/install-deps.sh" --windows

settings=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake")
if [ -n "${TAVIX_CLOUD_BASE:-}" ]; then settings+=(-DTAVIX_CLOUD_BASE="$TAVIX_CLOUD_BASE"); fi
cmake -S "$root" -B "$build" "${settings[@]}"
bash "$root/scripts/check-release-cloud.sh" "$build"
cmake --build "$build" -j"$(nproc)" --target tavix-lan-control

bash "$root/scripts/pack-windows-release.sh" "$build" "$root/dist"
