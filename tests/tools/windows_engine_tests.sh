#!/usr/bin/env bash
# The engine's tests, built for Windows, pass under Wine; a test that needs
# something only Linux has is Skipped there and says what. The corpus sweeps
# are their own check (windows_engine_corpus).
set -u
. "$PARVELA_SOURCE_DIR/tests/tools/lib/wine.sh"
. "$PARVELA_SOURCE_DIR/tests/tools/lib/wine_gtest.sh"
wine_gtest engine_tests '-Corpus.*'
