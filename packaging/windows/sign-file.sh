#!/usr/bin/env bash
# Signs one Windows program in place with an Authenticode signature (SHA-256):
#   sign-file.sh FILE
# The certificate and key: TAVIX_SIGN_PFX, a PKCS#12 file, and its password
# TAVIX_SIGN_PASSWORD; TAVIX_SIGN_TIMESTAMP_URL optionally names an RFC 3161
# timestamp server. The password goes to osslsigncode through a pipe, so it
# is on no command line and in no file.
set -euo pipefail
file=$1
: "${TAVIX_SIGN_PFX:?names no certificate}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
arguments=(sign -pkcs12 "$TAVIX_SIGN_PFX" -readpass /dev/stdin -h sha256 -n "Tavix LAN Control"
  -in "$file" -out "$work/signed")
if [ -n "${TAVIX_SIGN_TIMESTAMP_URL:-}" ]; then arguments+=(-ts "$TAVIX_SIGN_TIMESTAMP_URL"); fi
if ! printf '%s' "${TAVIX_SIGN_PASSWORD:-}" | osslsigncode "${arguments[@]}" >"$work/log" 2>&1; then
  echo "signing $(basename "$file") failed:" >&2
  cat "$work/log" >&2
  exit 1
fi
cat "$work/signed" >"$file"
