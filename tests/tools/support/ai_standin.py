#!/usr/bin/env python3
"""A loopback stand-in for the AI services (OpenAI, Gemini, Anthropic).

Usage: ai_standin.py DIR

Listens on 127.0.0.1 at a free port, written to DIR/port once it is
listening. Every request is appended to DIR/requests.jsonl as
{method, path, headers (names lower-cased), body (text)}. The reply is
DIR/next.json when that file exists (consumed: {status, body} or
{status, body_b64}), else the normal reply of the path. The image and audio
bytes of the normal replies are written to DIR/image.png and DIR/audio.mp3.
"""
import base64
import json
import os
import struct
import sys
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DIR = sys.argv[1]


def png(width, height, rgb):
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


IMAGE = png(24, 16, (200, 30, 160))
# Every byte value, so a reply read as text or cut at a NUL shows.
AUDIO = b"ID3\x03\x00" + bytes(range(256)) * 3
with open(os.path.join(DIR, "image.png"), "wb") as f:
    f.write(IMAGE)
with open(os.path.join(DIR, "audio.mp3"), "wb") as f:
    f.write(AUDIO)


def normal_reply(path):
    b64 = base64.b64encode(IMAGE).decode()
    if path == "/v1/chat/completions":
        return 200, json.dumps({"choices": [{"message": {"role": "assistant", "content": "  OpenAI says hi \n"}}]})
    if path == "/v1/images/generations":
        return 200, json.dumps({"data": [{"b64_json": b64}]})
    if path == "/v1/audio/speech":
        return 200, AUDIO
    if path == "/v1/messages":
        return 200, json.dumps({"content": [{"type": "text", "text": "Claude says hi"}]})
    if path == "/v1beta/models/gemini-2.0-flash-exp-image-generation:generateContent":
        return 200, json.dumps({"candidates": [{"content": {"parts": [
            {"text": "Here is your picture"}, {"inlineData": {"mimeType": "image/png", "data": b64}}]}}]})
    if path.startswith("/v1beta/models/") and path.endswith(":generateContent"):
        return 200, json.dumps({"candidates": [{"content": {"parts": [{"text": "Gemini says hi"}]}}]})
    return 404, json.dumps({"error": "no such path"})


class Handler(BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        record = {
            "method": self.command,
            "path": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": body.decode("utf-8", "replace"),
        }
        with open(os.path.join(DIR, "requests.jsonl"), "a", encoding="utf-8") as f:
            f.write(json.dumps(record, ensure_ascii=False) + "\n")
        override = os.path.join(DIR, "next.json")
        if os.path.exists(override):
            with open(override, encoding="utf-8") as f:
                spec = json.load(f)
            os.remove(override)
            status = spec["status"]
            reply = base64.b64decode(spec["body_b64"]) if "body_b64" in spec else spec["body"].encode()
        else:
            status, reply = normal_reply(self.path)
            if isinstance(reply, str):
                reply = reply.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream" if self.path.endswith("speech") else "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(os.path.join(DIR, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.replace(os.path.join(DIR, "port.tmp"), os.path.join(DIR, "port"))
server.serve_forever()
