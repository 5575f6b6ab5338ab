#!/usr/bin/python3
"""A stand-in of the document service for tests.

Serves HTTPS on loopback with the certificate it is given, on a port the system picks, and
answers from a script file that the test may rewrite at any time. Every request is recorded,
before it is answered, as one JSON line of the records file.

Script file: {"routes": [route, ...]}. A route matches on "method" (optional), "path" (the
path without the query, exact) and "when" (optional: header name -> exact value). Its answers
are "responses": [answer, ...] (one per matching request, the last repeating) or "response":
answer. An answer has "status" (default 200), "json" (a value, sent as JSON) or "body" (text),
"headers" ({name: value} or [[name, value], ...]), "delay" (seconds before answering) and
"stall" (seconds to wait before closing the connection without any answer). Rewriting the file
restarts every route's count. Unmatched requests get 404 {"error": "no route"}.
Every answer also sets a cookie, so a test can see that none is ever sent back.

Usage: fake_service.py --cert C --key K --script S --records R --port-file P
       [--extra-host 127.0.0.2] [--lifetime SECONDS]
The port file gets {"port": N, "extraPort": M} once the listeners are bound.
"""

import argparse
import base64
import http.server
import json
import os
import socketserver
import ssl
import sys
import threading
import time


class Script:
    def __init__(self, path):
        self.path = path
        self.key = None
        self.routes = []
        self.counts = {}
        self.lock = threading.Lock()

    def _reload(self):
        try:
            info = os.stat(self.path)
        except FileNotFoundError:
            self.key, self.routes, self.counts = None, [], {}
            return
        key = (info.st_ino, info.st_mtime_ns, info.st_size)
        if key == self.key:
            return
        with open(self.path, encoding="utf-8") as f:
            self.routes = json.load(f).get("routes", [])
        self.key = key
        self.counts = {}

    def answer(self, method, path, headers):
        with self.lock:
            self._reload()
            for index, route in enumerate(self.routes):
                if route.get("method", method) != method or route.get("path") != path:
                    continue
                when = route.get("when", {})
                if any(headers.get(name) != value for name, value in when.items()):
                    continue
                answers = route.get("responses") or [route.get("response", {})]
                n = self.counts.get(index, 0)
                self.counts[index] = n + 1
                return answers[min(n, len(answers) - 1)]
        return {"status": 404, "json": {"error": "no route"}}


class Recorder:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def record(self, entry):
        line = json.dumps(entry, separators=(",", ":")) + "\n"
        with self.lock, open(self.path, "a", encoding="utf-8") as f:
            f.write(line)
            f.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        # The TLS handshake runs here, on the connection's own thread.
        self.request.do_handshake()
        super().setup()

    def log_message(self, format, *args):
        pass

    def _read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length > 0 else b""

    def _handle(self):
        body = self._read_body()
        path = self.path.split("?", 1)[0]
        headers = {name.lower(): value for name, value in self.headers.items()}
        self.server.recorder.record({
            "method": self.command,
            "target": self.path,
            "path": path,
            "host": self.server.server_address[0],
            "headers": [[name, value] for name, value in self.headers.items()],
            "body": base64.b64encode(body).decode("ascii"),
        })
        answer = self.server.script.answer(self.command, path, headers)
        if answer.get("stall"):
            time.sleep(float(answer["stall"]))
            self.close_connection = True
            return
        if answer.get("delay"):
            time.sleep(float(answer["delay"]))
        if "json" in answer:
            payload = json.dumps(answer["json"]).encode("utf-8")
            content_type = "application/json"
        else:
            payload = answer.get("body", "").encode("utf-8")
            content_type = "text/plain; charset=utf-8"
        extra = answer.get("headers", {})
        extra = list(extra.items()) if isinstance(extra, dict) else extra
        self.send_response(int(answer.get("status", 200)))
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(payload)))
        self.send_header("Set-Cookie", "fake-session=s3cret; Path=/")
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(payload)

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = _handle


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client refusing the certificate, or going away, is part of some tests.
        pass


def serve(host, context, script, recorder):
    server = Server((host, 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    server.script = script
    server.recorder = recorder
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--records", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--extra-host")
    parser.add_argument("--lifetime", type=float, default=600)
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    script = Script(args.script)
    recorder = Recorder(args.records)
    open(args.records, "a").close()

    ports = {"port": serve("127.0.0.1", context, script, recorder)}
    if args.extra_host:
        ports["extraPort"] = serve(args.extra_host, context, script, recorder)
    temporary = args.port_file + ".tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        json.dump(ports, f)
    os.replace(temporary, args.port_file)

    # Ends with its parent (a test that crashed) and after its lifetime at the latest.
    parent = os.getppid()
    deadline = time.monotonic() + args.lifetime
    while os.getppid() == parent and time.monotonic() < deadline:
        time.sleep(0.2)
    sys.exit(0)


if __name__ == "__main__":
    main()
