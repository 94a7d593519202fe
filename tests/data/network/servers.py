#!/usr/bin/env python3
"""Small servers for the network tests, on 127.0.0.1 only.

servers.py MODE [options]: binds 127.0.0.1 on a free port, prints the port on
one line, and serves until its standard input closes (the test that started
it ends) or 120 seconds pass.

Modes:
  files DIR                 GET of the files of DIR (http.server)
  tls DIR CERT KEY          the same over TLS with the given certificate
  ocsp PATH INDEX CA SIGNER KEY  POST of an OCSP request to PATH, answered by
                                 openssl ocsp
  tsa PATH SIGNER KEY CONFIG     POST of a time-stamp query to PATH, answered
                                 by openssl ts
  proxy USER PASSWORD            an HTTP proxy for GET, POST and CONNECT
                                 that wants Basic credentials
  canned PATH FILE               POST of an OCSP request to PATH, answered
                                 with the bytes of FILE whatever was asked
  trickle INTERVAL COUNT         GET or POST answered at once with a header
                                 for COUNT bytes, then one byte every
                                 INTERVAL seconds
  silent SECONDS MARKER          GET or POST answered with nothing for
                                 SECONDS, then with five bytes; the file
                                 MARKER is made when the request is in
  endless                        GET answered with a body that never ends
Every POST mode refuses another path with 404 and a body of the wrong
content type with 415.
"""
import base64
import functools
import http.server
import os
import select
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request


class Quiet:
    def log_message(self, *args):
        pass


def posting(path, content_type, answer_type, run):
    class Handler(Quiet, http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            if self.path != path:
                self.send_error(404)
                return
            if self.headers.get("Content-Type") != content_type:
                self.send_error(415)
                return
            answer = run(body)
            if answer is None:
                self.send_error(500)
                return
            self.send_response(200)
            self.send_header("Content-Type", answer_type)
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)
    return Handler


def through_openssl(make_args):
    def run(body):
        with tempfile.TemporaryDirectory() as d:
            request, response = os.path.join(d, "in"), os.path.join(d, "out")
            with open(request, "wb") as f:
                f.write(body)
            done = subprocess.run(make_args(request, response), capture_output=True, timeout=30)
            if done.returncode != 0 or not os.path.exists(response):
                return None
            with open(response, "rb") as f:
                return f.read()
    return run


def proxy_handler(user, password):
    expected = "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()

    class Handler(Quiet, http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.forward(None)

        def do_POST(self):
            self.forward(self.rfile.read(int(self.headers.get("Content-Length", "0"))))

        def refused(self):
            if self.headers.get("Proxy-Authorization") == expected:
                return False
            self.send_response(407)
            self.send_header("Proxy-Authenticate", 'Basic realm="test"')
            self.send_header("Content-Length", "0")
            self.end_headers()
            return True

        def do_CONNECT(self):
            if self.refused():
                return
            host, _, port = self.path.rpartition(":")
            if host != "127.0.0.1":
                self.send_error(403)
                return
            upstream = socket.create_connection((host, int(port)), timeout=10)
            self.send_response(200, "Connection established")
            self.end_headers()
            ends = [self.connection, upstream]
            while True:
                ready, _, _ = select.select(ends, [], [], 10)
                if not ready:
                    break
                data = b""
                for end in ready:
                    data = end.recv(65536)
                    if not data:
                        break
                    (upstream if end is self.connection else self.connection).sendall(data)
                if not data:
                    break
            upstream.close()
            self.close_connection = True

        def forward(self, body):
            if self.refused():
                return
            if not self.path.startswith("http://127.0.0.1:"):
                self.send_error(403)
                return
            request = urllib.request.Request(self.path, data=body)
            if body is not None:
                request.add_header("Content-Type", self.headers.get("Content-Type", ""))
            try:
                with urllib.request.urlopen(request, timeout=10) as upstream:
                    data = upstream.read()
                    status = upstream.status
            except urllib.error.HTTPError as e:
                self.send_error(e.code)
                return
            self.send_response(status)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
    return Handler


def slow(interval, count, silence, marker=None):
    class Handler(Quiet, http.server.BaseHTTPRequestHandler):
        def answer(self):
            self.rfile.read(int(self.headers.get("Content-Length", "0")))
            if marker:
                open(marker, "w").close()
            time.sleep(silence)
            self.send_response(200)
            self.send_header("Content-Length", str(count))
            self.end_headers()
            self.wfile.flush()
            try:
                for _ in range(count):
                    time.sleep(interval)
                    self.wfile.write(b"x")
                    self.wfile.flush()
            except OSError:
                pass

        do_GET = answer
        do_POST = answer
    return Handler


def endless():
    class Handler(Quiet, http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.end_headers()
            chunk = os.urandom(65536)
            try:
                while True:
                    self.wfile.write(chunk)
            except OSError:
                pass
    return Handler


def main():
    mode, args = sys.argv[1], sys.argv[2:]
    context = None
    if mode == "files":
        handler = functools.partial(type("H", (Quiet, http.server.SimpleHTTPRequestHandler), {}), directory=args[0])
    elif mode == "tls":
        handler = functools.partial(type("H", (Quiet, http.server.SimpleHTTPRequestHandler), {}), directory=args[0])
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args[1], args[2])
    elif mode == "ocsp":
        path, index, ca, signer, key = args
        handler = posting(path, "application/ocsp-request", "application/ocsp-response", through_openssl(
            lambda i, o: ["openssl", "ocsp", "-index", index, "-CA", ca, "-rsigner", signer, "-rkey", key,
                          "-reqin", i, "-respout", o, "-ndays", "1"]))
    elif mode == "tsa":
        path, signer, key, config = args
        handler = posting(path, "application/timestamp-query", "application/timestamp-reply", through_openssl(
            lambda i, o: ["openssl", "ts", "-reply", "-config", config, "-queryfile", i, "-signer", signer,
                          "-inkey", key, "-out", o]))
    elif mode == "proxy":
        handler = proxy_handler(args[0], args[1])
    elif mode == "canned":
        path, answer = args
        with open(answer, "rb") as f:
            canned = f.read()
        handler = posting(path, "application/ocsp-request", "application/ocsp-response", lambda body: canned)
    elif mode == "trickle":
        handler = slow(float(args[0]), int(args[1]), 0)
    elif mode == "silent":
        handler = slow(0, 5, float(args[0]), args[1])
    elif mode == "endless":
        handler = endless()
    else:
        sys.exit(2)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    if context is not None:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    # Ends when the test closes our input, or after the time bound.
    watcher = threading.Thread(target=sys.stdin.read, daemon=True)
    watcher.start()
    watcher.join(120)
    # No shutdown(): it waits out serve_forever's half-second poll, and every
    # test that stops a server would pay it. The serving threads are daemons.
    os._exit(0)


if __name__ == "__main__":
    main()
