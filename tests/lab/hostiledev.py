#!/usr/bin/python3
"""Misbehaving LAN devices for discovery tests. Each answers the agent's mDNS
and SSDP queries from its own address in one hostile way (the table MODES
below says which query each mode answers and how):

  elsewhere  SSDP LOCATION names another host (OTHER), which must never be asked
  redirect   the description answers 302 to another path, which must never be asked
  big        a 10 MB description
  slow       a description that trickles one byte every 100 ms
  flood      answers one mDNS query with a stream of new names for 15 s
  markup     names with markup and control characters, by mDNS and in its description
  ssdpflood  answers each M-SEARCH with 256 distinct SSDP answers of about 15 KB
             (USN, SERVER and LOCATION new on every answer of every search);
             each LOCATION serves a small description
  hugename   the largest names each channel carries: one mDNS answer a query
             holding as many distinct 253-character names as a 9,000-byte
             datagram fits, one SSDP answer a search of about 16,000 bytes, and
             a description whose friendly name is 60 KB (new ones every time)
  ptrfirst   a printer answering mDNS with PTR _ipp._tcp.local -> "Office
             Printer._ipp._tcp.local" in the answers, and SRV -> officeprinter.local
             and its A record in the additional records
  doctype    an SSDP device whose description starts with <!DOCTYPE root>

Every HTTP request is appended to LOG as "IP PATH". Bounded: a flood or a
trickle stops after 15 s, a burst of answers after 256 datagrams or 5 s, and
the process serves until the lab stops it.

usage: hostiledev.py MODE IP LOG [OTHER]
"""
import http.server
import itertools
import os
import socket
import struct
import sys
import threading
import time

MODE, IP, LOG = sys.argv[1], sys.argv[2], sys.argv[3]
OTHER = sys.argv[4] if len(sys.argv) > 4 else IP
PORT = 49153
MARKUP = "<img src=x onerror=__pwned=1><script>alert(1)</script>\x1b[31mred\x07"
# New on every start, so a restarted responder's answers are new as well.
NONCE = f"{os.getpid():x}{int(time.time()) & 0xFFFF:x}"
SEQ = itertools.count()  # numbers answers and names across queries
BURST_COUNT, BURST_SECONDS = 256, 5
FLOOD_SECONDS = 15
MDNS_DATAGRAM = 9000  # what the agent receives whole
SSDP_DATAGRAM = 16000  # below the agent's 16 KiB receive buffer
SSDP_FLOOD_ANSWER = 15000
HUGE_FRIENDLY_NAME = 60 * 1024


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


def record(name, rtype, data, ttl=120):
    return enc_name(name) + struct.pack("!HHIH", rtype, 1, ttl, len(data)) + data


def a_record(name, ip):
    return record(name, 1, socket.inet_aton(ip))


def reply(qid, answers, additionals=()):
    head = struct.pack("!HHHHHH", qid, 0x8400, 0, len(answers), 0, len(additionals))
    return head + b"".join(answers) + b"".join(additionals)


def mdns_markup(send, dest, qid):
    send.sendto(reply(qid, [a_record(MARKUP + ".local", IP)]), dest)


def mdns_flood(send, dest, qid):
    def run():
        until, n = time.monotonic() + FLOOD_SECONDS, 0
        while time.monotonic() < until:
            send.sendto(reply(qid, [a_record(f"flood-{NONCE}-{n}.local", IP)]), dest)
            n += 1
            if n % 64 == 0:
                time.sleep(0.001)

    threading.Thread(target=run, daemon=True).start()


def longest_name(tag):
    # 255 bytes on the wire, the most a name may have: three labels of 63,
    # one of 55, and "local".
    first = (tag + "-").ljust(63, "a")[:63]
    return ".".join([first, "b" * 63, "c" * 63, "d" * 55, "local"])


def mdns_hugename(send, dest, qid):
    answers, size = [], 12
    while True:
        rec = a_record(longest_name(f"huge{NONCE}-{next(SEQ)}"), IP)
        if size + len(rec) > MDNS_DATAGRAM:
            break
        answers.append(rec)
        size += len(rec)
    send.sendto(reply(qid, answers), dest)


def mdns_ptrfirst(send, dest, qid):
    instance = "Office Printer._ipp._tcp.local"
    srv = struct.pack("!HHH", 0, 0, 631) + enc_name("officeprinter.local")
    send.sendto(
        reply(
            qid,
            [record("_ipp._tcp.local", 12, enc_name(instance), ttl=4500)],
            [record(instance, 33, srv), a_record("officeprinter.local", IP)],
        ),
        dest,
    )


def mdns_loop(listen, send):
    answer = MODES[MODE]["mdns"]
    while True:
        msg, src = listen.recvfrom(9000)
        if len(msg) < 12 or struct.unpack("!H", msg[2:4])[0] & 0x8000:
            continue  # not a query
        if answer:
            answer(send, src, struct.unpack("!H", msg[:2])[0])


# --- SSDP -------------------------------------------------------------------
def ssdp_answer(location, server, usn):
    return (
        "HTTP/1.1 200 OK\r\n"
        "CACHE-CONTROL: max-age=1800\r\n"
        f"LOCATION: {location}\r\n"
        f"SERVER: {server}\r\n"
        "ST: upnp:rootdevice\r\n"
        f"USN: {usn}\r\n\r\n"
    ).encode("utf-8", "surrogateescape")


def ssdp_once(send, dest):
    if MODE == "elsewhere":
        location = f"http://{OTHER}:{PORT}/elsewhere.xml"
    else:
        location = f"http://{IP}:{PORT}/description.xml"
    usn = f"uuid:hostile-{MODE}::upnp:rootdevice"
    send.sendto(ssdp_answer(location, "Linux/6 UPnP/1.0 Hostile/1.0", usn), dest)


