#!/usr/bin/env bash
# Start-up: `parvela --batch-help` against `mutool -v`, run in turns in the
# same run. Prints the best wall time of each over RUNS runs (default 20),
# their ratio, and our time against the 0.2 s bar.
#   bench/startup_vs_mutool.sh [RUNS]
# PARVELA_BIN picks another program (default build/parvela).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${PARVELA_BIN:-$root/build/parvela}"
runs="${1:-20}"
[ -x "$bin" ] || { echo "no program at $bin" >&2; exit 1; }
command -v mutool >/dev/null || { echo "mutool is not installed" >&2; exit 1; }

/usr/bin/python3 - "$bin" "$runs" <<'PY'
import subprocess, sys, time

program, runs = sys.argv[1], int(sys.argv[2])
BAR = 0.2  # seconds
commands = {"parvela --batch-help": [program, "--batch-help"], "mutool -v": ["mutool", "-v"]}
best = {name: float("inf") for name in commands}
for _ in range(runs):
    for name, argv in commands.items():
        t0 = time.perf_counter()
        subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        best[name] = min(best[name], time.perf_counter() - t0)
ours, peer = best["parvela --batch-help"], best["mutool -v"]
print(f"runs: {runs} (best of each)")
print(f"parvela --batch-help: {ours * 1000:.1f} ms")
print(f"mutool -v:            {peer * 1000:.1f} ms")
print(f"ratio parvela/mutool: {ours / peer:.2f}")
print(f"bar {BAR * 1000:.0f} ms: {'met' if ours < BAR else 'MISSED'}")
PY
