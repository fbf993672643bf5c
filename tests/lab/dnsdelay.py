#!/usr/bin/python3
"""DNS fault injector that sits in front of a real resolver (dnsmasq).

Every answer is held back by `delay_ms` after the upstream produced it, so a
query costs what it normally would plus the delay. `mode=drop` never answers
(the server looks down), `mode=servfail` answers SERVFAIL at once.
Settings live in a small key=value file, re-read on SIGHUP, so `lab set`
changes a running lab without dropping the socket.

usage: dnsdelay.py LISTEN_IP UPSTREAM_IP:PORT CONFFILE
"""
import heapq
import selectors
import signal
import socket
import struct
import sys
import threading
import time

listen_ip = sys.argv[1]
up_host, up_port = sys.argv[2].rsplit(":", 1)
UPSTREAM = (up_host, int(up_port))
CONF = sys.argv[3]
cfg = {"delay_ms": 0.0, "mode": "normal"}


def load(*_):
    new = {"delay_ms": 0.0, "mode": "normal"}
    try:
        with open(CONF) as f:
            for line in f:
                line = line.split("#", 1)[0].strip()
                if "=" in line:
                    k, v = (x.strip() for x in line.split("=", 1))
                    new[k] = float(v) if k == "delay_ms" else v
    except FileNotFoundError:
        pass
    cfg.update(new)


def servfail(query):
    if len(query) < 12:
        return None
    flags = struct.unpack("!H", query[2:4])[0]
    # QR=1, keep opcode and RD, RA=1, RCODE=2; keep the question section only
    flags = 0x8000 | (flags & 0x7900) | 0x0080 | 2
    qd = struct.unpack("!H", query[4:6])[0]
    return query[:2] + struct.pack("!HHHHH", flags, qd, 0, 0, 0) + query[12:]


def tcp_client(conn):
    conn.settimeout(30)
    try:
        while True:
            hdr = conn.recv(2, socket.MSG_WAITALL)
            if len(hdr) < 2:
                return
            q = conn.recv(struct.unpack("!H", hdr)[0], socket.MSG_WAITALL)
            if cfg["mode"] == "drop":
                continue  # swallow it but hold the connection, as a hung server does
            if cfg["mode"] == "servfail":
                a = servfail(q)
            else:
                with socket.create_connection(UPSTREAM, timeout=10) as up:
                    up.sendall(hdr + q)
                    ah = up.recv(2, socket.MSG_WAITALL)
                    a = up.recv(struct.unpack("!H", ah)[0], socket.MSG_WAITALL)
                time.sleep(cfg["delay_ms"] / 1000.0)
            conn.sendall(struct.pack("!H", len(a)) + a)
    except OSError:
        pass
    finally:
        conn.close()


def tcp_server():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((listen_ip, 53))
    s.listen(64)
    while True:
        c, _ = s.accept()
        threading.Thread(target=tcp_client, args=(c,), daemon=True).start()


def main():
    load()
    signal.signal(signal.SIGHUP, load)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind((listen_ip, 53))
    threading.Thread(target=tcp_server, daemon=True).start()
    sel = selectors.DefaultSelector()
    sel.register(udp, selectors.EVENT_READ, None)
    pending = []  # heap of (due, seq, payload, client)
    seq = 0
    while True:
        timeout = None
        if pending:
            timeout = max(0.0, pending[0][0] - time.monotonic())
        try:
            events = sel.select(timeout)
        except InterruptedError:
            continue
        for key, _ in events:
            sock = key.fileobj
            if key.data is None:  # a client query
                try:
                    q, client = udp.recvfrom(4096)
                except OSError:
                    continue
                mode = cfg["mode"]
                if mode == "drop":
                    continue
                if mode == "servfail":
                    a = servfail(q)
                    if a:
                        udp.sendto(a, client)
                    continue
                up = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                up.setblocking(False)
                up.sendto(q, UPSTREAM)
                sel.register(up, selectors.EVENT_READ, (client, time.monotonic() + 10))
            else:  # the upstream answered
                client, _ = key.data
                try:
                    a = sock.recv(65535)
                except OSError:
                    a = None
                sel.unregister(sock)
                sock.close()
                if a:
                    seq += 1
                    heapq.heappush(pending, (time.monotonic() + cfg["delay_ms"] / 1000.0, seq, a, client))
        now = time.monotonic()
        while pending and pending[0][0] <= now:
            _, _, a, client = heapq.heappop(pending)
            udp.sendto(a, client)
        # forget upstream sockets that never answered
        for key in list(sel.get_map().values()):
            if key.data is not None and key.data[1] < now:
                sel.unregister(key.fileobj)
                key.fileobj.close()


if __name__ == "__main__":
    main()
