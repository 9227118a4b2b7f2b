#!/usr/bin/env bash
# Builds the test configuration and runs every test layer (unit, system,
# browser) through ctest. Extra arguments go to ctest (e.g. -L unit).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIX_TEST_BUILD:-$root/build-test}
bash "$root/scripts/install-deps.sh" --tests

cmake -S "$root" -B "$build" -DTAVIX_TESTS=ON ${TAVIX_TEST_CMAKE_ARGS:-} \
  -DTAVIX_CLOUD_BASE=https://cloud.tavix.localhost:47443 \
  -DTAVIX_CA_BUNDLE="$build/test-cloud/ca.pem"
cmake --build "$build" -j"$(nproc)"
# A packager's build must work in every standard build type.
bash "$root/scripts/build-types.sh"
# Sanitizer builds, fuzz runs (scripts/test-hardening.sh); skipped when ctest arguments pick tests, or with TAVIX_HARDENING=0.
if [ "${TAVIX_HARDENING:-$([ $# -eq 0 ] && echo 1 || echo 0)}" = 1 ]; then bash "$root/scripts/test-hardening.sh"; fi

jobs=$(( $(nproc) > 4 ? 4 : $(nproc) ))
run_ctest=(ctest --test-dir "$build" --output-on-failure -j"$jobs" "$@")
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  # Safety net: the tests get a network namespace with only loopback, so no
  # test can reach the real network; the LAN lab builds its own from here.
  exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "${run_ctest[@]}"
fi
exec "${run_ctest[@]}"
