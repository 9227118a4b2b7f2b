#!/usr/bin/env bash
# Refuses to pack a release whose build talks to the placeholder cloud
# origin (under the reserved .example domain): the program would reach no
# service at all. A test build (TAVIX_TESTS=ON) may pack with any origin.
#   check-release-cloud.sh BUILD_DIR
set -euo pipefail
cache=$1/CMakeCache.txt
cloud_base=$(sed -n 's/^TAVIX_CLOUD_BASE:[A-Z]*=//p' "$cache")
tests=$(sed -n 's/^TAVIX_TESTS:[A-Z]*=//p' "$cache")
host=${cloud_base#*://}
host=${host%%[/:]*}
case "$host" in
  example|*.example)
    case "$tests" in
      ON|on|TRUE|true|1|YES|yes) ;;
      *)
        echo "The build in $1 talks to the placeholder cloud origin $cloud_base." >&2
        echo "Build the release with TAVIX_CLOUD_BASE set to the real cloud origin." >&2
        exit 1
        ;;
    esac
    ;;
esac
