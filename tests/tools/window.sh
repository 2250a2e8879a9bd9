#!/usr/bin/env bash
# The desktop window under a virtual display: it opens at 1280x800 and shows
# the first page of the file it was started with; a later launch with a link
# to that file shows the file's tab instead of opening it again; its close
# button does not end the program by itself but asks the page
# ("app-quit-requested"), and only the page's exit_app ends it.
set -euo pipefail
for tool in xvfb-run import convert qpdf /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool"; exit 1; }
done
/usr/bin/python3 -c 'import Xlib' 2>/dev/null || { echo "missing: python3-xlib"; exit 1; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/window.XXXXXX")
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $1"; [ ! -f "$dir/err.txt" ] || cat "$dir/err.txt"; exit 1; }
[ -x "$PARVELA_BINARY_DIR/parvela" ] || fail "$PARVELA_BINARY_DIR/parvela not built"

printf '%s\n' '%PDF-1.4' '1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj' \
  '2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj' \
  '3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >> endobj' \
  '4 0 obj << /Length 33 >> stream' '0 0 1 rg 72 72 468 648 re f' 'endstream endobj' \
  'trailer << /Root 1 0 R >>' '%%EOF' > "$dir/raw.pdf"
# qpdf warns about the missing table it rebuilds (exit 3).
rc=0
qpdf "$dir/raw.pdf" "$dir/blue.pdf" 2>/dev/null || rc=$?
{ [ $rc = 0 ] || [ $rc = 3 ]; } && [ -s "$dir/blue.pdf" ] || fail "qpdf made no blue.pdf (exit $rc)"
ln -s "$dir/blue.pdf" "$dir/link.pdf"

# Every wait below polls for its event, bounded by a deadline far past what
# a loaded machine needs.
cat > "$dir/session.sh" <<SESSION
set -euo pipefail
export XDG_RUNTIME_DIR="$dir/run" HOME="$dir/home"
mkdir -m 700 "\$XDG_RUNTIME_DIR"; mkdir -p "\$HOME"
# Virtual displays have no GL; WebKit's accelerated compositing would leave
# images blank there.
export WEBKIT_DISABLE_COMPOSITING_MODE=1
PARVELA_LOG=info "$PARVELA_BINARY_DIR/parvela" "$dir/blue.pdf" > "$dir/out.txt" 2> "$dir/err.txt" &
pid=\$!
trap 'kill \$pid 2>/dev/null || true' EXIT
helper=/usr/bin/python3
x11="$PARVELA_SOURCE_DIR/tests/tools/support/x11_window.py"
size=none
deadline=\$((SECONDS + 120))
while [ \$SECONDS -lt \$deadline ]; do
  size=\$(\$helper "\$x11" size Parvela 2>/dev/null) || size=none
  [ "\$size" != none ] && [ -n "\$size" ] && break
  sleep 0.2
done
echo "size \$size" > "$dir/result.txt"
# Wait until the page shows (a good part of the window blue).
blue=0
deadline=\$((SECONDS + 120))
while [ \$SECONDS -lt \$deadline ]; do
  import -window root "$dir/shot.png"
  blue=\$(convert "$dir/shot.png" -fuzz 15% -fill black +opaque blue -fill white -opaque blue -format '%[fx:mean]' info:)
  python3 -c 'import sys; sys.exit(0 if float(sys.argv[1]) > 0.05 else 1)' "\$blue" && break
  sleep 0.5
done
echo "blue \$blue" >> "$dir/result.txt"
# A second launch with another name of the same file hands it to this
# window, whose page asks to open it: the back end shows the tab it has.
"$PARVELA_BINARY_DIR/parvela" "$dir/link.pdf" > /dev/null 2> "$dir/second.txt" || echo "second-launch failed" >> "$dir/result.txt"
deadline=\$((SECONDS + 120))
until grep -q 'open already in tab-1' "$dir/err.txt"; do
  [ \$SECONDS -lt \$deadline ] || break
  sleep 0.2
done
# First until the close request is handled (logged as held back), then until
# the page has ended the program, which it does at once with nothing unsaved;
# a window still there after that stayed open. On a starved virtual display
# a close message can go unanswered, as a click can: it is sent again every
# 5 s, as a person would click again.
deadline=\$((SECONDS + 120)) sent=-5
while [ \$SECONDS -lt \$deadline ]; do
  if [ \$((SECONDS - sent)) -ge 5 ]; then
    \$helper "\$x11" close Parvela >/dev/null || true
    sent=\$SECONDS
  fi
  grep -q 'close request held back' "$dir/err.txt" && break
  kill -0 \$pid 2>/dev/null || break
  sleep 0.1
done
deadline=\$((SECONDS + 60))
while [ \$SECONDS -lt \$deadline ] && kill -0 \$pid 2>/dev/null; do
  sleep 0.1
done
if kill -0 \$pid 2>/dev/null; then
  echo "after-close \$(\$helper "\$x11" size Parvela)" >> "$dir/result.txt"
  kill \$pid
else
  rc=0
  wait \$pid || rc=\$?
  echo "exited \$rc" >> "$dir/result.txt"
fi
SESSION
rc=0
timeout 600 xvfb-run -a -s "-screen 0 1600x1000x24" bash "$dir/session.sh" || rc=$?
[ -f "$dir/result.txt" ] && cat "$dir/result.txt"
[ $rc = 0 ] || fail "the session under xvfb-run ended with $rc"
grep -qx 'size 1280 800' "$dir/result.txt" || fail "window size"
python3 -c 'import sys; sys.exit(0 if float(sys.argv[1]) > 0.05 else 1)' "$(sed -n 's/^blue //p' "$dir/result.txt")" ||
  fail "the page is not shown"
grep -q 'second-launch failed' "$dir/result.txt" && fail "the second launch did not hand its file over: $(cat "$dir/second.txt")"
grep -q 'open already in tab-1' "$dir/err.txt" || fail "the second launch's file, open already, was not shown in its tab"
grep -q 'close request held back' "$dir/err.txt" || fail "the close request did not reach the page"
# Either the window is still there, or the page ended the program itself.
if ! grep -qx 'after-close 1280 800' "$dir/result.txt"; then
  grep -qx 'exited 0' "$dir/result.txt" && grep -q 'exit_app' "$dir/err.txt" || fail "the close ended the program"
fi
if [ -n "${PARVELA_ARTIFACTS:-}" ]; then mkdir -p "$PARVELA_ARTIFACTS" && cp "$dir/shot.png" "$PARVELA_ARTIFACTS/window.png"; fi
echo "window: ok"
