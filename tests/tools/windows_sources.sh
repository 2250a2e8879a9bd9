#!/usr/bin/env bash
# The Windows implementations under platform/ compile with mingw-w64
# without a warning; Skipped when mingw-w64 is not installed.
set -u
exec "$PARVELA_SOURCE_DIR/scripts/check-windows-sources"
