"""The reference for the HTTPS phases: a client written for the benchmark
that reads its trust store once, then opens COUNT fresh connections to
HOST, each with a full TLS handshake (no session resumed) and one GET,
timed with the monotonic clock. Prints one line per connection:
"connect_ms tls_ms answer_ms" (the answer: request sent to first byte).

usage: python3 tls_reference.py HOST PORT COUNT CAFILE
"""
import socket
import ssl
import sys
import time

host, port, count, cafile = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
ctx = ssl.create_default_context(cafile=cafile)
ctx.set_alpn_protocols(["h2", "http/1.1"])  # what ours offers
address = socket.getaddrinfo(host, port, socket.AF_INET, socket.SOCK_STREAM)[0][4]
request = f"GET / HTTP/1.1\r\nHost: {host}\r\nUser-Agent: reference\r\nAccept: */*\r\n\r\n"
for _ in range(count):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sock.settimeout(5)
    t0 = time.perf_counter()
    sock.connect(address)
    t1 = time.perf_counter()
    tls = ctx.wrap_socket(sock, server_hostname=host)  # handshakes here
    t2 = time.perf_counter()
    if tls.selected_alpn_protocol() == "h2":
        sys.exit("the server chose HTTP/2; this reference speaks HTTP/1.1 only")
    tls.sendall(request.encode())
    tls.recv(1)
    t3 = time.perf_counter()
    tls.close()
    print(f"{(t1 - t0) * 1000:.3f} {(t2 - t1) * 1000:.3f} {(t3 - t2) * 1000:.3f}", flush=True)
