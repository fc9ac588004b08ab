#!/usr/bin/env python3
"""A minimal Responses API over HTTPS on loopback that records every request.

    responses_logger.py CERT KEY PORT LOG

Each request is appended to LOG as one JSON line: method, path, the Authorization header
and the parsed JSON body (or null). POST .../responses answers with a short event stream
that ends the turn ("ok"); GET .../models answers with an empty list; anything else 404.
Prints "ready" on standard output once it listens.
"""
import json
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CERT, KEY, PORT, LOG = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
lock = threading.Lock()


def events(response_id):
    usage = {"input_tokens": 1, "input_tokens_details": None, "output_tokens": 1,
             "output_tokens_details": None, "total_tokens": 2}
    message = {"type": "message", "role": "assistant", "id": "msg_1",
               "content": [{"type": "output_text", "text": "ok"}]}
    for name, data in (
        ("response.created", {"type": "response.created", "response": {"id": response_id}}),
        ("response.output_item.done", {"type": "response.output_item.done", "item": message}),
        ("response.completed", {"type": "response.completed",
                                "response": {"id": response_id, "usage": usage}}),
    ):
        yield f"event: {name}\ndata: {json.dumps(data)}\n\n".encode()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, body):
        try:
            parsed = json.loads(body) if body else None
        except ValueError:
            parsed = None
        entry = {"method": self.command, "path": self.path,
                 "authorization": self.headers.get("Authorization"), "body": parsed}
        with lock, open(LOG, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def send(self, status, ctype, payload):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    def do_GET(self):
        self.record(b"")
        if self.path.split("?")[0].endswith("/models"):
            self.send(200, "application/json", b'{"object":"list","data":[],"models":[]}')
        else:
            self.send(404, "text/plain", b"not here")

    def do_POST(self):
        body = self.read_body()
        self.record(body)
        if self.path.split("?")[0].endswith("/responses"):
            payload = b"".join(events("resp_1"))
            self.send(200, "text/event-stream", payload)
        else:
            self.send(404, "text/plain", b"not here")


server = ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("ready", flush=True)
server.serve_forever()
