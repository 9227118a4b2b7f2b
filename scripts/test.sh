#!/usr/bin/env bash
# Builds the test configuration and runs every test layer (unit, system,
# browser, and the Windows layer under Wine) through ctest. Extra arguments
# go to ctest (e.g. -L unit); --quick runs the quick tier alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIX_TEST_BUILD:-$root/build-test}
windows_build=${TAVIX_WINDOWS_TEST_BUILD:-$build-windows}

# Each step says how long it took, so slow ones stand out on a small machine.
elapsed() { echo "test command: $1 took $(( SECONDS - $2 )) s"; }

# The quick tier: the Linux build, its unit tests and the host's system
# tests, for the edit-and-check loop (docs/testing.md).
if [ "${1:-}" = "--quick" ]; then
  shift
  bash "$root/scripts/install-deps.sh" --tests
  cmake -S "$root" -B "$build" -DTAVIX_TESTS=ON ${TAVIX_TEST_CMAKE_ARGS:-} \
    -DTAVIX_CLOUD_BASE=https://cloud.tavix.localhost:47443 \
    -DTAVIX_CA_BUNDLE="$build/test-cloud/ca.pem" >/dev/null
  cmake --build "$build" -j"$(nproc)"
  quick=(sh -c 'ctest --test-dir "$0" --output-on-failure -j"$1" -L unit &&
    ctest --test-dir "$0" --output-on-failure -j"$1" -R "^system[.]test_host_"' "$build" "$(nproc)")
  if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
    exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "${quick[@]}"
  fi
  exec "${quick[@]}"
fi

if [ -z "${TAVIX_IN_TEST_NAMESPACE:-}" ]; then
  bash "$root/scripts/install-deps.sh" --tests
  start=$SECONDS
  cmake -S "$root" -B "$build" -DTAVIX_TESTS=ON ${TAVIX_TEST_CMAKE_ARGS:-} \
    -DTAVIX_CLOUD_BASE=https://cloud.tavix.localhost:47443 \
    -DTAVIX_CA_BUNDLE="$build/test-cloud/ca.pem"
  # The Windows layer: the same sources cross-built; its tests run under Wine.
  cmake -S "$root" -B "$windows_build" -DTAVIX_TESTS=ON \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DTAVIX_CLOUD_BASE=https://cloud.tavix.localhost:47443 >/dev/null
  cmake --build "$build" -j"$(nproc)"
  cmake --build "$windows_build" -j"$(nproc)"
  elapsed "the Linux and Windows test builds" "$start"
  # Sanitizer builds, fuzz runs (scripts/test-hardening.sh); skipped when
  # ctest arguments pick tests, or with TAVIX_HARDENING=0.
  if [ "${TAVIX_HARDENING:-$([ $# -eq 0 ] && echo 1 || echo 0)}" = 1 ]; then
    bash "$root/scripts/test-hardening.sh"
  fi
  if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
    # Safety net: the tests get a network namespace with only loopback, so
    # no test can reach the real network; the LAN lab builds its own there.
    export TAVIX_IN_TEST_NAMESPACE=1
    exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh bash "$0" "$@"
  fi
fi

jobs=$(( $(nproc) > 4 ? 4 : $(nproc) ))
# A packager's build must work in every standard build type. It needs no
# network and runs beside the test layers, whose waits leave cores idle.
types_log="$build/build-types.log"
types_start=$SECONDS
bash "$root/scripts/build-types.sh" >"$types_log" 2>&1 &
types_pid=$!
trap 'kill "$types_pid" 2>/dev/null || true' EXIT
windows_log="$windows_build/windows-layer.log"
isolate=()
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  # A namespace of its own: its fake cloud takes the same fixed port.
  isolate=(unshare -n sh -c 'ip link set lo up && exec "$@"' sh)
fi
# The Windows layer runs beside the Linux ones and prints its results under
# its own heading once both are done.
"${isolate[@]}" ctest --test-dir "$windows_build" --output-on-failure -j2 "$@" >"$windows_log" 2>&1 &
windows_pid=$!
linux_status=0
windows_status=0
start=$SECONDS
ctest --test-dir "$build" --output-on-failure -j"$jobs" "$@" || linux_status=$?
elapsed "the Linux layers" "$start"
wait "$windows_pid" || windows_status=$?
elapsed "the Windows layer (beside them)" "$start"
echo
echo "==== Windows layer (Tavix LAN Control.exe under Wine) ===="
cat "$windows_log"
echo "==== Windows layer $([ "$windows_status" -eq 0 ] && echo passed || echo FAILED) ===="
types_status=0
wait "$types_pid" || types_status=$?
cat "$types_log"
elapsed "the builds of every build type (beside the layers)" "$types_start"
[ "$linux_status" -eq 0 ] && [ "$windows_status" -eq 0 ] && [ "$types_status" -eq 0 ]
