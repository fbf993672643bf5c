#!/usr/bin/python3
"""Misbehaving LAN devices for discovery tests. Each answers the agent's mDNS
and SSDP queries from its own address in one hostile way:

  elsewhere  SSDP LOCATION names another host (OTHER), which must never be asked
  redirect   the description answers 302 to another path, which must never be asked
  big        a 10 MB description
  slow       a description that trickles one byte every 100 ms
  flood      answers one mDNS query with a stream of new names for 15 s
  markup     names with markup and control characters, by mDNS and in its description

Every HTTP request is appended to LOG as "IP PATH". Bounded: a flood or a
trickle stops after 15 s, and the process serves until the lab stops it.

usage: hostiledev.py MODE IP LOG [OTHER]
"""
import http.server
import socket
import struct
import sys
import threading
import time

MODE, IP, LOG = sys.argv[1], sys.argv[2], sys.argv[3]
OTHER = sys.argv[4] if len(sys.argv) > 4 else IP
PORT = 49153
MARKUP = "<img src=x onerror=__pwned=1><script>alert(1)</script>\x1b[31mred\x07"


def log(line):
    with open(LOG, "a") as f:
        f.write(line + "\n")


# --- mDNS -------------------------------------------------------------------
def enc_name(name):
    out = b""
    for label in name.rstrip(".").split("."):
        b = label.encode("utf-8", "surrogateescape")[:63]
        out += bytes([len(b)]) + b
    return out + b"\0"


def a_record(name, ip):
    return enc_name(name) + struct.pack("!HHIH", 1, 1, 120, 4) + socket.inet_aton(ip)


def reply(qid, answers):
    return struct.pack("!HHHHHH", qid, 0x8400, 0, len(answers), 0, 0) + b"".join(answers)


def mdns_loop(listen, send):
    while True:
        msg, src = listen.recvfrom(9000)
        if len(msg) < 12 or struct.unpack("!H", msg[2:4])[0] & 0x8000:
            continue  # not a query
        qid = struct.unpack("!H", msg[:2])[0]
        if MODE == "flood":
            threading.Thread(target=flood, args=(send, src, qid), daemon=True).start()
        elif MODE == "markup":
            send.sendto(reply(qid, [a_record(MARKUP + ".local", IP)]), src)


def flood(send, dest, qid):
    until, n = time.monotonic() + 15, 0
    while time.monotonic() < until:
        send.sendto(reply(qid, [a_record(f"flood-{n}.local", IP)]), dest)
        n += 1
        if n % 64 == 0:
            time.sleep(0.001)


# --- SSDP -------------------------------------------------------------------
def location():
    if MODE == "elsewhere":
        return f"http://{OTHER}:{PORT}/elsewhere.xml"
    return f"http://{IP}:{PORT}/description.xml"


def ssdp_loop(listen, send):
    while True:
        msg, src = listen.recvfrom(4096)
        if not msg.startswith(b"M-SEARCH"):
            continue
        text = (
            "HTTP/1.1 200 OK\r\n"
            f"LOCATION: {location()}\r\n"
            "SERVER: Linux/6 UPnP/1.0 Hostile/1.0\r\n"
            "ST: upnp:rootdevice\r\n"
            f"USN: uuid:hostile-{MODE}::upnp:rootdevice\r\n\r\n"
        )
        send.sendto(text.encode("utf-8", "surrogateescape"), src)


def description(name):
    safe = name.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    return (
        '<?xml version="1.0"?>\n<root xmlns="urn:schemas-upnp-org:device-1-0"><device>'
        f"<deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType>"
        f"<friendlyName>{safe}</friendlyName><manufacturer>Hostile {MODE}</manufacturer>"
        "<modelName>H1</modelName></device></root>\n"
    ).encode("utf-8", "surrogateescape")


class Desc(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        log(f"{IP} {self.path}")
        if MODE == "redirect" and self.path == "/description.xml":
            self.send_response(302)
            self.send_header("Location", f"http://{IP}:{PORT}/redirected.xml")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if MODE == "big":
            self.send_response(200)
            self.send_header("Content-Type", "text/xml")
            self.send_header("Content-Length", str(10_000_000))
            self.end_headers()
            head = description("Big device")[:-8]  # an unclosed root: the rest is filler
            self.wfile.write(head)
            filler = b"<x>" + b"A" * 65536 + b"</x>"
            sent = len(head)
            while sent < 10_000_000:
                chunk = filler[: 10_000_000 - sent]
                self.wfile.write(chunk)
                sent += len(chunk)
            return
        body = description(MARKUP if MODE == "markup" else f"Hostile {MODE}")
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if MODE == "slow":
            until = time.monotonic() + 15
            for b in body:
                if time.monotonic() > until:
                    break
                self.wfile.write(bytes([b]))
                self.wfile.flush()
                time.sleep(0.1)
            return
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def listener(group, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", port))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, socket.inet_aton(group) + socket.inet_aton(IP))
    return s


def sender(port):
    # Answers leave from this device's own address.
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((IP, port))
    return s


def main():
    srv = http.server.ThreadingHTTPServer((IP, PORT), Desc)
    srv.daemon_threads = True
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    threading.Thread(target=ssdp_loop, args=(listener("239.255.255.250", 1900), sender(1900)), daemon=True).start()
    mdns_loop(listener("224.0.0.251", 5353), sender(5353))


if __name__ == "__main__":
    main()
