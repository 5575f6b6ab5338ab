#!/usr/bin/python3
"""A stand-in of the document service for tests.

Serves HTTPS on loopback with the certificate it is given, on a port the system picks, and
answers from a script file that the test may rewrite at any time. Every request is recorded,
before it is answered, as one JSON line of the records file.

Script file: {"routes": [route, ...]}. A route matches on "method" (optional), "path" (the
path without the query, exact) or "prefix" (the start of that path), and "when" (optional:
header name -> exact value). Its answers are "responses": [answer, ...] (one per matching
request, the last repeating) or "response": answer. An answer has "status" (default 200),
"json" (a value, sent as JSON) or "body" (text), "headers" ({name: value} or
[[name, value], ...]), "delay" (seconds before answering) and "stall" (seconds to wait before
closing the connection without any answer). Rewriting the file restarts every route's count.
Unmatched requests get the built-in answers (GET /ServiceInformation/version.json, POST /i)
or else 404 {"error": "no route"}.
A route may match on "pattern" instead: a regular expression the whole path must match
("/documents/[^/]+" for any document id).
An answer with "hold": NAME is recorded, then held until the test releases it: the file
"releases.json" beside the script maps NAME to how many held answers of that name may go on
(in the order they arrived; -1 for all). "held.json" there shows {"held": {NAME: n},
"abandoned": {NAME: n}}: answers waiting now, and those whose client closed the connection
while held (they are never answered).
Every answer also sets a cookie, so a test can see that none is ever sent back.

Two kinds of answer stand in for the service's file transfers:
- "presign": {...} names a storage URL for the request's path: https://127.0.0.2:<its port>
  /bucket<path>?X-Amz-Algorithm=...&X-Amz-Credential=<credential>&X-Amz-Signature=<signature>.
  "mode" is "redirect" (a 302 with that Location, the default), "relative" (a 302 with the same
  URL as a network-path reference, "//host:port/..."), or "body" (the JSON {"presigned_url": URL}
  with "status", default 200: a 302 then has no Location). "scheme", "host", "port",
  "credential" and "signature" replace the defaults.
- "storage": true keeps objects by path (without the query): a PUT stores the body, streamed to
  a file, and answers 200 with a fresh "x-amz-version-id" (the answer's "headers" win); a GET
  sends the stored bytes (404 when absent). "stallAfter": N sends N bytes of the body, then
  waits "stall" seconds (default 30) and closes; "truncateAfter": N sends N bytes and closes.

- "documents": true keeps the documents clients send, for the server's lifetime, as the service
  does: PUT /documents/<id> stores the document's property (a JSON object), GET /documents lists
  them, newest first, as {"documents": [{"documentID": id, "data": property}]}, and GET or
  DELETE /documents/<id> reads or removes one (404 when absent). Files of a document go to a
  "presign" and "storage" route as above.

A record holds the request's line, host and headers, the body's length and SHA-256, and the
body itself (base64) when it is at most 1 MiB (a document's property is kept whole all the same).

Usage: fake_service.py --cert C --key K --script S --records R --port-file P
       [--extra-host 127.0.0.2] [--lifetime SECONDS]
The port file gets {"port": N, "extraPort": M} once the listeners are bound.
"""

import argparse
import base64
import hashlib
import http.server
import io
import json
import os
import re
import select
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse
import uuid


BLOCK = 1 << 20  # bytes read or written at a time
KEPT = 1 << 20  # bodies up to this size are recorded whole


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
                if route.get("method", method) != method:
                    continue
                if "pattern" in route:
                    if not re.fullmatch(route["pattern"], path):
                        continue
                elif "prefix" in route:
                    if not path.startswith(route["prefix"]):
                        continue
                elif route.get("path") != path:
                    continue
                when = route.get("when", {})
                if any(headers.get(name) != value for name, value in when.items()):
                    continue
                answers = route.get("responses") or [route.get("response", {})]
                n = self.counts.get(index, 0)
                self.counts[index] = n + 1
                return answers[min(n, len(answers) - 1)]
        return built_in_answer(method, path)


# Answers of the maker's other services, for requests no scripted route takes: the release
# manifest and the usage-analytics write API (whose requests are recorded like any other).
BUILT_IN = {
    ("GET", "/ServiceInformation/version.json"): {
        "json": {"Quoddle": {"version": "1.0.0", "downloadURL": "https://127.0.0.1/Quoddle.zip"}}},
    ("POST", "/i"): {"json": {"result": "Success"}},
}


