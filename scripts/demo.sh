#!/usr/bin/env bash
# Builds the host and starts it inside a private network lab of simulated
# displays, so the whole console can be tried without real devices and
# without touching the real network. Needs root (network namespaces).
# Prints the console's URL; Ctrl-C ends the demo and removes the lab.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "The demo builds network namespaces and needs root: sudo bash scripts/demo.sh" >&2
  exit 1
fi
bash "$root/scripts/install-deps.sh" --demo
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" -j"$(nproc)" --target tavix-lan-control
export TAVIX_BINARY="$root/build/tavix-lan-control" PYTHONDONTWRITEBYTECODE=1
exec /usr/bin/python3 "$root/tests/system/console_lab.py" "$@"