def padded(text, size):
    return text + "x" * max(0, size - len(text))


def ssdp_flood(send, dest):
    # Inline: one burst at a time, however many searches arrive.
    until = time.monotonic() + BURST_SECONDS
    for i in range(BURST_COUNT):
        if time.monotonic() > until:
            break
        n = f"{NONCE}-{next(SEQ)}"
        usn = padded(f"uuid:flood-{n}::", 512) + "::upnp:rootdevice"
        server = padded(f"Linux/6 UPnP/1.0 Flood/{n} ", SSDP_FLOOD_ANSWER - 800)
        send.sendto(ssdp_answer(f"http://{IP}:{PORT}/flood/{n}.xml", server, usn), dest)
        if i % 8 == 7:
            time.sleep(0.002)  # lets a receiver keep some of them


def ssdp_hugename(send, dest):
    n = f"{NONCE}-{next(SEQ)}"
    location = f"http://{IP}:{PORT}/huge/{n}.xml"
    usn = f"uuid:huge-{n}::upnp:rootdevice"
    base = len(ssdp_answer(location, "", usn))
    server = padded(f"Linux/6 UPnP/1.0 Huge/{n} ", SSDP_DATAGRAM - base)
    send.sendto(ssdp_answer(location, server, usn), dest)


def ssdp_loop(listen, send):
    answer = MODES[MODE]["ssdp"]
    while True:
        msg, src = listen.recvfrom(4096)
        if msg.startswith(b"M-SEARCH") and answer:
            answer(send, src)


# --- descriptions -----------------------------------------------------------
def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def description(name, maker=None, doctype=""):
    return (
        '<?xml version="1.0"?>\n' + doctype + '<root xmlns="urn:schemas-upnp-org:device-1-0"><device>'
        "<deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType>"
        f"<friendlyName>{escape(name)}</friendlyName>"
        f"<manufacturer>{escape(maker or 'Hostile ' + MODE)}</manufacturer>"
        "<modelName>H1</modelName></device></root>\n"
    ).encode("utf-8", "surrogateescape")


def send_body(h, body, status=200):
    h.send_response(status)
    h.send_header("Content-Type", "text/xml")
    h.send_header("Content-Length", str(len(body)))
    h.end_headers()
    h.wfile.write(body)


def http_plain(h):
    send_body(h, description(f"Hostile {MODE}"))


def http_markup(h):
    send_body(h, description(MARKUP))


def http_redirect(h):
    if h.path != "/description.xml":
        return http_plain(h)
    h.send_response(302)
    h.send_header("Location", f"http://{IP}:{PORT}/redirected.xml")
    h.send_header("Content-Length", "0")
    h.end_headers()


def http_big(h):
    total = 10_000_000
    h.send_response(200)
    h.send_header("Content-Type", "text/xml")
    h.send_header("Content-Length", str(total))
    h.end_headers()
    head = description("Big device")[:-8]  # an unclosed root: the rest is filler
    h.wfile.write(head)
    filler = b"<x>" + b"A" * 65536 + b"</x>"
    sent = len(head)
    while sent < total:
        chunk = filler[: total - sent]
        h.wfile.write(chunk)
        sent += len(chunk)


def http_slow(h):
    body = description(f"Hostile {MODE}")
    h.send_response(200)
    h.send_header("Content-Type", "text/xml")
    h.send_header("Content-Length", str(len(body)))
    h.end_headers()
    until = time.monotonic() + FLOOD_SECONDS
    for b in body:
        if time.monotonic() > until:
            break
        h.wfile.write(bytes([b]))
        h.wfile.flush()
        time.sleep(0.1)


def http_flood(h):
    send_body(h, description(f"Flood {h.path}"))


def http_hugename(h):
    send_body(h, description(padded(f"Huge {h.path} ", HUGE_FRIENDLY_NAME)))


def http_doctype(h):
    send_body(h, description("Hostile doctype", "Doctype Maker", "<!DOCTYPE root>\n"))


# Which query each mode answers and how; None: not answered.
MODES = {
    "elsewhere": {"mdns": None, "ssdp": ssdp_once, "http": http_plain},
    "redirect": {"mdns": None, "ssdp": ssdp_once, "http": http_redirect},
    "big": {"mdns": None, "ssdp": ssdp_once, "http": http_big},
    "slow": {"mdns": None, "ssdp": ssdp_once, "http": http_slow},
    "flood": {"mdns": mdns_flood, "ssdp": ssdp_once, "http": http_plain},
    "markup": {"mdns": mdns_markup, "ssdp": ssdp_once, "http": http_markup},
    "ssdpflood": {"mdns": None, "ssdp": ssdp_flood, "http": http_flood},
    "hugename": {"mdns": mdns_hugename, "ssdp": ssdp_hugename, "http": http_hugename},
    "ptrfirst": {"mdns": mdns_ptrfirst, "ssdp": None, "http": None},
    "doctype": {"mdns": None, "ssdp": ssdp_once, "http": http_doctype},
}


class Desc(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        log(f"{IP} {self.path}")
        MODES[MODE]["http"](self)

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
    if MODE not in MODES:
        sys.exit(f"hostiledev.py: unknown mode {MODE!r}; modes: {', '.join(MODES)}")
    if MODES[MODE]["http"]:
        srv = http.server.ThreadingHTTPServer((IP, PORT), Desc)
        srv.daemon_threads = True
        threading.Thread(target=srv.serve_forever, daemon=True).start()
    threading.Thread(target=ssdp_loop, args=(listener("239.255.255.250", 1900), sender(1900)), daemon=True).start()
    mdns_loop(listener("224.0.0.251", 5353), sender(5353))


if __name__ == "__main__":
    main()
