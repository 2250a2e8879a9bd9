#!/usr/bin/env bash
# pdfprobe without a command prints its usage and exits 2.
set -u
probe="$PARVELA_BINARY_DIR/tools/pdfprobe"
out=$("$probe" 2>&1); rc=$?
[ "$rc" -eq 2 ] || { echo "expected exit 2, got $rc"; exit 1; }
grep -q '^usage: pdfprobe' <<<"$out" || { echo "no usage line: $out"; exit 1; }
