#!/usr/bin/env bash
# The AI assistant's commands through ipc-run against a loopback stand-in of
# the three services: the exact requests each provider gets (checked by
# Python's own JSON reader and writer), the replies read back, the page
# range and the cuts of the document text, the error texts, and the audio
# and image bytes.
set -euo pipefail
trap 'echo "FAIL: a step failed at line $LINENO (status $?)"' ERR
run="$PARVELA_BINARY_DIR/tools/ipc-run"
support="$(cd "$(dirname "$0")" && pwd)/support"
py=/usr/bin/python3
for tool in qpdf jq base64 cmp "$py"; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/ai-assistant.XXXXXX")
standin=""
trap '[ -n "$standin" ] && kill "$standin" 2>/dev/null; rm -rf "$dir"' EXIT
export XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" HOME="$dir/home"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$HOME" "$dir/sv"
fail=0
# A check's condition is judged as written, without pipefail: a pipe into
# `grep -q` may end its writer early, and that is no failure.
check() { if (set +o pipefail; eval "$2"); then echo "ok: $1"; else echo "FAIL: $1"; fail=1; fi; }

"$py" "$support/ai_fixtures.py" "$dir"
"$py" "$support/ai_standin.py" "$dir/sv" &
standin=$!
for _ in $(seq 600); do [ -s "$dir/sv/port" ] && break; sleep 0.1; done
[ -s "$dir/sv/port" ] || { echo "FAIL: the stand-in did not start"; exit 1; }
base="http://127.0.0.1:$(cat "$dir/sv/port")"
export PARVELA_OPENAI_URL="$base" PARVELA_GEMINI_URL="$base/" PARVELA_CLAUDE_URL="$base"

ask() { printf '%s\n' "$@" | "$run" 2>>"$dir/stderr" | grep -v '^EV '; }
open() { printf '{"cmd":"open_pdf","args":{"path":"%s/%s"}}' "$dir" "$1"; }
settings() {  # provider, then openai, gemini and claude keys, then the model (default none)
  printf '{"cmd":"save_ai_settings","args":{"settings":{"provider":"%s","openai_key":"%s","gemini_key":"%s","claude_key":"%s","tts_voice":"nova","image_size":"512x512","summary_model":"%s"}}}' "$1" "$2" "$3" "$4" "${5:-}"
}
requests() { [ -f "$dir/sv/requests.jsonl" ] && wc -l <"$dir/sv/requests.jsonl" || echo 0; }
# The answer of line $2 of output $1 (OK or ERR stripped).
line() { echo "$1" | sed -n "${2}p"; }
ok_text() { line "$1" "$2" | sed -n 's/^OK //p' | jq -r .; }
err_text() { line "$1" "$2" | sed -n 's/^ERR //p'; }

OPENAI=sk-OPENAI-secret-1 GEMINI=AIza-GEMINI-secret-2 CLAUDE=sk-ant-CLAUDE-secret-3

# --- Keys stay in the back end ------------------------------------------------
out=$(ask "$(settings openai "$OPENAI" "$GEMINI" "$CLAUDE")" '{"cmd":"get_ai_settings"}')
check "settings saved" "[ \"\$(line \"\$out\" 1)\" = 'OK null' ]"
check "the front end sees placeholders" "line \"\$out\" 2 | sed 's/^OK //' | jq -e '.openai_key == \"********\" and .gemini_key == \"********\" and .claude_key == \"********\"' >/dev/null"
check "no key in the settings file" "[ -s \"\$XDG_CONFIG_HOME\"/tamsel/ai_settings.json ] && ! grep -q -e \"\$OPENAI\" -e \"\$GEMINI\" -e \"\$CLAUDE\" \"\$XDG_CONFIG_HOME\"/tamsel/ai_settings.json"

# --- OpenAI: summary, chat over one page, image, speech -----------------------
out=$(ask "$(open pages.pdf)" \
  '{"cmd":"ai_summarize","args":{"prompt":""}}' \
  '{"cmd":"ai_chat","args":{"question":"Which page?","pageFrom":2,"pageTo":2}}' \
  '{"cmd":"ai_generate_image","args":{"prompt":"a small square"}}' \
  "{\"cmd\":\"ai_text_to_speech\",\"args\":{\"text\":\"\",\"savePath\":\"$dir/speech.mp3\"}}" \
  '{"cmd":"ai_chat","args":{"question":"","pageFrom":null,"pageTo":null}}')
