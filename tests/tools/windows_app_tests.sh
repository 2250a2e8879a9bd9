#!/usr/bin/env bash
# The command layer's, the records' and the platform layer's tests, built
# for Windows, pass under Wine; a test that needs something only Linux has
# is Skipped there and says what.
set -u
. "$PARVELA_SOURCE_DIR/tests/tools/lib/wine.sh"
. "$PARVELA_SOURCE_DIR/tests/tools/lib/wine_gtest.sh"
wine_gtest app_tests
