#!/usr/bin/python3
"""The public speed test's stand-in (speed.cloudflare.com in the shipped
targets file), over HTTPS with the lab's certificate, serving its two paths
as the real service does:

  GET  /__down?bytes=N   200 with N bytes (0 <= N <= MAX_DOWN); more, or no
                         number, is refused with 400 before anything is sent
  POST /__up             reads and discards the body (Content-Length or
                         chunked, at most MAX_UP bytes; a larger declared
                         length is refused with 413), then answers 200
  anything else          404

HTTP/1.1 with keep-alive, so a client may reuse its connection. Bodies are
written from one shared buffer of zeros and read into one per connection,
so memory stays flat whatever the sizes; OpenSSL does the crypto, so one
connection moves hundreds of Mbit/s, well above the lab's 100/20 Mbit/s line.

Bounded: at most MAX_CONN connections at once (more are closed at accept),
each with an IDLE_S idle timeout and a MAX_HEAD request head.

usage: speedtest.py BIND_IP PORT CERT KEY
"""
import socket
import ssl
import sys
import threading
from urllib.parse import parse_qs, urlsplit

MAX_DOWN = 100_000_000
MAX_UP = 100_000_000
MAX_CONN = 64
IDLE_S = 30.0
MAX_HEAD = 16384
CHUNK = 256 * 1024
ZEROS = memoryview(bytes(CHUNK))

slots = threading.BoundedSemaphore(MAX_CONN)


class Refused(Exception):
    """A request the service turns down; the connection closes after the answer."""

    def __init__(self, status, text):
        super().__init__(text)
        self.status = status


def head(status, length, extra=()):
    lines = [f"HTTP/1.1 {status}", f"Content-Length: {length}", "Cache-Control: no-store",
             "Access-Control-Allow-Origin: *", *extra]
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


class Conn:
    def __init__(self, sock):
        self.sock = sock
        self.buf = bytearray()
        self.scratch = bytearray(CHUNK)

    def fill(self):
        n = self.sock.recv_into(self.scratch)
        if n == 0:
            raise EOFError
        self.buf += self.scratch[:n]

    def line(self, limit):
        while b"\r\n" not in self.buf:
            if len(self.buf) > limit:
                raise Refused("431 Request Header Fields Too Large", "head too large")
            self.fill()
        i = self.buf.index(b"\r\n")
        out = bytes(self.buf[:i])
        del self.buf[:i + 2]
        return out.decode("latin-1")

    def request(self):
        """(method, target, headers) or None at a clean end of the connection"""
        try:
            first = self.line(MAX_HEAD)
        except EOFError:
            return None
        while first == "":  # stray CRLF between requests
            first = self.line(MAX_HEAD)
        parts = first.split()
        if len(parts) != 3:
            raise Refused("400 Bad Request", "bad request line")
        headers, size = {}, len(first)
        while True:
            h = self.line(MAX_HEAD)
            size += len(h)
            if size > MAX_HEAD:
                raise Refused("431 Request Header Fields Too Large", "head too large")
            if h == "":
                break
            k, _, v = h.partition(":")
            headers[k.strip().lower()] = v.strip()
        return parts[0], parts[1], headers

    def discard(self, n):
        """reads and drops exactly n body bytes"""
        take = min(n, len(self.buf))
        del self.buf[:take]
        n -= take
        while n > 0:
            got = self.sock.recv_into(self.scratch, min(n, CHUNK))
            if got == 0:
                raise EOFError
            n -= got

    def discard_chunked(self, limit):
        total = 0
        while True:
            size = int(self.line(MAX_HEAD).split(";", 1)[0], 16)
            if size == 0:
                while self.line(MAX_HEAD) != "":  # trailers
                    pass
                return total
            total += size
            if total > limit:
                raise Refused("413 Content Too Large", "upload too large")
            self.discard(size)
            if self.line(MAX_HEAD) != "":
                raise Refused("400 Bad Request", "bad chunk")

    def send_zeros(self, n):
        while n > 0:
            k = min(n, CHUNK)
            self.sock.sendall(ZEROS[:k])
            n -= k


def down(conn, target):
    values = parse_qs(urlsplit(target).query).get("bytes", [])
    if len(values) != 1 or not values[0].isdigit():
        raise Refused("400 Bad Request", "bytes=N wanted")
    n = int(values[0])
    if n > MAX_DOWN:
        raise Refused("400 Bad Request", f"at most {MAX_DOWN} bytes")
    conn.sock.sendall(head("200 OK", n, ("Content-Type: application/octet-stream",)))
    conn.send_zeros(n)


def up(conn, headers):
    if "chunked" in headers.get("transfer-encoding", "").lower():
        conn.discard_chunked(MAX_UP)
    else:
        length = headers.get("content-length", "0")
        if not length.isdigit():
            raise Refused("400 Bad Request", "bad Content-Length")
        if int(length) > MAX_UP:
            raise Refused("413 Content Too Large", f"at most {MAX_UP} bytes")
        conn.discard(int(length))
    conn.sock.sendall(head("200 OK", 0))


def serve(raw, ctx):
    try:
        raw.settimeout(IDLE_S)
        sock = ctx.wrap_socket(raw, server_side=True)
        conn = Conn(sock)
        while True:
            req = conn.request()
            if req is None:
                return
            method, target, headers = req
            path = urlsplit(target).path
            if method == "GET" and path == "/__down":
                down(conn, target)
            elif method == "POST" and path == "/__up":
                up(conn, headers)
            else:
                raise Refused("404 Not Found", "no such path")
            if headers.get("connection", "").lower() == "close":
                return
    except Refused as r:
        body = (str(r) + "\n").encode()
        try:
            sock.sendall(head(r.status, len(body), ("Connection: close", "Content-Type: text/plain")) + body)
        except OSError:
            pass
    except (OSError, EOFError, ValueError, ssl.SSLError):
        pass
    finally:
        try:
            raw.close()
        finally:
            slots.release()


def main():
    ip, port, cert, key = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(cert, key)
    ctx.set_alpn_protocols(["http/1.1"])
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((ip, port))
    srv.listen(128)
    while True:
        raw, _ = srv.accept()
        if not slots.acquire(blocking=False):
            raw.close()
            continue
        threading.Thread(target=serve, args=(raw, ctx), daemon=True).start()


if __name__ == "__main__":
    main()
