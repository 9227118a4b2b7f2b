#!/usr/bin/env bash
# Runs a command (the Windows layer's cloud tests) in a private mount
# namespace in which the system CA bundle that Wine reads also holds the
# test cloud's CA and cloud.tavix.localhost names loopback. The machine's
# own trust store and hosts file are never touched. Needs root (unshare -m);
# TAVIX_BUILD_DIR names the build whose test-cloud/ holds the CA.
set -euo pipefail
: "${TAVIX_BUILD_DIR:?set TAVIX_BUILD_DIR to the test build}"
here=$(cd "$(dirname "$0")" && pwd)
if ! unshare -m true 2>/dev/null; then
  echo "skipped: a private mount namespace needs root (unshare -m)"
  exit 77  # ctest's skip status for this test
fi
system_bundle=/etc/ssl/certs/ca-certificates.crt
ca=$(cd "$here/../tests/system" && PYTHONDONTWRITEBYTECODE=1
  "${TAVIX_PYTHON:-/usr/bin/python3}" -c 'import fakecloud; print(fakecloud.ensure_certificates() / "ca.pem")')
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat "$system_bundle" "$ca" >"$work/ca-certificates.crt"
{ cat /etc/hosts; echo "127.0.0.1 cloud.tavix.localhost"; } >"$work/hosts"
status=0
unshare -m sh -c '
  mount --make-rprivate / &&
  mount --bind "$1/ca-certificates.crt" "$2" &&
  mount --bind "$1/hosts" /etc/hosts &&
  shift 2 && exec "$@"' sh "$work" "$system_bundle" "$@" || status=$?
exit "$status"
