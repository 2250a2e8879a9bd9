#!/usr/bin/env bash
# The runs that open no window never load GTK or WebKitGTK: the program's
# memory map (/proc/PID/maps) is read while it waits to write its usage text
# (--batch-help to standard error, --help to standard output) into a pipe
# the test has filled, so the loader has done all it does before main. The
# text that comes out once the pipe is drained is the usage text, and the
# program ends with 0.
set -euo pipefail
py=/usr/bin/python3
[ -x "$py" ] || { echo "skipped: Debian's python3 is not installed"; exit 77; }
bin="$PARVELA_BINARY_DIR/parvela"
[ -x "$bin" ] || { echo "FAIL: $bin not built"; exit 1; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/startup-libraries.XXXXXX")
trap 'rm -rf "$dir"' EXIT
export XDG_RUNTIME_DIR="$dir/run" HOME="$dir/home"
mkdir -m 700 "$XDG_RUNTIME_DIR"; mkdir -p "$HOME"
unset DISPLAY WAYLAND_DISPLAY

exec "$py" - "$bin" <<'PY'
import os, re, subprocess, sys, time

program = sys.argv[1]
# The window's libraries, by the start of their file names.
WINDOW_LIBRARIES = re.compile(r"/lib(webkit2gtk|javascriptcoregtk|gtk-3|gdk-3)[^/]*$")
WAIT_LIMIT = 60  # seconds; far past what a loaded machine needs


def where_it_waits(pid, fd):
    """'writing' while the process is blocked writing into the pipe on `fd`,
    'unknown' when the kernel shows neither its wait channel nor its system
    call, else ''."""
    seen = False
    try:
        with open(f"/proc/{pid}/wchan") as f:
            wchan = f.read().strip()
        if wchan.endswith("pipe_write"):
            return "writing"
        seen = wchan not in ("", "0")
    except OSError:
        pass
    try:
        with open(f"/proc/{pid}/syscall") as f:
            fields = f.read().split()
    except OSError:
        return "" if seen else "unknown"
    # "NUMBER ARG1 ...": blocked in a call whose first argument is the fd,
    # in a process that sleeps.
    with open(f"/proc/{pid}/stat") as f:
        sleeping = f.read().rsplit(")", 1)[1].split()[0] == "S"
    blocked = len(fields) > 1 and fields[0] != "running" and int(fields[1], 16) == fd
    return "writing" if blocked and sleeping else ""


def check(args, fd):
    r, w = os.pipe()
    os.set_blocking(w, False)
    filler = 0
    for size in (4096, 1):
        try:
            while True:
                filler += os.write(w, b"x" * size)
        except BlockingIOError:
            pass
    os.set_blocking(w, True)
    streams = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    streams["stdout" if fd == 1 else "stderr"] = w
    child = subprocess.Popen([program, *args], stdin=subprocess.DEVNULL, **streams)
    os.close(w)
    name = " ".join(args)
    try:
        deadline = time.monotonic() + WAIT_LIMIT
        state = ""
        while child.poll() is None and time.monotonic() < deadline:
            state = where_it_waits(child.pid, fd)
            if state:
                break
            time.sleep(0.01)
        if state == "unknown":
            print(f"skipped: the kernel shows neither where {name} waits nor its system call")
            sys.exit(77)
        if state != "writing":
            sys.exit(f"FAIL: {name} never waited on its full output pipe (exit {child.poll()})")
        with open(f"/proc/{child.pid}/maps") as f:
            mapped = {line.split(None, 5)[5].strip() for line in f if len(line.split(None, 5)) == 6}
    finally:
        # Drained, the program writes its text and ends.
        output = b""
        while chunk := os.read(r, 65536):
            output += chunk
        os.close(r)
        status = child.wait(timeout=WAIT_LIMIT)
    libraries = sorted(p for p in mapped if ".so" in os.path.basename(p))
    if not any(re.search(r"/libc\.so", p) for p in libraries):
        sys.exit(f"FAIL: {name}: the map names no libc, so it was not read right: {libraries}")
    window = [p for p in libraries if WINDOW_LIBRARIES.search(p)]
    if window:
        sys.exit(f"FAIL: {name} mapped the window's libraries: {window}")
    text = output[filler:].decode()
    if status != 0 or "Usage:" not in text and "usage:" not in text:
        sys.exit(f"FAIL: {name}: exit {status}, text {text!r}")
    print(f"{name}: {len(libraries)} libraries mapped, none of the window's")


check(["--batch-help"], 2)
check(["--help"], 1)
print("startup libraries: ok")
PY
