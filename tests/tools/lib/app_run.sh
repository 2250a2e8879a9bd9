# Sourced as `. lib/app_run.sh NAME` by the scripts that run the program in
# the background: $dir, a temporary folder named after NAME with a private
# runtime folder in it, removed at exit together with the program whose
# process id the script keeps in $pid; and fail.
dir=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
export XDG_RUNTIME_DIR="$dir/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT
fail() { echo "FAIL: $1"; exit 1; }
