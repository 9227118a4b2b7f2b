#!/usr/bin/env bash
# Packs a built Windows program into the release zip:
#   pack-windows-zip.sh BUILD_DIR DIST_DIR  ->  DIST_DIR/Tavix-LAN-Control-v<version>.zip
# BUILD_DIR holds "Tavix LAN Control.exe" and resources/. The zip holds one
# folder "Tavix LAN Control" with both (the layout the update installer
# looks for). Prints the zip's path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
dist=$2
version=$(sed -n 's/.*APP_VERSION = "\(.*\)";/\1/p' "$root/src/common/constants.hpp")
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
folder="$stage/Tavix LAN Control"
mkdir -p "$folder" "$dist"
x86_64-w64-mingw32-strip -o "$folder/Tavix LAN Control.exe" "$build/Tavix LAN Control.exe"
cp -r "$build/resources" "$folder/resources"
zip_file=$(cd "$dist" && pwd)/Tavix-LAN-Control-v$version.zip
rm -f "$zip_file"
(cd "$stage" && zip -qr -X "$zip_file" "Tavix LAN Control")
echo "$zip_file"
