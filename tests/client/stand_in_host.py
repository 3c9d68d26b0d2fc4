#!/usr/bin/env python3
"""Stand-in for the Tessaly host in the client's tests.

A real HTTP server on one loopback address and one or more ports. It answers
as its route file tells it, records every request (method, path, headers,
body) as one JSON line in the record file, and writes its process id into the
ready file once it listens.

Route file: {"routes": [route, ...]}. The first route whose "method" (or "*")
and "path" (exact) or "prefix" match the request is used; a request that
matches none gets 404 "no route". Route fields, all optional:
  status      HTTP status (200)
  body        answer text ("")
  repeat      the body is sent this many times over (1), for large answers
  head, tail  texts sent before and after the repeated body (""), so that a
              large answer can be one JSON value
  gzip        compress the body and say so in Content-Encoding
  delay       seconds to wait before answering
  drop        close the connection without any answer
  countdown   with "prefix": path prefix + N redirects to prefix + (N - 1)
              while N > 0; prefix + 0 gets the route's answer
  times       the route answers this many requests, then no longer matches
  raw         send these bytes (latin-1 text) instead of any HTTP answer, then close
  cut         announce the whole body but send only this many bytes of it, then close
  location    answer with a redirect (status, 302 by default) to this address
"""

import argparse
import gzip
import http.server
import json
import os
import socketserver
import threading
import time


class Recorder:
    def __init__(self, path):
        self._path = path
        self._lock = threading.Lock()

    def record(self, entry):
        line = json.dumps(entry) + "\n"
        with self._lock:
            with open(self._path, "a", encoding="utf-8") as record:
                record.write(line)
                record.flush()


ROUTE_LOCK = threading.Lock()


def find_route(routes, method, path):
    with ROUTE_LOCK:
        for route in routes:
            if route.get("method", "*") not in ("*", method):
                continue
            if "path" in route and route["path"] != path:
                continue
            if "prefix" in route and not path.startswith(route["prefix"]):
                continue
            if "times" in route:
                if route["times"] <= 0:
                    continue
                route["times"] -= 1
            return route
        return None


def make_handler(routes, recorder):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, format, *args):
            pass

        def read_body(self):
            if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
                body = b""
                while True:
                    size = int(self.rfile.readline().strip().split(b";")[0], 16)
                    if size == 0:
                        self.rfile.readline()
                        return body
                    body += self.rfile.read(size)
                    self.rfile.readline()
            length = int(self.headers.get("Content-Length", "0"))
            return self.rfile.read(length) if length > 0 else b""

        def answer(self):
            body = self.read_body()
            recorder.record({
                "method": self.command,
                "path": self.path,
                "port": self.server.server_address[1],
                "headers": [[name, value] for name, value in self.headers.items()],
                "body": body.decode("utf-8", errors="replace"),
                "time": time.time(),
            })
            route = find_route(routes, self.command, self.path)
            if route is None:
                self.reply(404, b"no route", {})
                return
            time.sleep(route.get("delay", 0))
            if route.get("drop"):
                self.close_connection = True
                return
            if "raw" in route:
                self.wfile.write(route["raw"].encode("latin-1"))
                self.close_connection = True
                return
            if route.get("countdown"):
                remaining = int(self.path[len(route["prefix"]):] or "0")
                if remaining > 0:
                    location = route["prefix"] + str(remaining - 1)
                    self.reply(302, b"", {"Location": location})
                    return
            if "location" in route:
                self.reply(route.get("status", 302), b"", {"Location": route["location"]})
                return
            payload = (route.get("head", "").encode("utf-8")
                       + route.get("body", "").encode("utf-8") * route.get("repeat", 1)
                       + route.get("tail", "").encode("utf-8"))
            headers = {}
            if route.get("gzip"):
                payload = gzip.compress(payload)
                headers["Content-Encoding"] = "gzip"
            self.reply(route.get("status", 200), payload, headers, route.get("cut"))

        def reply(self, status, payload, headers, cut=None):
            self.send_response(status)
            for name, value in headers.items():
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(payload)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(payload if cut is None else payload[:cut])
            self.close_connection = True

        do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = answer

    return Handler


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--port", type=int, action="append", required=True)
    parser.add_argument("--routes", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--ready", required=True)
    parser.add_argument("--start-delay", type=float, default=0.0,
                        help="seconds to wait before listening")
    parser.add_argument("--lifetime", type=float, default=120.0,
                        help="seconds after which the server ends by itself")
    options = parser.parse_args()

    # Never outlive a test that forgot to stop us.
    lifetime = threading.Timer(options.lifetime, lambda: os._exit(0))
    lifetime.daemon = True
    lifetime.start()
    time.sleep(options.start_delay)

    with open(options.routes, encoding="utf-8") as route_file:
        routes = json.load(route_file)["routes"]
    handler = make_handler(routes, Recorder(options.record))
    servers = [Server((options.address, port), handler) for port in options.port]
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()

    ready = options.ready + ".part"
    with open(ready, "w", encoding="utf-8") as ready_file:
        ready_file.write(str(os.getpid()))
    os.rename(ready, options.ready)
    threading.Event().wait()


if __name__ == "__main__":
    main()
