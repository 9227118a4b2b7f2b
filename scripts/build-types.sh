#!/usr/bin/env bash
# Builds the program the way a packager would, once in each standard build
# type (no test layers, warnings not turned into errors), so that every type
# is known to compile. The test build itself is RelWithDebInfo.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${TAVIX_TYPES_BUILD:-$root/build-types}
for type in Release Debug MinSizeRel; do
  log="$out/$type.log"
  mkdir -p "$out"
  if cmake -S "$root" -B "$out/$type" -DCMAKE_BUILD_TYPE="$type" >"$log" 2>&1 &&
     cmake --build "$out/$type" -j"$(nproc)" --target tavix-lan-control >>"$log" 2>&1; then
    echo "build type $type: built"
  else
    echo "build type $type: FAILED (see $log)" >&2
    tail -n 30 "$log" >&2
    exit 1
  fi
done
