#!/usr/bin/env bash
# The Windows program's window, under Wine: started without --bridge it
# finds the browser where Chrome's installer puts it, starts it with
# --app= the bridge's address and a profile folder of its own, serves the
# page and the commands to it with the token check, takes a later launch's
# file, and ends when the browser ends; ended from the page, it ends the
# browser too. With no browser it says what is needed and fails.
set -Eeuo pipefail
shopt -s inherit_errexit
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
for tool in curl jq qpdf; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/windows_window.XXXXXX")
# A prefix of this test's own: the stand-in browser is installed into its
# Program Files, and no other run's instance of the program is reached
# through its single-instance pipe.
export PARVELA_WINEPREFIX="$dir/prefix"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  WINEPREFIX="$dir/prefix" wineserver -k 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $1"; exit 1; }
. "$(dirname "${BASH_SOURCE[0]}")/lib/wine.sh"
[ -f "$win_build/parvela.exe" ] || fail "no parvela.exe in $win_build"
cc="$(sed -n 's/^CMAKE_C_COMPILER:[A-Z]*=//p' "$win_build/CMakeCache.txt")"
[ -x "$cc" ] || cc="$(command -v x86_64-w64-mingw32-gcc)" || fail "no mingw-w64 C compiler"
. "$(dirname "${BASH_SOURCE[0]}")/lib/wait_until.sh"

