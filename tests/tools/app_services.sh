#!/usr/bin/env bash
# The application-service commands through ipc-run, against recorders and
# outside readers: the e-mail hand-off (a MAILER that records the link, a
# folder handler that records the reveal), the audit log (wired in, 500
# entries, CSV read by Python), settings secrets, and the document-folder
# listing against find.
set -Eeuo pipefail
shopt -s inherit_errexit
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
run="$PARVELA_BINARY_DIR/tools/ipc-run"
for tool in qpdf jq xdg-email xdg-open xdg-mime find; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/app-services.XXXXXX")
trap 'rm -rf "$dir"' EXIT
export XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" XDG_DATA_DIRS="$dir/data" HOME="$dir/home"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/no-bus"
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID WAYLAND_DISPLAY BROWSER
# xdg-open reads desktop entries only when it believes a display is there;
# nothing here draws on it.
export DISPLAY=:987
mkdir -p "$dir/bin" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications" "$HOME" "$dir/out dir"
fail=0
die() { echo "FAIL: $*"; exit 1; }
check() { if eval "$2"; then echo "ok: $1"; else echo "FAIL: $1"; fail=1; fi; }
ask() { printf '%s\n' "$@" | "$run" 2>>"$dir/stderr"; }
# Waits (bounded) for a recorder's file.
wait_file() {
  local deadline=$((SECONDS + 30))
  until [ -s "$1" ]; do [ $SECONDS -ge $deadline ] && return 1; sleep 0.1; done
}

# Recorders: the mail link as MAILER, a directory handler for the reveal.
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >"%s/mail.txt"\n' "$dir" >"$dir/bin/mail-recorder"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >"%s/reveal.txt"\n' "$dir" >"$dir/bin/folder-recorder"
chmod +x "$dir/bin/mail-recorder" "$dir/bin/folder-recorder"
export MAILER="$dir/bin/mail-recorder"
printf '[Desktop Entry]\nType=Application\nName=Folder recorder\nExec=%s %%f\nMimeType=inode/directory;\n' \
  "$dir/bin/folder-recorder" >"$XDG_DATA_HOME/applications/folder-recorder.desktop"
printf '[Default Applications]\ninode/directory=folder-recorder.desktop\n' >"$XDG_CONFIG_HOME/mimeapps.list"

printf '%%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >> endobj\ntrailer << /Size 4 /Root 1 0 R >>\n%%%%EOF\n' >"$dir/raw.pdf"
qpdf --no-warn --warning-exit-0 "$dir/raw.pdf" "$dir/in.pdf" || die "qpdf could not make in.pdf"
[ -s "$dir/in.pdf" ] || die "qpdf made no in.pdf"
open_line="{\"cmd\":\"open_pdf\",\"args\":{\"path\":\"$dir/in.pdf\"}}"
copy="$dir/out dir/Q&A 'copy'.pdf"
copy_json=$(jq -Rn --arg p "$copy" '$p')

# --- E-mail ---------------------------------------------------------------
out=$(ask "$open_line" \
  "{\"cmd\":\"export_for_email\",\"args\":{\"savePath\":$copy_json,\"flatten\":false,\"email\":\"  ann@example.com \",\"subject\":\"Q&A 1\",\"body\":\"line one\nline two\"}}" \
  '{"cmd":"get_audit_log","args":{"limit":null}}')
