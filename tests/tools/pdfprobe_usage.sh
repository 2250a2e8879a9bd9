#!/usr/bin/env bash
# pdfprobe without a command prints its usage and exits 2.
set -euo pipefail
probe="$PARVELA_BINARY_DIR/tools/pdfprobe"
[ -x "$probe" ] || { echo "FAIL: $probe not built"; exit 1; }
rc=0
out=$("$probe" 2>&1) || rc=$?
[ "$rc" -eq 2 ] || { echo "expected exit 2, got $rc"; exit 1; }
grep -q '^usage: pdfprobe' <<<"$out" || { echo "no usage line: $out"; exit 1; }
