#!/usr/bin/env bash
# The desktop window end to end: WebKitWebDriver starts the program with
# --automation under a virtual display of 1280 x 800 and ui/e2e/window-run.mjs
# drives and reads the window's page: the ribbon at that size, Escape on
# every dialog, a file opened again, a repaired file, refused and wrong
# passwords, a reload with unsaved work, and the close that asks. A missing
# outside program skips the run (exit 77, saying which); every check that
# does not hold fails it. Screenshots go to $PARVELA_BINARY_DIR/ui-e2e-shots.
set -euo pipefail
source_dir="${PARVELA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}"
for tool in xvfb-run import node qpdf "${WEBKIT_WEBDRIVER:-WebKitWebDriver}"; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/setup)"; exit 77; }
done
/usr/bin/python3 -c 'import Xlib' 2>/dev/null || { echo "skipped: python3-xlib is not installed (scripts/setup)"; exit 77; }
bin="${PARVELA_BINARY_DIR:-}/parvela"
[ -x "$bin" ] || { echo "skipped: the program is not built at $bin"; exit 77; }
[ -f "${PARVELA_BINARY_DIR}/parvela-window.so" ] || { echo "skipped: the window module is not built beside $bin"; exit 77; }
cd "$source_dir/ui"
exec timeout 600 xvfb-run -a -s "-screen 0 1280x800x24" node e2e/window-run.mjs
