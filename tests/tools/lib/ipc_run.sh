# Helpers of the scripts that drive ipc-run with files of command lines.
# Sourced after the script has set $run (the ipc-run binary) and $dir (its
# temporary folder) and defined fail.

# ipc IN OUT: runs the command lines of IN; answers and events go to OUT.
ipc() { "$run" "$1" >"$2" 2>"$2.err" || fail "ipc-run failed: $(cat "$2.err")"; }
# answer FILE N: the Nth answer in FILE, events skipped.
answer() { awk -v n="$2" '!/^EV / && ++i == n' "$1"; }
# checked FILE: fails unless qpdf --check finds the file sound.
checked() { qpdf --check "$1" >"$dir/check.txt" 2>&1 || fail "qpdf --check $1: $(cat "$dir/check.txt")"; }
