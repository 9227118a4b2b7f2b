#!/usr/bin/env bash
# The console's style checks: ESLint on its modules and the JavaScript
# tests, stylelint on its CSS, Prettier on both. Run from the repository's
# root so that every path is inside the checks' base folder; the tools come
# from tests/console/node_modules (scripts/install-deps.sh --tests).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tools="$root/tests/console/node_modules"
cd "$root"
status=0
node "$tools/eslint/bin/eslint.js" --max-warnings 0 -c tests/console/eslint.config.js console tests/console tests/browser || status=1
node "$tools/stylelint/bin/stylelint.mjs" --config tests/console/stylelint.config.json --config-basedir tests/console "console/**/*.css" || status=1
node "$tools/prettier/bin/prettier.cjs" --check console tests/console tests/browser || status=1
exit $status
