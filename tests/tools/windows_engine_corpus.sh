#!/usr/bin/env bash
# The engine's public-corpus sweeps, built for Windows, under Wine.
set -u
. "$PARVELA_SOURCE_DIR/tests/tools/lib/wine.sh"
. "$PARVELA_SOURCE_DIR/tests/tools/lib/wine_gtest.sh"
wine_gtest engine_tests 'Corpus.*'
