#!/usr/bin/python3
"""A LAN device for discovery tests: a network printer that answers
mDNS/DNS-SD (224.0.0.251:5353) and SSDP (239.255.255.250:1900) and serves
its UPnP description over HTTP, as a real one on a home LAN would.

usage: devresp.py MY_IP
"""
import http.server
import socket
import struct
import sys
import threading

MY_IP = sys.argv[1]
HOST = "kv-printer.local"
INSTANCE = "Kestrovan Lab Printer"
UUID = "uuid:6b657374-726f-7661-6e00-000000000001"
DEVTYPE = "urn:schemas-upnp-org:device:Printer:1"
HTTP_PORT = 49152
TTL = 120

# --- DNS wire helpers -------------------------------------------------------
T_A, T_PTR, T_TXT, T_SRV, T_ANY = 1, 12, 16, 33, 255


def enc_name(name):
    out = b""
    for label in name.rstrip(".").split("."):
        b = label.encode()
        out += bytes([len(b)]) + b
    return out + b"\0"


def dec_name(msg, off):
    labels, jumped, end = [], False, off
    for _ in range(128):
        n = msg[off]
        if n & 0xC0 == 0xC0:
            ptr = ((n & 0x3F) << 8) | msg[off + 1]
            if not jumped:
                end = off + 2
            jumped, off = True, ptr
            continue
        if n == 0:
            if not jumped:
                end = off + 1
            return ".".join(labels), end
        labels.append(msg[off + 1 : off + 1 + n].decode(errors="replace"))
        off += 1 + n
    raise ValueError("name loop")


def _rr(name, rtype, rdata, cache_flush=True):
    cls = 1 | (0x8000 if cache_flush else 0)
    return enc_name(name) + struct.pack("!HHIH", rtype, cls, TTL, len(rdata)) + rdata


SVC = "_ipp._tcp.local"
INST = f"{INSTANCE}.{SVC}"


def records_for(qname, qtype, legacy=False):
    q = qname.lower().rstrip(".")
    out = []

    def want(t):
        return qtype in (t, T_ANY)

    def rr(name, rtype, rdata, cache_flush=True):  # one-shot queriers get no cache-flush bit
        return _rr(name, rtype, rdata, cache_flush and not legacy)

    if q == HOST and want(T_A):
        out.append(rr(HOST, T_A, socket.inet_aton(MY_IP)))
    if q == "_services._dns-sd._udp.local" and want(T_PTR):
        out.append(rr(q, T_PTR, enc_name(SVC), cache_flush=False))
    if q == SVC.lower() and want(T_PTR):
        out.append(rr(SVC, T_PTR, enc_name(INST), cache_flush=False))
    if q == INST.lower():
        if want(T_SRV):
            out.append(rr(INST, T_SRV, struct.pack("!HHH", 0, 0, 631) + enc_name(HOST)))
        if want(T_TXT):
            txt = b"".join(bytes([len(s)]) + s for s in (b"txtvers=1", b"ty=Kestrovan Lab Printer", b"rp=ipp/print"))
            out.append(rr(INST, T_TXT, txt))
    return out


def mdns_answer(msg, legacy):
    qid, flags, qd = struct.unpack("!HHH", msg[:6])
    if flags & 0x8000:  # a response from someone else
        return None, None
    off, answers, questions, unicast = 12, [], b"", False
    for _ in range(qd):
        name, off = dec_name(msg, off)
        qtype, qclass = struct.unpack("!HH", msg[off : off + 4])
        questions += enc_name(name) + msg[off : off + 4]
        off += 4
        unicast |= bool(qclass & 0x8000)
        answers += records_for(name, qtype, legacy)
    if not answers:
        return None, None
    return (qid, qd, questions, answers), unicast


def mdns_loop(sock):
    while True:
        msg, src = sock.recvfrom(9000)
        legacy = src[1] != 5353
        try:
            parsed, unicast = mdns_answer(msg, legacy)
        except (ValueError, IndexError, struct.error):
            continue
        if not parsed:
            continue
        qid, qd, questions, answers = parsed
        # Like a real responder, the address record of the host that offers
        # the services travels along as an additional record.
        extra = [_rr(HOST, T_A, socket.inet_aton(MY_IP), not legacy)]
        if legacy:  # one-shot resolvers (dig -p 5353) get a classic DNS reply
            pkt = (struct.pack("!HHHHHH", qid, 0x8400, qd, len(answers), 0, len(extra)) + questions
                   + b"".join(answers) + b"".join(extra))
            sock.sendto(pkt, src)
        else:
            pkt = struct.pack("!HHHHHH", 0, 0x8400, 0, len(answers), 0, 0) + b"".join(answers)
            sock.sendto(pkt, src if unicast else ("224.0.0.251", 5353))


# --- SSDP -------------------------------------------------------------------
def ssdp_reply(st):
    usn = UUID if st == UUID else f"{UUID}::{st}"
    return (
        "HTTP/1.1 200 OK\r\n"
        "CACHE-CONTROL: max-age=1800\r\n"
        "EXT:\r\n"
        f"LOCATION: http://{MY_IP}:{HTTP_PORT}/description.xml\r\n"
        "SERVER: Linux/6 UPnP/1.0 KestrovanLabPrinter/1.0\r\n"
        f"ST: {st}\r\n"
        f"USN: {usn}\r\n\r\n"
    ).encode()


def ssdp_loop(sock):
    mine = ["upnp:rootdevice", UUID, DEVTYPE]
    while True:
        msg, src = sock.recvfrom(4096)
        text = msg.decode(errors="replace")
        if not text.startswith("M-SEARCH"):
            continue
        headers = {}
        for line in text.split("\r\n")[1:]:
            if ":" in line:
                k, v = line.split(":", 1)
                headers[k.strip().upper()] = v.strip()
        st = headers.get("ST", "")
        for s in mine if st == "ssdp:all" else ([st] if st in mine else []):
            sock.sendto(ssdp_reply(s), src)


DESCRIPTION = f"""<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
  <specVersion><major>1</major><minor>0</minor></specVersion>
  <device>
    <deviceType>{DEVTYPE}</deviceType>
    <friendlyName>{INSTANCE}</friendlyName>
    <manufacturer>Kestrovan Lab</manufacturer>
    <modelName>LabJet 1</modelName>
    <UDN>{UUID}</UDN>
  </device>
</root>
""".encode()


class Desc(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path != "/description.xml":
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(DESCRIPTION)))
        self.end_headers()
        self.wfile.write(DESCRIPTION)

    def log_message(self, *args):
        pass


def mcast_socket(group, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", port))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, socket.inet_aton(group) + socket.inet_aton(MY_IP))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(MY_IP))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255 if port == 5353 else 2)
    return s


def main():
    srv = http.server.ThreadingHTTPServer((MY_IP, HTTP_PORT), Desc)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    m, s = mcast_socket("224.0.0.251", 5353), mcast_socket("239.255.255.250", 1900)
    threading.Thread(target=ssdp_loop, args=(s,), daemon=True).start()
    mdns_loop(m)


if __name__ == "__main__":
    main()
