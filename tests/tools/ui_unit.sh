#!/usr/bin/env bash
# The front end's unit tables (page geometry, page lists, formatting) under
# vitest. The packages come from `npm ci` in scripts/setup; a missing
# install is a setup fault and fails here rather than skipping.
set -euo pipefail
ui="${PARVELA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}/ui"
command -v npx >/dev/null || { echo "FAIL: node/npx not installed (scripts/setup)"; exit 1; }
[ -x "$ui/node_modules/.bin/vitest" ] || { echo "FAIL: $ui/node_modules is missing; run scripts/setup (npm ci)"; exit 1; }
cd "$ui" && npx --no-install vitest run --reporter=dot
