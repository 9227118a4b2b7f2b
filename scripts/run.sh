#!/usr/bin/env bash
# Builds the host with the bundled console and starts it. Extra arguments go
# to the host, e.g. --no-open on a machine without a desktop.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" -j"$(nproc)" --target tavix-lan-control
exec "$root/build/tavix-lan-control" "$@"
