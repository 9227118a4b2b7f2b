#!/usr/bin/env bash
# Packs a built Windows program into the release, in DIST_DIR:
#   Tavix-LAN-Control-v<version>.zip        the overlay package (zip-overlay-v1)
#   Tavix-LAN-Control-Setup-v<version>.exe  the setup program (inno-setup-v1)
#   SHA256SUMS                               of both packages
#   update-answer-<package type>.json        the cloud's update answer for each
# usage: pack-windows-release.sh BUILD_DIR DIST_DIR
# BUILD_DIR is a Windows build: "Tavix LAN Control.exe", resources/ and
# release-settings.nsh. Settings from the environment:
#   TAVIX_SIGN_PFX, TAVIX_SIGN_PASSWORD  code-signing certificate (PKCS#12) and
#       its password: the program, the uninstaller and the setup are signed
#   TAVIX_SIGN_TIMESTAMP_URL  RFC 3161 timestamp server for the signatures
#   TAVIX_DOWNLOAD_BASE  where the packages will be published (default: the
#       build's cloud origin followed by /downloads)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
mkdir -p "$2"
dist=$(cd "$2" && pwd)
version=$(sed -n 's/.*APP_VERSION = "\(.*\)";/\1/p' "$root/src/common/constants.hpp")
cloud_base=$(sed -n 's/^TAVIX_CLOUD_BASE:[A-Z]*=//p' "$build/CMakeCache.txt")
bash "$root/scripts/check-release-cloud.sh" "$build"
download_base=${TAVIX_DOWNLOAD_BASE:-${cloud_base%/}/downloads}
python3 "$root/packaging/windows/update-answers.py" --check "$cloud_base" "$download_base"

sign=()
if [ -n "${TAVIX_SIGN_PFX:-}" ]; then
  if [ ! -r "$TAVIX_SIGN_PFX" ]; then
    echo "TAVIX_SIGN_PFX names no readable file: $TAVIX_SIGN_PFX" >&2
    exit 1
  fi
  sign=(bash "$root/packaging/windows/sign-file.sh")
  echo "Signing with $(basename "$TAVIX_SIGN_PFX")${TAVIX_SIGN_TIMESTAMP_URL:+, timestamps from $TAVIX_SIGN_TIMESTAMP_URL}."
  if [ -z "${TAVIX_SIGN_TIMESTAMP_URL:-}" ]; then
    echo "warning: no timestamp server (TAVIX_SIGN_TIMESTAMP_URL is not set): the signatures stop being valid when the certificate expires." >&2
  fi
else
  echo "No code-signing certificate (TAVIX_SIGN_PFX is not set): the release is unsigned."
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
program="$stage/Tavix LAN Control"
mkdir -p "$program"
x86_64-w64-mingw32-strip -o "$program/Tavix LAN Control.exe" "$build/Tavix LAN Control.exe"
cp -r "$build/resources" "$program/resources"
# Signed before it is packed, so the zip and the setup hold the same signed program.
if [ ${#sign[@]} -gt 0 ]; then "${sign[@]}" "$program/Tavix LAN Control.exe"; fi

zip_file=$(bash "$root/scripts/pack-windows-zip.sh" "$program" "$dist" "$version")
setup_file=$(bash "$root/scripts/pack-windows-setup.sh" "$program" "$build" "$dist" "$version")
if [ ${#sign[@]} -gt 0 ]; then "${sign[@]}" "$setup_file"; fi

(cd "$dist" && sha256sum "$(basename "$setup_file")" "$(basename "$zip_file")" >SHA256SUMS)
python3 "$root/packaging/windows/update-answers.py" "$dist" "$version" "$cloud_base" "$download_base" >/dev/null
echo "$setup_file"
echo "$zip_file"
echo "$dist/SHA256SUMS"
ls "$dist"/update-answer-*.json
