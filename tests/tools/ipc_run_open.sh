#!/usr/bin/env bash
# ipc-run opening files: the DocInfo answer and its key order, the refusals
# of encrypted, wrongly unlocked and damaged files (none of which adds a
# tab), the progressive open's preview events, and the dispatch's own texts.
# A file that a tab holds already, by any of its names, switches to that tab
# (one tab, the same id); a file the loader repaired says so in the answer.
set -Eeuo pipefail
shopt -s inherit_errexit
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
run="$PARVELA_BINARY_DIR/tools/ipc-run"
for tool in qpdf jq base64; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/ipc-run-open.XXXXXX")
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cat >"$dir/raw.pdf" <<'PDF'
%PDF-1.7
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >> endobj
4 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >> endobj
5 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >> endobj
6 0 obj << /Title (Fixture) /Author (QA) >> endobj
trailer << /Size 7 /Root 1 0 R /Info 6 0 R >>
%%EOF
PDF
qpdf --no-warn --warning-exit-0 "$dir/raw.pdf" "$dir/abc.pdf" || fail "qpdf could not make abc.pdf"
qpdf --linearize "$dir/abc.pdf" "$dir/lin.pdf" || fail "qpdf could not make lin.pdf"
qpdf --encrypt user owner 256 -- "$dir/abc.pdf" "$dir/enc.pdf" || fail "qpdf could not make enc.pdf"
qpdf --linearize --encrypt user owner 256 -- "$dir/abc.pdf" "$dir/lin-enc.pdf" || fail "qpdf could not make lin-enc.pdf"
# Cut after the catalog: the catalog survives, the pages do not.
head -c 100 "$dir/abc.pdf" >"$dir/truncated.pdf"
for f in abc lin enc lin-enc; do [ -s "$dir/$f.pdf" ] || fail "qpdf made no $f.pdf"; done
# Other files with the same bytes, for the opens that want a tab of their
# own; and other names of files that are open.
cp "$dir/abc.pdf" "$dir/abc-copy.pdf"
cp "$dir/enc.pdf" "$dir/enc-copy.pdf"
ln -s "$dir/abc.pdf" "$dir/abc-link.pdf"
mkdir "$dir/sub" && ln -s "$dir" "$dir/sub/up"
qpdf --check-linearization "$dir/lin.pdf" | grep 'no linearization errors' >/dev/null || fail "lin.pdf is not linearized"
qpdf --check-linearization "$dir/abc.pdf" | grep 'is not linearized' >/dev/null || fail "abc.pdf is linearized"
qpdf --requires-password "$dir/enc.pdf" || fail "enc.pdf opens without a password"
grep -a '/Catalog' "$dir/truncated.pdf" >/dev/null && ! grep -a '/Type /Page\b' "$dir/truncated.pdf" >/dev/null ||
  fail "truncated.pdf is not cut between the catalog and the pages"

cat >"$dir/script.jsonl" <<EOF
{"cmd":"open_pdf","args":{"path":"$dir/enc.pdf"}}
{"cmd":"get_tabs"}
{"cmd":"open_pdf_with_password","args":{"path":"$dir/enc.pdf","password":"wrong"}}
{"cmd":"get_tabs"}
{"cmd":"open_pdf","args":{"path":"$dir/truncated.pdf"}}
{"cmd":"get_tabs"}
{"cmd":"open_pdf","args":{"path":"$dir/abc.pdf"}}
{"cmd":"open_pdf_progressive","args":{"path":"$dir/abc-copy.pdf"}}
{"cmd":"open_pdf_progressive","args":{"path":"$dir/lin.pdf"}}
{"cmd":"open_pdf_with_password","args":{"path":"$dir/enc.pdf","password":"user"}}
{"cmd":"Open_pdf","args":{"path":"$dir/abc.pdf"}}
{"cmd":"switch_tab","args":{"tab_id":"tab-1"}}
{"cmd":"switch_tab","args":{"tabId":1}}
{"cmd":"switch_tab","args":{"tabId":"tab-1"},"bytes":true}
{"cmd":"open_pdf_bytes","args":{"data":[37,80,68,70,256]}}
{"cmd":"get_tabs"}
{"cmd":"open_pdf_progressive","args":{"path":"$dir/raw.pdf"}}
{"cmd":"open_pdf_progressive","args":{"path":"$dir/enc-copy.pdf"}}
{"cmd":"open_pdf_progressive","args":{"path":"$dir/lin-enc.pdf"}}
{"cmd":"open_pdf","args":{"path":"$dir/abc-link.pdf"}}
{"cmd":"open_pdf_progressive","args":{"path":"$dir/sub/up/lin.pdf"}}
{"cmd":"open_pdf_progressive","args":{"path":"$dir/enc.pdf"}}
{"cmd":"open_pdf_with_password","args":{"path":"$dir/raw.pdf","password":"any"}}
{"cmd":"get_tabs"}
EOF
"$run" "$dir/script.jsonl" >"$dir/out.txt" 2>"$dir/err.txt" || { echo "ipc-run failed"; cat "$dir/err.txt"; exit 1; }