echo "$out" | cut -c1-200
check "summary answer comes back untrimmed" "[ \"\$(line \"\$out\" 2)\" = 'OK \"  OpenAI says hi \\n\"' ]"
check "chat answer" "[ \"\$(line \"\$out\" 3)\" = 'OK \"  OpenAI says hi \\n\"' ]"
# A reply that is not base64 leaves a file that the checks below refuse.
ok_text "$out" 4 | base64 -d >"$dir/image.out" 2>/dev/null || :
check "image answer is the stand-in's bytes" "cmp -s \"\$dir/image.out\" \"\$dir/sv/image.png\""
check "image answer is canonical base64" "[ \"\$(ok_text \"\$out\" 4)\" = \"\$(base64 -w0 \"\$dir/sv/image.png\")\" ]"
check "speech answers the path" "[ \"\$(ok_text \"\$out\" 5)\" = \"\$dir/speech.mp3\" ]"
check "speech file is the stand-in's bytes" "cmp -s \"\$dir/speech.mp3\" \"\$dir/sv/audio.mp3\""

# --- Gemini and Claude ----------------------------------------------------------
# The OpenAI model left stored from before the switch is not sent to them:
# each gets its own default.
out=$(ask "$(settings gemini '********' '********' '********' gpt-4o-mini)" "$(open pages.pdf)" \
  '{"cmd":"ai_summarize","args":{"prompt":"Sum up"}}' \
  '{"cmd":"ai_generate_image","args":{"prompt":"a gemini square"}}' \
  "$(settings claude '********' '********' '********' gpt-4o-mini)" \
  '{"cmd":"ai_summarize","args":{"prompt":" "}}' \
  '{"cmd":"ai_generate_image","args":{"prompt":"x"}}' \
  "{\"cmd\":\"ai_text_to_speech\",\"args\":{\"text\":\"hi\",\"savePath\":\"$dir/claude.mp3\"}}")
echo "$out" | cut -c1-200
check "gemini answer" "[ \"\$(ok_text \"\$out\" 3)\" = 'Gemini says hi' ]"
check "gemini image is the second part's" "[ \"\$(ok_text \"\$out\" 4)\" = \"\$(base64 -w0 \"\$dir/sv/image.png\")\" ]"
check "claude answer" "[ \"\$(ok_text \"\$out\" 6)\" = 'Claude says hi' ]"
check "claude refuses images" "[ \"\$(err_text \"\$out\" 7)\" = 'claude does not support image generation directly. Use OpenAI or Gemini.' ]"
check "claude refuses speech" "[ \"\$(err_text \"\$out\" 8)\" = 'claude does not support TTS directly. Switch to OpenAI for TTS.' ]"
check "nothing written for a refused speech" "[ ! -e \"\$dir/claude.mp3\" ]"

# The six requests as the stand-in recorded them.
OPENAI="$OPENAI" GEMINI="$GEMINI" CLAUDE="$CLAUDE" "$py" - "$dir/sv/requests.jsonl" <<'PY' || fail=1
import json, os, sys
reqs = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8")]
bad = 0
def check(name, cond):
    global bad
    print(("ok: " if cond else "FAIL: ") + name)
    bad |= not cond
check("eight requests reached the stand-in", len(reqs) == 8)
pages = "".join(f"--- Page {i} ---\n{w} page text\n\n" for i, w in enumerate(["Alpha", "Bravo", "Charlie", "Delta"], 1))
chat = ("You are a helpful PDF document assistant. Answer the user's question based only on the document content. "
        "If the answer is not in the document, say so.\n\nQuestion: {}\n\nDocument content:\n{}")
summary = "Please provide a comprehensive summary of the following document:\n\n" + pages
op, gm, cl = os.environ["OPENAI"], os.environ["GEMINI"], os.environ["CLAUDE"]
def user(m):
    return [{"role": "user", "content": m}]
