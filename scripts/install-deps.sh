#!/usr/bin/env bash
# Installs the Debian packages (and, for the test layers, the npm packages)
# that building and testing need. Installs only what is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

build_packages=(cmake g++ make pkg-config libasio-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev)
# fonts-wqy-microhei: Chinese text in the browser tests' screenshots.
# zbar-tools: reads the QR codes the console draws.
# strace: holds back a process's end, as a busy machine may.
test_packages=(libgtest-dev clang-format python3 python3-pytest chromium nodejs npm iproute2 openssl util-linux libhttp-cookies-perl fonts-wqy-microhei zbar-tools strace)
# The Windows program: the cross compiler, GoogleTest's sources for its unit
# tests, and Wine to run them.
windows_packages=(g++-mingw-w64-x86-64-posix googletest libasio-dev nlohmann-json3-dev cmake make)
# The release: the zip, the setup program (NSIS) and Authenticode signatures.
release_packages=(zip nsis osslsigncode python3)
# The release tests read the exe's resources and make a throwaway signing CA.
windows_test_packages=(wine64 "${release_packages[@]}" python3-pefile openssl)
# Rendering the icon's SVG into the committed .ico (packaging/windows/make-icon.sh).
icon_packages=(librsvg2-bin icoutils)
# The Debian package: its dependencies, the icon's sizes, and the checks
# that the release test runs (lintian, desktop-file-validate).
deb_packages=(dpkg-dev librsvg2-bin lintian desktop-file-utils)
# The demo runs the lab and the device simulator of the system tests.
demo_packages=(python3 python3-pytest iproute2)

case "${1:-}" in
  --tests) wanted=("${build_packages[@]}" "${test_packages[@]}" "${windows_packages[@]}" "${windows_test_packages[@]}" "${deb_packages[@]}") ;;
  --deb) wanted=("${build_packages[@]}" "${deb_packages[@]}") ;;
  --windows) wanted=("${windows_packages[@]}" "${release_packages[@]}") ;;
  --icon) wanted=("${icon_packages[@]}") ;;
  --demo) wanted=("${build_packages[@]}" "${demo_packages[@]}") ;;
  *) wanted=("${build_packages[@]}") ;;
esac

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
# A Node.js that did not come from Debian still counts.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for package in "${missing[@]}"; do
    case "$package" in nodejs|npm) ;; *) filtered+=("$package") ;; esac
  done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "${1:-}" = "--tests" ]; then
  (cd "$root/tests/browser" && npm ci --no-audit --no-fund --loglevel=error)
  # The console's lint and format tools.
  (cd "$root/tests/console" && npm ci --no-audit --no-fund --loglevel=error)
fi
