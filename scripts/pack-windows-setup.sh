#!/usr/bin/env bash
# Packs a staged Windows program folder into the setup program:
#   pack-windows-setup.sh PROGRAM_DIR BUILD_DIR DIST_DIR VERSION
#     ->  DIST_DIR/Tavix-LAN-Control-Setup-v<VERSION>.exe
# PROGRAM_DIR holds "Tavix LAN Control.exe" and resources/, as the zip
# does; BUILD_DIR gives release-settings.nsh (company, copyright, icon).
# With TAVIX_SIGN_PFX set, the uninstaller inside is signed as it is made.
# Prints the setup program's path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=$1
build=$2
dist=$(cd "$3" && pwd)
version=$4
lists=$(mktemp -d)
trap 'rm -rf "$lists"' EXIT
python3 "$root/packaging/windows/file-lists.py" "$program" "$lists"

setup_file=$dist/Tavix-LAN-Control-Setup-v$version.exe
defines=(-DSETTINGS="$build/release-settings.nsh" -DFILES="$lists" -DOUTFILE="$setup_file"
  -DSIZE_KB="$(du -sk "$program" | cut -f1)")
if [ -n "${TAVIX_SIGN_PFX:-}" ]; then defines+=(-DSIGN_SCRIPT="$root/packaging/windows/sign-file.sh"); fi
rm -f "$setup_file"
# Warnings are errors: a mistyped name in the script is one.
makensis -V2 -WX -INPUTCHARSET UTF8 "${defines[@]}" "$root/packaging/windows/setup.nsi" >&2
echo "$setup_file"
