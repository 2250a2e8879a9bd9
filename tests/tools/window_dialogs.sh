#!/usr/bin/env bash
# Passwords and dialogs in the desktop window, typed at its keyboard under a
# virtual display: started with an encrypted file, the window asks for the
# password, asks again after a wrong one and opens the file with the right
# one; Settings, opened from the command palette, closes on Escape.
set -euo pipefail
for tool in xvfb-run import convert qpdf /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
/usr/bin/python3 -c 'import Xlib.ext.xtest' 2>/dev/null || { echo "skipped: python3-xlib is not installed"; exit 77; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/window-dialogs.XXXXXX")
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $1"; [ ! -f "$dir/result.txt" ] || cat "$dir/result.txt"; [ ! -f "$dir/err.txt" ] || tail -40 "$dir/err.txt"; exit 1; }
[ -x "$PARVELA_BINARY_DIR/parvela" ] || fail "$PARVELA_BINARY_DIR/parvela not built"

printf '%s\n' '%PDF-1.4' '1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj' \
  '2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj' \
  '3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >> endobj' \
  '4 0 obj << /Length 33 >> stream' '0 0 1 rg 72 72 468 648 re f' 'endstream endobj' \
  'trailer << /Root 1 0 R >>' '%%EOF' > "$dir/raw.pdf"
# qpdf warns about the missing table it rebuilds (exit 3).
rc=0
qpdf --encrypt user owner 256 -- "$dir/raw.pdf" "$dir/locked.pdf" 2>/dev/null || rc=$?
{ [ $rc = 0 ] || [ $rc = 3 ]; } && [ -s "$dir/locked.pdf" ] || fail "qpdf made no locked.pdf (exit $rc)"

# Every wait polls for what it waits on, bounded by a deadline far past
# what a loaded machine needs. The commands log names each call and its
# outcome (never its arguments), which says when the page has asked.
cat > "$dir/session.sh" <<SESSION
set -euo pipefail
export XDG_RUNTIME_DIR="$dir/run" HOME="$dir/home"
mkdir -m 700 "\$XDG_RUNTIME_DIR"; mkdir -p "\$HOME"
# Virtual displays have no GL; WebKit's accelerated compositing would leave
# images blank there.
export WEBKIT_DISABLE_COMPOSITING_MODE=1
PARVELA_LOG=debug "$PARVELA_BINARY_DIR/parvela" "$dir/locked.pdf" > "$dir/out.txt" 2> "$dir/err.txt" &
pid=\$!
trap 'kill \$pid 2>/dev/null || true' EXIT
keys() { /usr/bin/python3 "$PARVELA_SOURCE_DIR/tests/tools/support/x11_keys.py" Parvela "\$@" >/dev/null; }
# Waits until the log holds at least \$2 lines matching \$1.
logged() {
  local deadline=\$((SECONDS + 120))
  while [ \$SECONDS -lt \$deadline ]; do
    [ "\$(grep -c -- "\$1" "$dir/err.txt" || true)" -ge "\$2" ] && return 0
    kill -0 \$pid 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}
# The share of the screen in the page's own blue; a dialog's backdrop
# tints it and its panel covers it.
blue() {
  import -window root "$dir/shot.png"
  convert "$dir/shot.png" -fuzz 5% -fill black +opaque blue -fill white -opaque blue -format '%[fx:mean]' info:
}
# Waits until the blue share is above (up) or below (down) \$2.
blue_until() {
  local deadline=\$((SECONDS + 60)) b=0
  while [ \$SECONDS -lt \$deadline ]; do
    b=\$(blue)
    python3 -c 'import sys; b, t = float(sys.argv[2]), float(sys.argv[3]); sys.exit(0 if (b > t) == (sys.argv[1] == "up") else 1)' "\$1" "\$b" "\$2" && { echo "\$b"; return 0; }
    sleep 0.5
  done
  echo "\$b"
  return 1
}
step() { echo "\$1" >> "$dir/result.txt"; }

logged 'open_pdf_progressive: error' 1 || { step "no password asked"; exit 0; }
# The prompt is drawn once the answer is in; the password field has the focus.
sleep 1.5
keys text:wrong Return
logged 'open_pdf_with_password: error' 1 || { step "the wrong password was not sent"; exit 0; }
sleep 1.5
keys text:user Return
logged 'open_pdf_with_password: ok' 1 || { step "the prompt did not come back after a wrong password"; exit 0; }
shown=\$(blue_until up 0.05) || { step "the page is not shown after the right password (blue \$shown)"; exit 0; }
step "opened \$shown"

keys ctrl+shift+p
sleep 1.5
keys text:settings Return
logged 'get_app_settings: ok' 1 || { step "Settings did not open"; exit 0; }
covered=\$(blue_until down "\$(python3 -c 'import sys; print(float(sys.argv[1]) * 0.6)' "\$shown")") ||
  { step "Settings does not cover the page (blue \$covered)"; exit 0; }
step "settings \$covered"
keys Escape
back=\$(blue_until up "\$(python3 -c 'import sys; print(float(sys.argv[1]) * 0.9)' "\$shown")") ||
  { step "Escape did not close Settings (blue \$back)"; exit 0; }
step "escaped \$back"
SESSION
rc=0
timeout 600 xvfb-run -a -s "-screen 0 1600x1000x24" bash "$dir/session.sh" || rc=$?
[ $rc = 0 ] || fail "the session under xvfb-run ended with $rc"
grep -q '^opened ' "$dir/result.txt" || fail "the encrypted file did not open after a wrong and a right password"
grep -q '^escaped ' "$dir/result.txt" || fail "Settings did not close on Escape"
if [ -n "${PARVELA_ARTIFACTS:-}" ]; then mkdir -p "$PARVELA_ARTIFACTS" && cp "$dir/shot.png" "$PARVELA_ARTIFACTS/window-dialogs.png"; fi
cat "$dir/result.txt"
echo "window_dialogs: ok"