# The stand-in browser writes its command line where STANDIN_LOG says (in
# one step, so it is never read half-written) and runs until the file
# STANDIN_QUIT appears, as a browser runs until its window is closed.
cat > "$dir/standin.c" <<'EOF'
#include <windows.h>
int main(void) {
  wchar_t log[1024], part[1100], quit[1024];
  if (!GetEnvironmentVariableW(L"STANDIN_LOG", log, 1024)) return 3;
  if (!GetEnvironmentVariableW(L"STANDIN_QUIT", quit, 1024)) return 3;
  lstrcpyW(part, log);
  lstrcatW(part, L".part");
  static char line[65536];
  int n = WideCharToMultiByte(CP_UTF8, 0, GetCommandLineW(), -1, line, sizeof line, NULL, NULL);
  if (n <= 0) return 4;
  HANDLE f = CreateFileW(part, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  DWORD written = 0;
  if (f == INVALID_HANDLE_VALUE || !WriteFile(f, line, (DWORD)(n - 1), &written, NULL)) return 5;
  CloseHandle(f);
  if (!MoveFileExW(part, log, MOVEFILE_REPLACE_EXISTING)) return 6;
  for (int i = 0; i < 1200; ++i) {
    if (GetFileAttributesW(quit) != INVALID_FILE_ATTRIBUTES) return 0;
    Sleep(100);
  }
  return 7;
}
EOF
"$cc" -O2 -o "$dir/standin.exe" "$dir/standin.c" || fail "the stand-in browser does not build"

# Three Letter pages, and a one-page file for the later launch.
page='%PDF-1.4
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >> endobj
trailer << /Size 4 /Root 1 0 R >>
%%EOF'
printf '%s\n' "$page" > "$dir/raw.pdf"
qpdf --no-warn --warning-exit-0 "$dir/raw.pdf" "$dir/one.pdf" || fail "qpdf could not make one.pdf"
qpdf --empty --pages "$dir/one.pdf" "$dir/one.pdf" "$dir/one.pdf" -- "$dir/three.pdf" || fail "qpdf could not make three.pdf"

export STANDIN_LOG STANDIN_QUIT
STANDIN_LOG="$(winpath "$dir/browser.txt")"
STANDIN_QUIT="$(winpath "$dir/quit")"
exe="$win_build/parvela.exe"

# No browser installed: the message and a failing exit, nothing started.
rc=0
(cd "$dir" && timeout 60 wine "$exe" "$(winpath "$dir/three.pdf")") > "$dir/out0.txt" 2> "$dir/err0.txt" || rc=$?
[ "$rc" != 0 ] || fail "started without a browser: exit status 0"
grep -q 'Microsoft Edge or Google Chrome is needed' "$dir/err0.txt" || fail "no-browser message: $(cat "$dir/err0.txt")"
grep -qF 'parvela --bridge' "$dir/err0.txt" || fail "the message does not name --bridge: $(cat "$dir/err0.txt")"
[ ! -e "$dir/browser.txt" ] || fail "a browser ran"
echo "no browser: exit status $rc, $(head -1 "$dir/err0.txt")"

# Chrome where its installer puts it, for all users.
chrome="$WINEPREFIX/drive_c/Program Files/Google/Chrome/Application"
mkdir -p "$chrome"
cp "$dir/standin.exe" "$chrome/chrome.exe"

start_program() {  # starts the program on three.pdf; sets pid, base, token, profile
  rm -f "$dir/browser.txt" "$dir/quit"
  (cd "$dir" && exec wine "$exe" "$(winpath "$dir/three.pdf")") > "$dir/out.txt" 2> "$dir/err.txt" &
  pid=$!
  wait_until 90 test -s "$dir/browser.txt" || fail "the browser was not started: $(cat "$dir/err.txt")"
  line=$(cat "$dir/browser.txt")
  echo "browser command line: $line"
  local arg
  base="" token="" profile=""
  for arg in $line; do
    arg=${arg//\"/}
    case "$arg" in
      --app=*) base=${arg#--app=}; token=${base##*#token=}; base=${base%%/#*} ;;
      --user-data-dir=*) profile=${arg#--user-data-dir=} ;;
    esac
  done
  [[ "$base" =~ ^http://127\.0\.0\.1:[0-9]+$ ]] || fail "no --app= bridge address: $line"
  [[ "$token" =~ ^[0-9a-f]{64}$ ]] || fail "no token in the address: $line"
  [ -n "$profile" ] || fail "no --user-data-dir: $line"
}
status() { curl -s --max-time 30 -o "$dir/body" -w '%{http_code}' "$@"; }
ipc() { local cmd=$1 args=$2; shift 2; status -X POST "$base/ipc/$cmd" -H 'Content-Type: application/json' -d "$args" "$@"; }
ended_within() {  # SECONDS: true when the program ended by then; sets rc
  local deadline=$((SECONDS + $1))
  while kill -0 "$pid" 2>/dev/null; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
  rc=0
  wait "$pid" || rc=$?
  pid=""
}

start_program
# The profile is the program's own, in the user's local application data.
[[ "$profile" == 'C:\users\'*'\AppData\Local\com.tamsel.desktop\browser-window' ]] ||
  fail "profile folder $profile"
linux_profile="$WINEPREFIX/drive_c/users/${profile#C:\\users\\}"
linux_profile=${linux_profile//\\//}
[ -d "$linux_profile" ] || fail "the profile folder was not made: $linux_profile"
grep -qF -- '--no-first-run' "$dir/browser.txt" || fail "first-run pages would show"

[ "$(status "$base/")" = 200 ] && grep -q '<div id="root"\|<body' "$dir/body" || fail "the page is not served"
[ "$(ipc get_tabs '{}')" = 403 ] || fail "a call without the token is answered"
[ "$(ipc get_tabs '{}' -H "X-Parvela-Token: wrong")" = 403 ] || fail "a wrong token is accepted"
[ "$(ipc get_tabs '{}' -H "X-Parvela-Token: $token")" = 200 ] || fail "get_tabs: $(cat "$dir/body")"
three="$(winpath "$dir/three.pdf")"
# The file the program was started with waits for the page, as in the
# window on Linux.
[ "$(ipc get_startup_file '{}' -H "X-Parvela-Token: $token")" = 200 ] &&
  jq -e --arg p "$three" '.action == "open" and .paths == [$p]' "$dir/body" >/dev/null ||
  fail "startup file: $(cat "$dir/body")"
[ "$(ipc open_pdf "$(jq -cn --arg p "$three" '{path: $p}')" -H "X-Parvela-Token: $token")" = 200 ] ||
  fail "open_pdf: $(cat "$dir/body")"
jq -e '.page_count == 3' "$dir/body" >/dev/null || fail "open_pdf answer: $(cat "$dir/body")"

# A later launch hands its file to the running program and ends.
one="$(winpath "$dir/one.pdf")"
(cd "$dir" && timeout 60 wine "$exe" "$one") > "$dir/out2.txt" 2> "$dir/err2.txt" ||
  fail "the later launch failed: $(cat "$dir/err2.txt")"
handed_over() {
  [ "$(ipc get_startup_file '{}' -H "X-Parvela-Token: $token")" = 200 ] &&
    jq -e --arg p "$one" '.paths == [$p]' "$dir/body" >/dev/null
}
wait_until 30 handed_over || fail "the running program did not get the later file: $(cat "$dir/body")"

# The window closed: the program ends, with status 0.
: > "$dir/quit"
ended_within 30 || fail "the program still runs after its browser ended"
[ "$rc" = 0 ] || fail "exit status $rc after the browser ended: $(cat "$dir/err.txt")"
echo "browser closed: the program ended"

# Ended from the page: the browser goes too (it has no window to close, so
# it is ended after the grace the program gives it).
# Whether the stand-in runs in this prefix (another run's has another).
standin_running() {
  local p
  for p in $(pgrep -f 'Application.chrome\.exe' || true); do
    tr '\0' '\n' < "/proc/$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && return 0
  done
  return 1
}
start_program
standin_running || fail "the stand-in browser is not seen running"
[ "$(ipc exit_app '{}' -H "X-Parvela-Token: $token")" = 200 ] || fail "exit_app: $(cat "$dir/body")"
ended_within 60 || fail "the program still runs after exit_app"
[ "$rc" = 0 ] || fail "exit status $rc after exit_app"
! standin_running || fail "the browser outlived the program"
echo "windows_window: ok"
