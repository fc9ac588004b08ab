#!/usr/bin/env python3
"""A bare HTTPS file server for the network tests: answers GET with the file below ROOT,
in chunked transfer coding and without Content-Length, so a client cannot know the length
before the body ends. Every answer names the client's port (X-Peer-Port), which tells
whether two requests shared a connection.

    chunked_server.py PORT ROOT CERT KEY [--alpn-h2]

With --alpn-h2 the server also agrees to "h2" when a client offers it (and then cannot
talk to it), which shows what the client offered.
"""
import http.server
import os
import ssl
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        path = os.path.join(sys.argv[2], self.path.split("?", 1)[0].lstrip("/"))
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            self.send_response(404)
            self.send_header("X-Peer-Port", str(self.client_address[1]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("X-Peer-Port", str(self.client_address[1]))
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        for i in range(0, len(data), 16384):
            piece = data[i:i + 16384]
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
        self.wfile.write(b"0\r\n\r\n")

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[3], sys.argv[4])
if "--alpn-h2" in sys.argv[5:]:
    context.set_alpn_protocols(["h2", "http/1.1"])
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
