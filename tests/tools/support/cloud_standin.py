#!/usr/bin/env python3
"""Loopback stand-ins for the sign-in and drive services (Google and
Microsoft): authorization, token, Drive v3 and Graph v1.0.

Usage: cloud_standin.py DIR

Listens on 127.0.0.1 at two free ports: the services at DIR/port, and a
second host for redirected downloads at DIR/port2. Every request is
appended to DIR/requests.jsonl as {server, method, path (raw, as sent),
headers (names lower-cased), body (text, undecodable bytes replaced)}.

Behaviour switches, files in DIR:
  state_mode      "wrong": the authorization redirect carries another state
  revoked         refresh tokens listed (one a line) are refused with 400
  empty/<id>      download of that id answers 200 with an empty body
  files/<id>      the content of that file id (else a small fixed PDF)
  upload_delay    seconds an upload waits before answering
  upload_hold     while this file exists an upload waits (60 s at most), so
                  a test can end the upload when it has seen what it needs
  upload_error    {status, body} answered to the next upload (consumed)
The token endpoint checks PKCE S256 with openssl and basenc (as a person
would on the command line) and records the outcome in DIR/pkce.txt.
"""
import base64
import json
import os
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DIR = sys.argv[1]
LOCK = threading.Lock()
CODES = {}  # code -> (challenge, redirect_uri, provider)
COUNTER = [0]
SECOND_PORT = [0]
MODIFIED = "2025-03-04T05:06:07Z"
UPLOADED = "2025-06-07T08:09:10.500+02:00"


