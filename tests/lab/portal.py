#!/usr/bin/python3
"""Captive-portal server on the lab gateway (the `captive-portal` preset).

Policy routing hands it every LAN connection to port 80 or 443, whatever
address the client dialled, so the listening sockets are transparent: the
answers must leave from the address the client thinks it reached.

  :80   GET /login (any host)  -> 200, a small sign-in page
        anything else          -> 302 to http://portal.guest-wifi.invalid/login
  :443  TLS with the portal's own self-signed certificate (names only the
        portal), then any request -> the same 302

Bounded: at most MAX_CONN connections at once (more are closed at accept),
each with a 5 s idle timeout and an 8 KiB request head.

usage: portal.py CERT KEY
"""
import socket
import ssl
import sys
import threading

PORTAL_HOST = "portal.guest-wifi.invalid"
LOGIN_URL = f"http://{PORTAL_HOST}/login"
MAX_CONN = 64
IDLE_S = 5.0
MAX_HEAD = 8192
IP_TRANSPARENT = getattr(socket, "IP_TRANSPARENT", 19)

PAGE = b"""<!doctype html><html><head><title>Guest Wi-Fi sign-in</title></head>
<body><h1>Welcome to Guest Wi-Fi</h1>
<form method="post" action="/login"><label>Room number <input name="room"></label>
<label>Surname <input name="surname"></label><button>Connect</button></form>
</body></html>
"""

slots = threading.BoundedSemaphore(MAX_CONN)


def response(status, headers, body=b""):
    head = [f"HTTP/1.1 {status}", f"Content-Length: {len(body)}", "Connection: close", "Cache-Control: no-store"]
    head += [f"{k}: {v}" for k, v in headers]
    return ("\r\n".join(head) + "\r\n\r\n").encode() + body


def answer(request_line, tls):
    parts = request_line.split()
    method = parts[0] if parts else ""
    path = parts[1] if len(parts) > 1 else "/"
    if not tls and path.split("?", 1)[0] == "/login":
        return response("200 OK", [("Content-Type", "text/html; charset=utf-8")], b"" if method == "HEAD" else PAGE)
    body = b"" if method == "HEAD" else f'<a href="{LOGIN_URL}">Sign in</a>\n'.encode()
    return response("302 Found", [("Location", LOGIN_URL), ("Content-Type", "text/html")], body)


def serve(conn, tls_ctx):
    try:
        conn.settimeout(IDLE_S)
        if tls_ctx is not None:
            conn = tls_ctx.wrap_socket(conn, server_side=True)
        data = b""
        while b"\r\n\r\n" not in data and len(data) < MAX_HEAD:
            chunk = conn.recv(4096)
            if not chunk:
                return
            data += chunk
        line = data.split(b"\r\n", 1)[0].decode("latin-1")
        conn.sendall(answer(line, tls_ctx is not None))
    except (OSError, ssl.SSLError):
        pass
    finally:
        try:
            conn.close()
        finally:
            slots.release()


def bound(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_IP, IP_TRANSPARENT, 1)
    s.bind(("0.0.0.0", port))
    s.listen(128)
    return s


def accept_loop(s, tls_ctx):
    while True:
        conn, _ = s.accept()
        if not slots.acquire(blocking=False):
            conn.close()
            continue
        threading.Thread(target=serve, args=(conn, tls_ctx), daemon=True).start()


def main():
    cert, key = sys.argv[1], sys.argv[2]
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    # bind both before serving either, so a bad start fails as a whole
    plain, tls = bound(80), bound(443)
    threading.Thread(target=accept_loop, args=(plain, None), daemon=True).start()
    accept_loop(tls, ctx)


if __name__ == "__main__":
    main()
