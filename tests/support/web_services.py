#!/usr/bin/env python3
"""Local stand-ins for the two web services of the host's port test, on one HTTP server at 127.0.0.1.

  GET /                        the caller's address as plain text (the public-address lookup)
  GET /check-tcp?host=A:P&max_nodes=1
                               starts a real TCP connection attempt to A:P and answers
                               {"ok": 1, "request_id": ...}; without "Accept: application/json" it
                               answers an HTML page, as a browser would get
  GET /check-result/<id>       {"stand-in": null} while the attempt runs, then
                               {"stand-in": [{"time": t, "address": A}]} or [{"error": ...}]

The first line on stdout is the port it listens on. It serves until killed."""
import json
import socket
import sys
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, unquote, urlsplit

NODE = "stand-in"
results = {}
lock = threading.Lock()


def attempt(request_id, host, port):
    started = time.monotonic()
    try:
        with socket.create_connection((host, port), timeout=3):
            outcome = {"time": round(time.monotonic() - started, 3), "address": host}
    except ConnectionRefusedError:
        outcome = {"error": "Connection refused"}
    except OSError as error:
        outcome = {"error": str(error) or "Connection failed"}
    with lock:
        results[request_id] = [outcome]


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body, kind):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def json(self, value):
        self.answer(200, json.dumps(value), "application/json")

    def do_GET(self):
        url = urlsplit(self.path)
        if url.path == "/":
            return self.answer(200, self.client_address[0] + "\n", "text/plain")

        if "application/json" not in self.headers.get("Accept", ""):
            return self.answer(200, "<html><body>Check TCP</body></html>", "text/html")

        if url.path == "/check-tcp":
            target = parse_qs(url.query).get("host", [""])[0]
            host, _, port = target.rpartition(":")
            if not host or not port.isdigit():
                return self.json({"error": "bad host"})
            request_id = uuid.uuid4().hex
            with lock:
                results[request_id] = None
            threading.Thread(target=attempt, args=(request_id, host, int(port)), daemon=True).start()
            return self.json({"ok": 1, "request_id": request_id, "nodes": {NODE: ["--", "Local", "stand-in"]}})

        if url.path.startswith("/check-result/"):
            request_id = unquote(url.path[len("/check-result/"):])
            with lock:
                if request_id not in results:
                    return self.answer(404, "{}", "application/json")
                return self.json({NODE: results[request_id]})

        self.answer(404, "not found", "text/plain")


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