def built_in_answer(method, path):
    return BUILT_IN.get((method, path), {"status": 404, "json": {"error": "no route"}})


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

    def _body_chunks(self):
        """The request body, as it arrives."""
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return
                while size > 0:
                    chunk = self.rfile.read(min(size, BLOCK))
                    if not chunk:
                        return
                    size -= len(chunk)
                    yield chunk
                self.rfile.readline()
            return
        length = int(self.headers.get("Content-Length", "0") or "0")
        while length > 0:
            chunk = self.rfile.read(min(length, BLOCK))
            if not chunk:
                return
            length -= len(chunk)
            yield chunk

    def _read_body(self, sink=None):
        """Reads the whole body: its length, SHA-256 and (up to KEPT bytes) the bytes."""
        digest = hashlib.sha256()
        kept = bytearray()
        length = 0
        for chunk in self._body_chunks():
            digest.update(chunk)
            length += len(chunk)
            if length <= KEPT:
                kept += chunk
            if sink is not None:
                sink.write(chunk)
        return length, digest.hexdigest(), bytes(kept) if length <= KEPT else None

    def _handle(self):
        path = self.path.split("?", 1)[0]
        headers = {name.lower(): value for name, value in self.headers.items()}
        answer = self.server.script.answer(self.command, path, headers)
        storing = answer.get("storage") and self.command == "PUT"
        object_file = self.server.storage.file(path) if answer.get("storage") else None
        # A document's property is kept whole, whatever the record keeps of it: a long
        # document's runs to megabytes.
        whole = io.BytesIO() if answer.get("documents") and self.command == "PUT" else None
        if storing:
            temporary = "{}.{}.part".format(object_file, uuid.uuid4().hex)
            with open(temporary, "wb") as sink:
                length, digest, body = self._read_body(sink)
        else:
            length, digest, body = self._read_body(whole)
        entry = {
            "method": self.command,
            "target": self.path,
            "path": path,
            "host": self.server.server_address[0],
            "headers": [[name, value] for name, value in self.headers.items()],
            "bodyLength": length,
            "bodySha256": digest,
        }
        if body is not None:
            entry["body"] = base64.b64encode(body).decode("ascii")
        self.server.recorder.record(entry)
        if storing:
            os.replace(temporary, object_file)
        if answer.get("hold") and not self.server.holds.wait(answer["hold"], self.connection):
            self.close_connection = True
            return

        if answer.get("stall") and not answer.get("storage"):
            time.sleep(float(answer["stall"]))
            self.close_connection = True
            return
        if answer.get("delay"):
            time.sleep(float(answer["delay"]))
        if answer.get("storage"):
            self._storage(answer, object_file)
            return
        if answer.get("documents"):
            answer = self.server.documents.answer(self.command, path, whole.getvalue() if whole else body)
        status = int(answer.get("status", 200))
        extra = answer.get("headers", {})
        extra = list(extra.items()) if isinstance(extra, dict) else extra
        if "presign" in answer:
            status, extra, answer = self._presign(answer["presign"], path, extra)
        if "json" in answer:
            payload = json.dumps(answer["json"]).encode("utf-8")
            content_type = "application/json"
        else:
            payload = answer.get("body", "").encode("utf-8")
            content_type = "text/plain; charset=utf-8"
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(payload)))
        self.send_header("Set-Cookie", "fake-session=s3cret; Path=/")
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(payload)

    def _presign(self, presign, path, extra):
        host = presign.get("host", self.server.ports.get("extraHost", "127.0.0.1"))
        port = presign.get("port", self.server.ports.get(host, self.server.ports["127.0.0.1"]))
        query = "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential={}&X-Amz-Signature={}".format(
            presign.get("credential", "AKIAFAKE%2F20260101%2Fs3%2Faws4_request"),
            presign.get("signature", uuid.uuid4().hex))
        place = "//{}:{}/bucket{}?{}".format(host, port, path, query)
        url = presign.get("scheme", "https") + ":" + place
        mode = presign.get("mode", "redirect")
        if mode == "body":
            return int(presign.get("status", 200)), extra, {"json": {"presigned_url": url}}
        location = place if mode == "relative" else url
        return int(presign.get("status", 302)), extra + [("Location", location)], {}

    def _storage(self, answer, object_file):
        extra = answer.get("headers", {})
        extra = list(extra.items()) if isinstance(extra, dict) else extra
        names = {name.lower() for name, _ in extra}
        if self.command == "PUT":
            if "x-amz-version-id" not in names:
                extra = extra + [("x-amz-version-id", uuid.uuid4().hex)]
            self.send_response(int(answer.get("status", 200)))
            self.send_header("Content-Length", "0")
            for name, value in extra:
                self.send_header(name, value)
            self.end_headers()
            return
        if not os.path.exists(object_file):
            payload = b"<Error><Code>NoSuchKey</Code></Error>"
            self.send_response(404)
            self.send_header("Content-Type", "application/xml")
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            self.wfile.write(payload)
            return
        size = os.path.getsize(object_file)
        self.send_response(int(answer.get("status", 200)))
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        if self.command == "HEAD":
            return
        limit = answer.get("stallAfter", answer.get("truncateAfter", size))
        sent = 0
        with open(object_file, "rb") as f:
            while sent < limit:
                chunk = f.read(min(BLOCK, limit - sent))
                if not chunk:
                    break
                self.wfile.write(chunk)
                sent += len(chunk)
        if "stallAfter" in answer:
            self.wfile.flush()
            time.sleep(float(answer.get("stall", 30)))
        if sent < size:
            self.close_connection = True

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = _handle


