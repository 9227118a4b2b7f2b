#!/usr/bin/env bash
# Builds the program (Release, talking to the test cloud; the Windows build
# too, for its figures under Wine) and runs every benchmark beside its
# peers, on loopback only: as root inside a network namespace that has only
# loopback, where the LAN ones build their lab. Bounded in time (about ten
# minutes); asserts nothing. Arguments go to bench.py (e.g. --only health
# file, --seconds 3). The cores it may use are its own affinity:
#   taskset -c 0-7 bash bench/run.sh
# puts the servers on 0 (or 0-3) and the load client on 4-7.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIX_BENCH_BUILD:-$root/build-bench}
windows_build=${TAVIX_BENCH_WINDOWS_BUILD:-$build-windows}

# The Windows build is needed unless --only leaves it out.
windows=1
only=0
only_given=0
for arg in "$@"; do
  case "$arg" in
    --only) only=1; only_given=1; windows=0 ;;
    --*) only=0 ;;
    windows) [ "$only" = 1 ] && windows=1 ;;
  esac
done

need=()
command -v wrk >/dev/null || need+=(wrk)
command -v nginx >/dev/null || need+=(nginx-light)
command -v curl >/dev/null || need+=(curl)
command -v openssl >/dev/null || need+=(openssl)
if [ "$windows" = 1 ] && ! { command -v wine64 >/dev/null || [ -x /usr/lib/wine/wine64 ]; }; then
  need+=(wine64)
fi
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
bash "$root/scripts/install-deps.sh"
[ "$windows" = 1 ] && bash "$root/scripts/install-deps.sh" --windows

jobs=${TAVIX_BUILD_JOBS:-$(nproc)}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DTAVIX_CLOUD_BASE=https://cloud.tavix.localhost:47443 \
  -DTAVIX_CA_BUNDLE="$build/test-cloud/ca.pem" >/dev/null
cmake --build "$build" -j"$jobs" --target tavix-lan-control >/dev/null
extra=()
if [ "$windows" = 1 ]; then
  cmake -S "$root" -B "$windows_build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DTAVIX_CLOUD_BASE=https://cloud.tavix.localhost:47443 >/dev/null
  cmake --build "$windows_build" -j"$jobs" --target tavix-lan-control >/dev/null
  extra=(--windows "$windows_build/Tavix LAN Control.exe")
fi

export TAVIX_BUILD_DIR=$build TAVIX_CLOUD_BASE=https://cloud.tavix.localhost:47443 PYTHONDONTWRITEBYTECODE=1
run=(/usr/bin/python3 "$root/bench/bench.py" "$build/tavix-lan-control" "${extra[@]}" "$@")
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "${run[@]}"
fi
echo "not root: running on the machine's loopback, without the LAN benchmarks" >&2
[ "$only_given" = 1 ] || run+=(--only health file start memory crowd download windows)
exec "${run[@]}"
