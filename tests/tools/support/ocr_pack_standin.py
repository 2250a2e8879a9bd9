#!/usr/bin/env python3
"""A loopback stand-in for the download sources of the offline OCR pack.

Usage: ocr_pack_standin.py DIR ASSETS

Serves, on 127.0.0.1 at a free port written to DIR/port, the model files of
ASSETS (the installed PP-OCR models) at the paths the pack download asks for,
below any of the hosts "hub" and "mirror-hub" (the models) and "repo" and
"mirror-repo" (the dictionary): for example
/hub/PP-OCRv4/ch_PP-OCRv4_det_infer.onnx or
/mirror-repo/ppocr/utils/ppocr_keys_v1.txt. Anything else (a host named
"down", say) answers 404. Every request's path is appended to
DIR/requests.log.
"""
import os
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DIR, ASSETS = sys.argv[1], sys.argv[2]
MODELS = {
    "/PP-OCRv4/ch_PP-OCRv4_det_infer.onnx": "ch_PP-OCRv4_det_infer.onnx",
    "/PP-OCRv4/ch_PP-OCRv4_rec_infer.onnx": "ch_PP-OCRv4_rec_infer.onnx",
}
DICTIONARY = {"/ppocr/utils/ppocr_keys_v1.txt": "ppocr_keys_v1.txt"}
HOSTS = {"hub": MODELS, "mirror-hub": MODELS, "repo": DICTIONARY, "mirror-repo": DICTIONARY}


class Handler(BaseHTTPRequestHandler):
    def do_GET(self):
        with open(os.path.join(DIR, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        host, _, rest = self.path.lstrip("/").partition("/")
        name = HOSTS.get(host, {}).get("/" + rest)
        if name is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(os.path.join(ASSETS, name), "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(os.path.join(DIR, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(DIR, "port.tmp"), os.path.join(DIR, "port"))
server.serve_forever()