def small_pdf(text="Cloud file"):
    content = f"BT /F1 24 Tf 72 720 Td ({text}) Tj ET".encode()
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
            b"/Contents 4 0 R >>",
            b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
            b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    out = b"%PDF-1.4\n"
    offsets = []
    for i, body in enumerate(objs, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    return out


def path_file(*parts):
    return os.path.join(DIR, *parts)


def s256(verifier):
    digest = subprocess.run(["openssl", "dgst", "-sha256", "-binary"], input=verifier.encode(),
                            capture_output=True, check=True).stdout
    enc = subprocess.run(["basenc", "--base64url"], input=digest, capture_output=True, check=True).stdout
    return enc.decode().strip().replace("\n", "").rstrip("=")


def next_token(kind):
    with LOCK:
        COUNTER[0] += 1
        return f"{kind}-{COUNTER[0]}-{os.urandom(6).hex()}"


def revoked():
    try:
        with open(path_file("revoked")) as f:
            return {line.strip() for line in f if line.strip()}
    except FileNotFoundError:
        return set()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_name_tag = "main"

    def log_message(self, *args):
        pass

    def record(self, body):
        entry = {"server": self.server_name_tag, "method": self.command, "path": self.path,
                 "headers": {k.lower(): v for k, v in self.headers.items()},
                 "body": body.decode("utf-8", "replace")}
        with LOCK, open(path_file("requests.jsonl"), "a") as f:
            f.write(json.dumps(entry) + "\n")

    def reply(self, status, body=b"", ctype="application/json", headers=()):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        self.record(body)
        raw_path, _, query = self.path.partition("?")
        params = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
        if self.server_name_tag == "second":
            return self.reply(200, small_pdf("Moved file"), "application/pdf")
        if self.command == "GET" and raw_path in ("/o/oauth2/v2/auth", "/common/oauth2/v2.0/authorize"):
            return self.authorize(params)
        if self.command == "POST" and raw_path in ("/token", "/common/oauth2/v2.0/token"):
            return self.token(dict(urllib.parse.parse_qsl(body.decode(), keep_blank_values=True)))
        if raw_path == "/drive/v3/about":
            return self.reply(200, json.dumps({"user": {"displayName": "Stand-in User",
                                                        "emailAddress": "standin@example.test"}}))
        if raw_path == "/v1.0/me":
            return self.reply(200, json.dumps({"displayName": "Graph User", "userPrincipalName": "g@example.test"}))
        if raw_path == "/drive/v3/files":
            return self.reply(200, json.dumps({"files": [
                {"id": "f1", "name": "x.pdf", "modifiedTime": MODIFIED, "size": "1234"},
                {"id": "a/b?c", "name": "odd id.pdf", "modifiedTime": MODIFIED}]}))
        if raw_path.startswith("/v1.0/me/drive/root/search"):
            return self.reply(200, json.dumps({"value": [
                {"id": "o1", "name": "A.pdf", "size": 10, "lastModifiedDateTime": MODIFIED},
                {"id": "o2", "name": "B.docx"}]}))
        if raw_path.startswith("/drive/v3/files/") or raw_path.startswith("/v1.0/me/drive/items/"):
            return self.file_op(raw_path, params, body)
        if raw_path.startswith("/upload/drive/v3/files/"):
            return self.upload(raw_path, body, google=True)
        return self.reply(404, json.dumps({"error": "no such path"}))

    def authorize(self, params):
        code = next_token("code")
        with LOCK:
            CODES[code] = (params.get("code_challenge"), params.get("redirect_uri"))
        state = params.get("state", "")
        try:
            with open(path_file("state_mode")) as f:
                if f.read().strip() == "wrong":
                    state = "not-the-state"
        except FileNotFoundError:
            pass
        target = params["redirect_uri"] + "?" + urllib.parse.urlencode({"code": code, "state": state})
        self.reply(302, "", "text/plain", [("Location", target)])

    def token(self, form):
        if form.get("grant_type") == "authorization_code":
            with LOCK:
                challenge, redirect = CODES.pop(form.get("code", ""), (None, None))
            ok = challenge is not None and s256(form.get("code_verifier", "")) == challenge \
                and redirect == form.get("redirect_uri")
            with open(path_file("pkce.txt"), "a") as f:
                f.write(("ok" if ok else "bad") + "\n")
            if not ok:
                return self.reply(400, json.dumps({"error": "invalid_grant",
                                                   "error_description": "PKCE verification failed"}))
            return self.reply(200, json.dumps({"access_token": next_token("access"), "expires_in": 3600,
                                               "refresh_token": next_token("refresh"), "token_type": "Bearer"}))
        if form.get("grant_type") == "refresh_token":
            if form.get("refresh_token") in revoked():
                return self.reply(400, json.dumps({"error": "invalid_grant",
                                                   "error_description": "Token has been expired or revoked."}))
            return self.reply(200, json.dumps({"access_token": next_token("renewed"), "expires_in": 3600}))
        return self.reply(400, json.dumps({"error": "unsupported_grant_type"}))

    def file_op(self, raw_path, params, body):
        graph = raw_path.startswith("/v1.0/")
        rest = raw_path[len("/v1.0/me/drive/items/"):] if graph else raw_path[len("/drive/v3/files/"):]
        content = graph and rest.endswith("/content")
        if content:
            rest = rest[:-len("/content")]
        file_id = urllib.parse.unquote(rest)
        if graph and self.command == "PUT" and content:
            return self.upload(raw_path, body, google=False)
        if params.get("alt") == "media" or content:
            if file_id == "moved" or graph:
                target = f"http://127.0.0.1:{SECOND_PORT[0]}/content/{rest}"
                return self.reply(302, "", "text/plain", [("Location", target)])
            if os.path.exists(path_file("empty", file_id)):
                return self.reply(200, b"", "application/pdf")
            data = small_pdf()
            try:
                with open(path_file("files", file_id), "rb") as f:
                    data = f.read()
            except (FileNotFoundError, IsADirectoryError, NotADirectoryError):
                pass
            return self.reply(200, data, "application/pdf")
        if graph:
            return self.reply(200, json.dumps({"lastModifiedDateTime": MODIFIED}))
        return self.reply(200, json.dumps({"modifiedTime": MODIFIED}))

    def upload(self, raw_path, body, google):
        try:
            with open(path_file("upload_delay")) as f:
                time.sleep(float(f.read().strip() or 0))
        except FileNotFoundError:
            pass
        deadline = time.monotonic() + 60
        while os.path.exists(path_file("upload_hold")) and time.monotonic() < deadline:
            time.sleep(0.02)
        err = path_file("upload_error")
        if os.path.exists(err):
            with open(err) as f:
                spec = json.load(f)
            os.remove(err)
            return self.reply(spec["status"], spec["body"])
        with open(path_file("uploaded.pdf"), "wb") as f:
            f.write(body)
        return self.reply(200, json.dumps({"modifiedTime": UPLOADED}) if google else json.dumps({"id": "x"}))

    do_GET = do_POST = do_PUT = do_PATCH = handle_any


class Second(Handler):
    server_name_tag = "second"


def main():
    second = ThreadingHTTPServer(("127.0.0.1", 0), Second)
    SECOND_PORT[0] = second.server_address[1]
    threading.Thread(target=second.serve_forever, daemon=True).start()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    for name, value in (("port2", SECOND_PORT[0]), ("port", server.server_address[1])):
        with open(path_file(name + ".tmp"), "w") as f:
            f.write(str(value))
        os.replace(path_file(name + ".tmp"), path_file(name))
    server.serve_forever()


if __name__ == "__main__":
    main()
