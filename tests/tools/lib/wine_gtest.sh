# Sourced after lib/wine.sh by the scripts that run one of the Windows
# build's test programs under Wine.
#   wine_gtest PROGRAM [GTEST_FILTER [LOG_NAME]]
# Runs tests/PROGRAM.exe of the Windows build with the environment the Linux
# run gives its tests, prints the counts, every failure, and every skipped
# test with its reason. Returns 0 when the program finished and every test
# passed, 77 (Skipped: the check ran in part) when the others passed and
# each skipped test says why, 1 otherwise. The whole output stays in
# $win_build/tests/LOG_NAME.wine.log (by default named after the calling
# script).
wine_gtest() {
  local program="$1" filter="${2:-*}" exe log rc
  exe="$win_build/tests/$program.exe"
  log="$win_build/tests/${3:-$(basename "$0" .sh)}.wine.log"
  [ -f "$exe" ] || { echo "FAIL: $exe was not built"; return 1; }
  # Straight to a file, never a pipe: a program a test starts (the shell's
  # file manager, say) may outlive the test and keep its output open.
  # Explorer is not started at all, as on a machine without a desktop.
  PARVELA_SOURCE_DIR="$(winpath "$wine_root")" PARVELA_BINARY_DIR="$(winpath "$win_build")" \
    PARVELA_CORPUS_DIR="${PARVELA_CORPUS_DIR:+$(winpath "$PARVELA_CORPUS_DIR")}" \
    WINEDLLOVERRIDES="$WINEDLLOVERRIDES;explorer.exe=d" \
    timeout 1400 wine "$exe" --gtest_filter="$filter" >"$log.raw" 2>&1 </dev/null
  rc=$?
  tr -d '\r' <"$log.raw" >"$log"
  rm -f "$log.raw"
  awk -v rc="$rc" -v logfile="$log" '
    /^\[ RUN      \] / { name = $4; reason = ""; in_skip = 0; next }
    /: Skipped$/ { in_skip = 1; next }
    in_skip && /^\[  SKIPPED \] / { in_skip = 0 }
    in_skip { if (reason == "") reason = $0; next }
    /^\[  SKIPPED \] [A-Za-z_0-9]+\.[A-Za-z_0-9\/]+ \(/ {
      skipped++; if (reason == "") unexplained++
      lines[++n] = "  skipped: " $4 ": " (reason == "" ? "no reason given" : reason); next }
    /^\[  FAILED  \] [A-Za-z_0-9]+\.[A-Za-z_0-9\/]+ \(/ { failed++; fails[++f] = "  FAILED " $4; next }
    /^\[       OK \] / { passed++; next }
    /^\[  PASSED  \] / { finished = 1 }
    END {
      printf "%d passed, %d failed, %d skipped (exit %d; log %s)\n", passed, failed, skipped, rc, logfile
      for (i = 1; i <= f; i++) print fails[i]
      for (i = 1; i <= n; i++) print lines[i]
      if (!finished) { print "FAIL: the program did not finish"; exit 1 }
      if (unexplained) { printf "FAIL: %d skipped tests give no reason\n", unexplained; exit 1 }
      if (failed || rc != 0) exit 1
      if (skipped) { printf "skipped: %d of %d tests, each for the reason above\n", skipped, passed + skipped; exit 77 }
    }' "$log"
}
