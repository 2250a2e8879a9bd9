#!/usr/bin/env bash
# The file dialogs of `parvela --bridge` without test hooks, end to end:
# headless chromium opens, saves and cancels through the dialog that the
# page draws, and the listing endpoint refuses callers without the token or
# from another origin. Chromium, qpdf, poppler-utils and the node packages
# come from scripts/setup. A missing outside program skips the run (exit 77,
# with a line saying which); anything else that is missing fails it.
set -euo pipefail
ui="${PARVELA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}/ui"
for tool in node qpdf pdfinfo; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/setup)"; exit 77; }
done
[ -x "${CHROMIUM:-/usr/bin/chromium}" ] || { echo "skipped: ${CHROMIUM:-/usr/bin/chromium} is missing (scripts/setup installs chromium)"; exit 77; }
[ -d "$ui/node_modules/playwright-core" ] || { echo "FAIL: $ui/node_modules is missing; run scripts/setup (npm ci)"; exit 1; }
[ -x "$PARVELA_BINARY_DIR/app/parvela" ] || [ -x "$PARVELA_BINARY_DIR/parvela" ] ||
  { echo "FAIL: parvela is not built in $PARVELA_BINARY_DIR"; exit 1; }
cd "$ui" && timeout 300 node e2e/bridge-dialogs.mjs