echo "$out"
result=$(echo "$out" | sed -n 2p)
check "attachment added" "[ \"\$(echo \"\${result#OK }\" | jq -r .attachment_added)\" = true ]"
check "message" "[ \"\$(echo \"\${result#OK }\" | jq -r .message)\" = 'Email opened with the PDF attached.' ]"
check "copy passes qpdf" "qpdf --check \"\$copy\" >/dev/null 2>&1"
check "mail recorded" "wait_file \"\$dir/mail.txt\""
mail=$(cat "$dir/mail.txt" 2>/dev/null) || mail=""
echo "mail: $mail"
check "subject encoded" "echo \"\$mail\" | grep 'subject=Q%26A%201' >/dev/null"
check "body keeps its line break" "echo \"\$mail\" | grep 'body=line%20one%0Aline%20two' >/dev/null"
check "recipient trimmed" "echo \"\$mail\" | grep '^mailto:ann%40example.com?' >/dev/null"
attach=$(/usr/bin/python3 -c 'import sys, urllib.parse; q = sys.argv[1].split("?", 1)[1]; print(dict(urllib.parse.parse_qsl(q))["attach"])' "$mail") || attach=""
check "attach= is the copy" "[ \"\$attach\" = \"\$copy\" ]"
check "reveal recorded" "wait_file \"\$dir/reveal.txt\" && [ \"\$(cat \"\$dir/reveal.txt\")\" = \"\$dir/out dir\" ]"
audit=$(echo "$out" | sed -n 3p)
check "audit entry written" "echo \"\${audit#OK }\" | jq -e '.[0].action == \"sign_and_send\" and .[0].details.recipient == \"ann@example.com\" and .[0].details.attachment_added == true' >/dev/null"

out=$(ask "$open_line" \
  "{\"cmd\":\"export_for_email\",\"args\":{\"savePath\":\"$dir/blank.pdf\",\"flatten\":false,\"email\":\"   \"}}" \
  "{\"cmd\":\"export_for_email\",\"args\":{\"savePath\":\"$dir/flat.pdf\",\"flatten\":true,\"email\":null,\"subject\":null,\"body\":null}}" \
  '{"cmd":"get_audit_log"}' | grep -v '^EV ')
echo "$out"
check "blank recipient only saves" "echo \"\$out\" | sed -n 2p | jq -Rr 'ltrimstr(\"OK \") | fromjson | .message' | grep -x \"PDF saved to \$dir/blank.pdf\" >/dev/null"
check "blank recipient writes no audit entry" "[ \"\$(echo \"\$out\" | sed -n 4p | sed 's/^OK //' | jq length)\" = 1 ]"
check "a flattened copy is written" "echo \"\$out\" | sed -n 3p | grep '^OK ' >/dev/null && [ -s \"\$dir/flat.pdf\" ]"

# --- Audit ----------------------------------------------------------------
out=$(ask "$open_line" "{\"cmd\":\"save_pdf_and_wait\",\"args\":{\"path\":\"$dir/saved.pdf\"}}" '{"cmd":"get_audit_log","args":{"limit":1}}')
check "a save is audited" "echo \"\$out\" | tail -1 | sed 's/^OK //' | jq -e '.[0].action == \"document_saved\"' >/dev/null"
log="$XDG_CONFIG_HOME/tamsel/audit.jsonl"
/usr/bin/python3 - "$log" <<'PY'
import json, sys
path = sys.argv[1]
lines = [l for l in open(path, encoding='utf-8').read().splitlines() if l.strip()]
model = json.loads(lines[-1])
with open(path, 'a', encoding='utf-8') as f:
    for i in range(500 - len(lines)):
        e = dict(model)
        e['id'] = 'bulk-%d' % i
        e['details'] = {'note': 'comma, "quote"\nand line %d' % i}
        f.write(json.dumps(e, separators=(',', ':')) + '\n')
PY
[ "$(grep -c . "$log")" = 500 ] || die "the audit log was not padded to 500 entries"
out=$(ask '{"cmd":"get_audit_log"}' '{"cmd":"get_audit_log","args":{"limit":null}}' \
  "{\"cmd\":\"export_audit_log_csv\",\"args\":{\"path\":\"$dir/audit.csv\"}}")
check "200 of 500 shown" "[ \"\$(echo \"\$out\" | sed -n 1p | sed 's/^OK //' | jq length)\" = 200 ] && [ \"\$(echo \"\$out\" | sed -n 2p | sed 's/^OK //' | jq length)\" = 200 ]"
check "export answers 500" "[ \"\$(echo \"\$out\" | sed -n 3p)\" = 'OK 500' ]"
check "CSV reads as 500 rows" "[ \"\$(/usr/bin/python3 -c 'import csv,sys; r=list(csv.reader(open(sys.argv[1], newline=\"\", encoding=\"utf-8\"))); print(len(r)-1 if r and r[0][0]==\"id\" else -1)' \"\$dir/audit.csv\")\" = 500 ]"