# The previews, of the plain and of the linearized file: a PNG of a letter
# page at 150 dpi, keys in order.
grep '^EV first-page-ready ' "$dir/out.txt" | cut -d' ' -f3- >"$dir/previews.txt" || true
[ "$(wc -l <"$dir/previews.txt")" -eq 2 ] || { echo "not two first-page-ready events"; cat "$dir/out.txt"; exit 1; }
while read -r preview; do
  [ "$(jq -c '[keys_unsorted, .width, .height]' <<<"$preview")" = '[["png","width","height"],1275,1650]' ] ||
    { echo "preview payload wrong"; exit 1; }
  [ "$(jq -r .png <<<"$preview" | base64 -d | head -c 4 | tail -c 3)" = "PNG" ] || { echo "preview is not a PNG"; exit 1; }
done <"$dir/previews.txt"

info() {  # the DocInfo of a three-page fixture file in a tab; $3: saved encrypted
  echo "{\"page_count\":3,\"version\":\"1.7\",\"title\":\"Fixture\",\"author\":\"QA\",\"file_path\":\"$dir/$1\",\"is_encrypted\":${3:-false},\"tab_id\":\"$2\"}"
}
tab() {
  echo "{\"id\":\"$1\",\"title\":\"Fixture\",\"file_path\":\"$dir/$2\",\"page_count\":3,\"is_active\":$3,\"dirty\":false}"
}
switch='invalid args `tabId` for command `switch_tab`'
{
  echo "ERR PASSWORD_REQUIRED"
  echo "OK []"
  echo "ERR Decryption failed: Invalid password"
  echo "OK []"
  echo "ERR <damaged>"
  echo "OK []"
  echo "OK $(info abc.pdf tab-1)"
  echo "EV first-page-ready <preview>"  # any file with usable cross-reference data
  echo "OK $(info abc-copy.pdf tab-2)"
  echo "EV first-page-ready <preview>"
  echo "OK $(info lin.pdf tab-3)"
  echo "OK $(info enc.pdf tab-4 true)"  # opened with its password: decrypted, saved encrypted
  echo "ERR Command Open_pdf not found"
  echo "ERR $switch: command switch_tab missing required key tabId"
  echo "ERR $switch: invalid type: integer \`1\`, expected a string"
  echo "ERR $switch: command switch_tab expected a value for key tabId but the IPC call used a bytes payload"
  echo 'ERR invalid args `data` for command `open_pdf_bytes`: invalid value: integer `256`, expected u8'
  echo "OK [$(tab tab-1 abc.pdf false),$(tab tab-2 abc-copy.pdf false),$(tab tab-3 lin.pdf false),$(tab tab-4 enc.pdf true)]"
  # No cross-reference table: no preview, the full open repairs it and says so.
  echo "OK $(info raw.pdf tab-5 | sed 's/}$/,"repaired":true}/')"
  echo "ERR PASSWORD_REQUIRED"  # encrypted, linearized or not: no preview
  echo "ERR PASSWORD_REQUIRED"
  # Open already, by a link, through a linked folder, decrypted in its tab,
  # repaired in its tab: that tab as it is, with no preview and no password.
  echo "OK $(info abc.pdf tab-1)"
  echo "OK $(info lin.pdf tab-3)"
  echo "OK $(info enc.pdf tab-4 true)"
  echo "OK $(info raw.pdf tab-5)"
  echo "OK [$(tab tab-1 abc.pdf false),$(tab tab-2 abc-copy.pdf false),$(tab tab-3 lin.pdf false),$(tab tab-4 enc.pdf false),$(tab tab-5 raw.pdf true)]"
} >"$dir/expected.txt"
sed -e 's/^\(EV first-page-ready\) .*/\1 <preview>/' -e '5s/^ERR ..*/ERR <damaged>/' "$dir/out.txt" >"$dir/actual.txt"
diff "$dir/expected.txt" "$dir/actual.txt" || exit 1
echo ok
