#!/usr/bin/env bash
# Renders icon.svg into tavix-lan-control.ico (16 to 48 px as bitmaps for
# old shells, 256 px as PNG). The .ico is committed, so a build needs
# neither tool; run this after changing the SVG.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/../../scripts/install-deps.sh" --icon
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for size in 16 24 32 48 256; do
  rsvg-convert -w "$size" -h "$size" "$here/icon.svg" -o "$work/$size.png"
done
icotool -c -o "$here/tavix-lan-control.ico" \
  "$work/16.png" "$work/24.png" "$work/32.png" "$work/48.png" -r "$work/256.png"
echo "$here/tavix-lan-control.ico"
