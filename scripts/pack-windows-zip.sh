#!/usr/bin/env bash
# Packs a staged Windows program folder into the release zip:
#   pack-windows-zip.sh PROGRAM_DIR DIST_DIR VERSION  ->  DIST_DIR/Tavix-LAN-Control-v<VERSION>.zip
# PROGRAM_DIR holds "Tavix LAN Control.exe" and resources/. The zip holds
# one folder "Tavix LAN Control" with both (the layout the update installer
# looks for). Prints the zip's path.
set -euo pipefail
program=$(cd "$1" && pwd)
dist=$(cd "$2" && pwd)
version=$3
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp -r "$program" "$stage/Tavix LAN Control"
zip_file=$dist/Tavix-LAN-Control-v$version.zip
rm -f "$zip_file"
(cd "$stage" && zip -qr -X "$zip_file" "Tavix LAN Control")
echo "$zip_file"