expected = [
    ("/v1/chat/completions", {"authorization": "Bearer " + op},
     {"model": "gpt-4o-mini", "messages": user(summary), "max_tokens": 4096}),
    ("/v1/chat/completions", {"authorization": "Bearer " + op},
     {"model": "gpt-4o-mini", "messages": user(chat.format("Which page?", "--- Page 3 ---\nCharlie page text\n\n")),
      "max_tokens": 4096}),
    ("/v1/images/generations", {"authorization": "Bearer " + op},
     {"model": "dall-e-3", "prompt": "a small square", "n": 1, "size": "512x512", "response_format": "b64_json"}),
    ("/v1/audio/speech", {"authorization": "Bearer " + op},
     {"model": "tts-1", "input": "Alpha page text Bravo page text Charlie page text Delta page text ", "voice": "nova"}),
    ("/v1/chat/completions", {"authorization": "Bearer " + op},
     {"model": "gpt-4o-mini", "messages": user(chat.format("", pages)), "max_tokens": 4096}),
    ("/v1beta/models/gemini-pro:generateContent", {"x-goog-api-key": gm},
     {"contents": [{"parts": [{"text": "Sum up\n\nDocument content:\n" + pages}]}]}),
    ("/v1beta/models/gemini-2.0-flash-exp-image-generation:generateContent", {"x-goog-api-key": gm},
     {"contents": [{"parts": [{"text": "a gemini square"}]}], "generationConfig": {"responseModalities": ["TEXT", "IMAGE"]}}),
    ("/v1/messages", {"x-api-key": cl, "anthropic-version": "2023-06-01"},
     {"model": "claude-3-haiku-20240307", "max_tokens": 4096, "messages": user(" \n\nDocument content:\n" + pages)}),
]
for i, (path, headers, body) in enumerate(expected):
    r = reqs[i] if i < len(reqs) else {"path": None, "headers": {}, "body": "null", "method": None}
    check(f"request {i + 1}: POST {path}", r["method"] == "POST" and r["path"] == path)
    check(f"request {i + 1}: key header", all(r["headers"].get(k) == v for k, v in headers.items()))
    check(f"request {i + 1}: JSON content type", r["headers"].get("content-type") == "application/json")
    canon = json.dumps(body, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    check(f"request {i + 1}: body byte-identical", r["body"] == canon)
check("no address carries a key", not any(k in r["path"] for r in reqs for k in (op, gm, cl)) and
      not any("key=" in r["path"] for r in reqs))
check("gemini gets no bearer, openai no goog key",
      all("authorization" not in r["headers"] for r in reqs if r["path"].startswith("/v1beta")) and
      all("x-goog-api-key" not in r["headers"] for r in reqs if not r["path"].startswith("/v1beta")))
sys.exit(bad)
PY

# --- Cuts of the document text ------------------------------------------------
before=$(requests)
out=$(ask "$(settings openai '********' '********' '********')" \
  "$(open long.pdf)" '{"cmd":"ai_summarize","args":{"prompt":"P"}}' \
  "$(open euro.pdf)" '{"cmd":"ai_summarize","args":{"prompt":"P"}}')
check "both cut texts were sent" "[ \$(requests) -eq \$((before + 2)) ]"
"$py" - "$dir/sv/requests.jsonl" <<'PY' || fail=1
import json, sys
reqs = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8")][-2:]
marker = "\n\n[... document truncated ...]"
def doc(r):
    return json.loads(r["body"])["messages"][0]["content"].split("\n\nDocument content:\n", 1)[1]
long, euro = doc(reqs[0]), doc(reqs[1])
ok = True
for name, cond in [
    ("30001 bytes are cut to 30000 plus the marker", long.endswith(marker) and len(long[:-len(marker)].encode()) == 30000),
    ("a three-byte character at byte 30000 is left out whole",
     euro.endswith(marker) and len(euro[:-len(marker)].encode()) == 29999 and "\u20ac" not in euro and "\ufffd" not in euro),
]:
    print(("ok: " if cond else "FAIL: ") + name)
    ok &= cond
sys.exit(0 if ok else 1)
PY

# --- Error texts ----------------------------------------------------------------
echo '{"status":401,"body":"{\"error\":\"bad key\"}"}' >"$dir/sv/next.json"
out=$(ask "$(open pages.pdf)" '{"cmd":"ai_summarize","args":{"prompt":""}}')
check "401 gives the API error with the body" "[ \"\$(err_text \"\$out\" 2)\" = 'OpenAI API error (401 Unauthorized): {\"error\":\"bad key\"}' ]"
echo '{"status":200,"body":"{\"choices\":[]}"}' >"$dir/sv/next.json"
out=$(ask "$(open pages.pdf)" '{"cmd":"ai_summarize","args":{"prompt":""}}')
check "empty choices" "[ \"\$(err_text \"\$out\" 2)\" = 'No content in OpenAI response' ]"
echo '{"status":200,"body":"{\"data\":[{\"b64_json\":\"iVBORw0KGgo=x\"}]}"}' >"$dir/sv/next.json"
out=$(ask '{"cmd":"ai_generate_image","args":{"prompt":"p"}}')
check "invalid base64" "err_text \"\$out\" 1 | grep -q '^Base64 decode failed: .'"
out=$(ask '{"cmd":"ai_chat","args":{"question":"q","pageFrom":3,"pageTo":1}}' "$(open blank.pdf)" '{"cmd":"ai_summarize","args":{"prompt":""}}' \
  "$(open pages.pdf)" '{"cmd":"ai_chat","args":{"question":"q","pageFrom":3,"pageTo":1}}')
check "chat without a document" "[ \"\$(err_text \"\$out\" 1)\" = 'No document open' ]"
check "pages without text" "[ \"\$(err_text \"\$out\" 3)\" = 'No text found. Run OCR on scanned pages first.' ]"
check "a reversed range reads nothing" "[ \"\$(err_text \"\$out\" 5)\" = 'No text found. Run OCR on scanned pages first.' ]"

# Speech: no document, a missing folder, a failed write keeps the old file.
echo "old audio" >"$dir/keep.mp3"
before=$(requests)
out=$(ask "{\"cmd\":\"ai_text_to_speech\",\"args\":{\"text\":\"\",\"savePath\":\"$dir/none.mp3\"}}" \
  "{\"cmd\":\"ai_text_to_speech\",\"args\":{\"text\":\"hello\",\"savePath\":\"$dir/no such folder/a.mp3\"}}" \
  "{\"cmd\":\"ai_text_to_speech\",\"args\":{\"text\":\"hello\",\"savePath\":\"$dir/keep.mp3/a.mp3\"}}")
check "speech without text and document" "[ \"\$(err_text \"\$out\" 1)\" = 'No document open' ] && [ ! -e \"\$dir/none.mp3\" ]"
check "speech into a missing folder" "err_text \"\$out\" 2 | grep -q '^Failed to save audio: .' && [ ! -e \"\$dir/no such folder\" ]"
check "a refused write leaves the file in its way" "err_text \"\$out\" 3 | grep -q '^Failed to save audio: ' && [ \"\$(cat \"\$dir/keep.mp3\")\" = 'old audio' ]"
check "no temporary file is left" "[ -z \"\$(find \"\$dir\" -maxdepth 1 -name '*.tmp*')\" ]"
check "the no-document case sent nothing" "[ \$(requests) -eq \$((before + 2)) ]"

# --- No key, a transport failure, a refused address: no key in any text -------
before=$(requests)
out=$(ask "$(settings openai '' '********' '********')" "$(open pages.pdf)" '{"cmd":"ai_summarize","args":{"prompt":""}}' \
  '{"cmd":"ai_generate_image","args":{"prompt":"p"}}')
check "no key configured" "[ \"\$(err_text \"\$out\" 3)\" = 'No API key configured for openai' ] && [ \"\$(err_text \"\$out\" 4)\" = 'No API key configured for openai' ]"
check "nothing reached the stand-in without a key" "[ \$(requests) -eq \$before ]"
out=$(PARVELA_GEMINI_URL="http://127.0.0.1:1" ask "$(settings gemini '********' '********' '********')" "$(open pages.pdf)" \
  '{"cmd":"ai_summarize","args":{"prompt":""}}' '{"cmd":"ai_generate_image","args":{"prompt":"p"}}')
echo "$out"
check "connection refused" "err_text \"\$out\" 3 | grep -q '^Gemini request failed: .' && err_text \"\$out\" 4 | grep -q '^Gemini image request failed: .'"
out2=$(PARVELA_CLAUDE_URL="http://example.invalid" ask "$(settings claude '********' '********' '********')" "$(open pages.pdf)" \
  '{"cmd":"ai_summarize","args":{"prompt":""}}')
echo "$out2"
check "plain http off this computer is refused" "err_text \"\$out2\" 3 | grep -q '^Claude request failed: .*refused'"
check "no key in any error text or log" "[ -f \"\$dir/stderr\" ] && ! printf '%s\n' \"\$out\" \"\$out2\" | cat - \"\$dir/stderr\" | grep -q -e \"\$OPENAI\" -e \"\$GEMINI\" -e \"\$CLAUDE\""

exit $fail