# --- Settings secrets -----------------------------------------------------
settings='{"ocr_engine":"azure","sync_enabled":false,"sync_folder":"","dms_folders":[],"azure_ocr_endpoint":"https://x.example","azure_ocr_key":"AZ-SECRET-4711","google_oauth_client_id":"","google_oauth_client_secret":"","microsoft_oauth_client_id":""}'
out=$(ask "{\"cmd\":\"save_app_settings\",\"args\":{\"settings\":$settings}}" '{"cmd":"get_app_settings"}')
echo "$out"
shown=$(echo "$out" | sed -n 2p | sed 's/^OK //')
check "key answered masked" "[ \"\$(echo \"\$shown\" | jq -r .azure_ocr_key)\" = '********' ]"
out=$(ask "{\"cmd\":\"save_app_settings\",\"args\":{\"settings\":$shown}}" '{"cmd":"get_app_settings"}')
check "masked save keeps the key" "[ \"\$(echo \"\$out\" | sed -n 2p | sed 's/^OK //' | jq -r .azure_ocr_key)\" = '********' ] && [ \"\$(echo \"\$out\" | sed -n 1p)\" = 'OK null' ]"
check "key not in the file in clear" "! grep -rq AZ-SECRET-4711 \"\$XDG_CONFIG_HOME/tamsel\""
bad=$(echo "$settings" | jq -c '.azure_ocr_key = 987654321')
out=$(ask "{\"cmd\":\"save_app_settings\",\"args\":{\"settings\":$bad}}")
echo "$out"
check "argument error names the type only" "echo \"\$out\" | grep '^ERR invalid args .settings.' >/dev/null && ! echo \"\$out\" | grep 987654321 >/dev/null"

# --- Document folders -----------------------------------------------------
mkdir -p "$dir/dms/a/b/c" "$dir/dms2" "$dir/linked/x"
touch -d '2020-01-01' "$dir/dms/Report.PDF"
touch -d '2021-01-01' "$dir/dms/a/notes.Pdf"
touch -d '2022-01-01' "$dir/dms/a/b/two-down.pdf"
touch "$dir/dms/a/b/c/too-deep.pdf" "$dir/dms/report.pdfx" "$dir/dms/archive.pdf.zip" "$dir/dms/pdf"
touch -d '2019-01-01' "$dir/linked/x/through-link.pdf"
ln -s "$dir/linked" "$dir/dms2/link"
folders=$(jq -nc --arg a "$dir/dms" --arg b "$dir/dms2" '[$a, "  ", $b]')
settings=$(echo "$settings" | jq -c --argjson f "$folders" '.dms_folders = $f')
out=$(ask "{\"cmd\":\"save_app_settings\",\"args\":{\"settings\":$settings}}" '{"cmd":"list_dms_pdfs","args":{"limit":1000}}' \
  '{"cmd":"list_dms_pdfs","args":{"limit":1}}')
echo "$out"
listed=$(echo "$out" | sed -n 2p | sed 's/^OK //' | jq -r '.[].path' | sort) || listed=""
expected=$( (find -L "$dir/dms" -maxdepth 3 -type f -iname '*.pdf'; find -L "$dir/dms2" -maxdepth 3 -type f -iname '*.pdf') | sort)
check "listing equals find -L" "[ \"\$listed\" = \"\$expected\" ] && [ -n \"\$listed\" ]"
check "newest first" "[ \"\$(echo \"\$out\" | sed -n 2p | sed 's/^OK //' | jq -r '[.[].name] | join(\",\")')\" = two-down.pdf,notes.Pdf,Report.PDF,through-link.pdf ]"
check "limit 1" "[ \"\$(echo \"\$out\" | sed -n 3p | sed 's/^OK //' | jq length)\" = 1 ]"
exit $fail
