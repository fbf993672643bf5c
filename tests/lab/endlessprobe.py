#!/usr/bin/python3
"""A misbehaving probe for the lab: it validates like a real one, but every
download is an endless chunked body (each connection streams for at most
STREAM_SECONDS, then closes). Uploads are read and acknowledged.

usage: endlessprobe.py BIND_IP PORT PROBE_ID
"""
import json
import socketserver
import sys
import time
from datetime import datetime, timezone

STREAM_SECONDS = 60
CHUNK = b"%x\r\n" % 65536 + bytes(65536) + b"\r\n"


def answer(w, status, body, extra=b""):
    w.write(b"HTTP/1.1 " + status + b"\r\nContent-Type: application/json\r\nContent-Length: "
            + str(len(body)).encode() + b"\r\n" + extra + b"\r\n" + body)
    w.flush()


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        try:
            self.serve()
        except (ConnectionError, ValueError):
            pass  # the agent hung up, as it should on an endless body

    def serve(self):
        pid = self.server.probe_id
        while True:
            line = self.rfile.readline(8192)
            if not line:
                return
            parts = line.split()
            if len(parts) < 2:
                return
            method, path = parts[0], parts[1].decode("latin-1")
            length = 0
            while True:
                h = self.rfile.readline(8192)
                if h in (b"\r\n", b"\n", b""):
                    break
                name, _, value = h.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value.strip() or 0)
            now = datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
            if path == "/v1/health":
                answer(self.wfile, b"200 OK", json.dumps(
                    {"status": "ok", "probeId": pid, "version": "1.0.0", "apiVersion": "v1",
                     "utc": now}).encode())
            elif path == "/v1/meta":
                answer(self.wfile, b"200 OK", json.dumps(
                    {"identity": {"probeId": pid, "displayName": "Endless (lab)", "region": "ZA-GP",
                                  "country": "ZA", "publicHostname": "probe-dom.kestrovan.test",
                                  "enabled": True},
                     "apiVersion": "v1", "serverUtc": now}).encode())
            elif path == "/v1/capabilities":
                answer(self.wfile, b"200 OK", json.dumps(
                    {"apiVersion": "v1", "tests": ["latency", "download", "upload"],
                     "httpVersions": ["HTTP/1.1"],
                     "downloadSizes": [100000, 1000000, 5000000, 10000000, 25000000, 50000000],
                     "maxUploadBytes": 50000000}).encode())
            elif path.startswith("/v1/download/"):
                self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                 b"Transfer-Encoding: chunked\r\n\r\n")
                until = time.monotonic() + STREAM_SECONDS
                while time.monotonic() < until:
                    self.wfile.write(CHUNK)
                return
            elif path == "/v1/upload" and method == b"POST":
                left = length
                while left > 0:
                    got = self.rfile.read(min(left, 1 << 16))
                    if not got:
                        return
                    left -= len(got)
                answer(self.wfile, b"200 OK", json.dumps(
                    {"probeId": pid, "receivedBytes": length, "status": "ok"}).encode())
            else:
                answer(self.wfile, b"404 Not Found", b"{}")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    ip, port, probe_id = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    srv = Server((ip, port), Handler)
    srv.probe_id = probe_id
    srv.serve_forever()


if __name__ == "__main__":
    main()
