#!/usr/bin/env bash
# Builds the program (Release, talking to the test cloud) and runs every
# benchmark beside its peers, on loopback only: as root inside a network
# namespace that has only loopback, where the LAN ones build their lab.
# Bounded in time (a few minutes); asserts nothing. Arguments go to
# bench.py (e.g. --only health file, --seconds 5).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIX_BENCH_BUILD:-$root/build-bench}

need=()
command -v wrk >/dev/null || need+=(wrk)
command -v nginx >/dev/null || need+=(nginx-light)
[ -x /usr/bin/time ] || need+=(time)
command -v curl >/dev/null || need+=(curl)
command -v openssl >/dev/null || need+=(openssl)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
bash "$root/scripts/install-deps.sh"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DTAVIX_CLOUD_BASE=https://cloud.tavix.localhost:47443 \
  -DTAVIX_CA_BUNDLE="$build/test-cloud/ca.pem" >/dev/null
cmake --build "$build" -j"${TAVIX_BUILD_JOBS:-$(nproc)}" --target tavix-lan-control >/dev/null

export TAVIX_BUILD_DIR=$build TAVIX_CLOUD_BASE=https://cloud.tavix.localhost:47443 PYTHONDONTWRITEBYTECODE=1
run=(/usr/bin/python3 "$root/bench/bench.py" "$build/tavix-lan-control" "$@")
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "${run[@]}"
fi
echo "not root: running on the machine's loopback, without the LAN benchmarks" >&2
exec "${run[@]}" --only health file start memory download