class Holds:
    """Answers held until the test releases them (see "hold" above)."""

    def __init__(self, folder):
        self.releases = os.path.join(folder, "releases.json")
        self.state = os.path.join(folder, "held.json")
        self.lock = threading.Lock()
        self.tickets = {}
        self.held = {}
        self.abandoned = {}
        self._write()

    def _write(self):
        temporary = self.state + ".tmp"
        with open(temporary, "w", encoding="utf-8") as f:
            json.dump({"held": self.held, "abandoned": self.abandoned}, f)
        os.replace(temporary, self.state)

    def _released(self, name, ticket):
        try:
            with open(self.releases, encoding="utf-8") as f:
                count = json.load(f).get(name, 0)
        except (FileNotFoundError, ValueError):
            return False
        return count < 0 or ticket < count

    def wait(self, name, connection):
        """True once released; False when the client closed the connection first."""
        with self.lock:
            ticket = self.tickets.get(name, 0)
            self.tickets[name] = ticket + 1
            self.held[name] = self.held.get(name, 0) + 1
            self._write()
        poller = select.poll()
        poller.register(connection.fileno(), select.POLLRDHUP | select.POLLHUP | select.POLLERR)
        released = False
        while True:
            if self._released(name, ticket):
                released = True
                break
            if poller.poll(20):
                break
        with self.lock:
            self.held[name] -= 1
            if not released:
                self.abandoned[name] = self.abandoned.get(name, 0) + 1
            self._write()
        return released


class Storage:
    """Stored objects, one file each, named by a hash of the object's path."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)

    def file(self, path):
        return os.path.join(self.folder, hashlib.sha256(path.encode("utf-8")).hexdigest())


class Documents:
    """The documents clients sent (see "documents" above)."""

    def __init__(self):
        self.lock = threading.Lock()
        self.properties = {}

    def answer(self, method, path, body):
        parts = path.strip("/").split("/")
        if parts == ["documents"] and method == "GET":
            with self.lock:
                kept = list(self.properties.items())
            listed = [{"documentID": id, "data": property} for id, property in reversed(kept)]
            return {"json": {"documents": listed}}
        if len(parts) != 2 or parts[0] != "documents":
            return built_in_answer(method, path)
        id = urllib.parse.unquote(parts[1])
        with self.lock:
            if method == "PUT":
                try:
                    self.properties[id] = json.loads(body or b"")
                except ValueError:
                    return {"status": 400, "json": {"error": "the property is not JSON"}}
                return {"json": {}}
            if method == "GET" and id in self.properties:
                return {"json": self.properties[id]}
            if method == "DELETE" and self.properties.pop(id, None) is not None:
                return {"json": {}}
        return {"status": 404, "json": {"error": "no such document"}}


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client refusing the certificate, or going away, is part of some tests.
        pass


def listen(host, context):
    server = Server((host, 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    return server


def serve(server, script, recorder, storage, ports, holds, documents):
    server.holds = holds
    server.documents = documents
    server.script = script
    server.recorder = recorder
    server.storage = storage
    server.ports = ports
    threading.Thread(target=server.serve_forever, daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--records", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--extra-host")
    parser.add_argument("--storage", help="folder of stored objects (default: beside the records)")
    parser.add_argument("--lifetime", type=float, default=600)
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    script = Script(args.script)
    recorder = Recorder(args.records)
    open(args.records, "a").close()

    storage = Storage(args.storage or os.path.join(os.path.dirname(os.path.abspath(args.records)), "storage"))
    servers = {"127.0.0.1": listen("127.0.0.1", context)}
    if args.extra_host:
        servers[args.extra_host] = listen(args.extra_host, context)
    # Each listener's port by its address, for the URLs of presign answers.
    addresses = {host: server.server_address[1] for host, server in servers.items()}
    if args.extra_host:
        addresses["extraHost"] = args.extra_host
    holds = Holds(os.path.dirname(os.path.abspath(args.script)))
    documents = Documents()
    for server in servers.values():
        serve(server, script, recorder, storage, addresses, holds, documents)
    ports = {"port": addresses["127.0.0.1"]}
    if args.extra_host:
        ports["extraPort"] = addresses[args.extra_host]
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
