/*
 * Builds echo requests and recognises their answers, working purely on byte buffers. A request
 * carries an identifier and sequence number, and matchEcho looks for the same pair, either in an
 * echo reply or in the original packet quoted inside an ICMP error. Errors can then be mapped to
 * Windows status codes, the same numbering that a decoded Windows reply buffer carries in its
 * Status.
 */
#include "ping/icmp.h"

namespace kestrovan::ping {

uint16_t checksum(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  // Bytes pair up as big-endian 16-bit words; an odd last byte is the high half of a word padded
  // with zero.
  for (size_t i = 0; i + 1 < n; i += 2) sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
  if (n % 2) sum += static_cast<uint32_t>(p[n - 1] << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  // Carries were folded back in until none was left: 0xffff + 0x0001 = 0x10000 folds to 0x0001,
  // whose complement is 0xfffe.
  return static_cast<uint16_t>(~sum);
}

std::vector<uint8_t> echoRequest(uint16_t id, uint16_t seq) {
  std::vector<uint8_t> m(8 + kPayloadSize, 0);
  m[0] = 8;  // echo request, code 0
  m[4] = static_cast<uint8_t>(id >> 8);
  m[5] = static_cast<uint8_t>(id & 0xff);
  m[6] = static_cast<uint8_t>(seq >> 8);
  m[7] = static_cast<uint8_t>(seq & 0xff);
  for (size_t i = 0; i < kPayloadSize; ++i) m[8 + i] = static_cast<uint8_t>(kPayload[i]);
  // Computed while bytes 2 and 3 are still zero, as the checksum covers its own field; fill in
  // everything else first.
  uint16_t c = checksum(m.data(), m.size());
  m[2] = static_cast<uint8_t>(c >> 8);
  m[3] = static_cast<uint8_t>(c & 0xff);
  return m;
}

namespace {

// The IP header length, or 0 when `p` does not start with a plausible IPv4 header.
size_t IPHeaderLength(const uint8_t* p, size_t n) {
  // The length nibble counts 32-bit words: a first byte of 0x45 means version 4 and 5 * 4 = 20
  // bytes.
  if (n < 20 || (p[0] >> 4) != 4) return 0;
  size_t ihl = static_cast<size_t>(p[0] & 0x0f) * 4;
  return ihl >= 20 && ihl <= n ? ihl : 0;
}

// Works for replies and quoted requests alike, since both keep the identifier at bytes 4-5 and the
// sequence at 6-7.
bool IsOurEcho(const uint8_t* icmp, size_t n, uint16_t id, uint16_t seq, bool check_id) {
  if (n < 8) return false;
  uint16_t got_id = static_cast<uint16_t>(icmp[4] << 8 | icmp[5]);
  uint16_t got_seq = static_cast<uint16_t>(icmp[6] << 8 | icmp[7]);
  return got_seq == seq && (!check_id || got_id == id);
}

}  // namespace

std::optional<EchoReply> matchEcho(const uint8_t* p, size_t n, bool has_ip_header, uint16_t id,
                                   uint16_t seq, bool check_id) {
  EchoReply r;
  if (has_ip_header) {
    size_t ihl = IPHeaderLength(p, n);
    if (ihl == 0) return std::nullopt;
    // Read before `p` moves past the IP header; without a header ttl stays 0.
    r.ttl = p[8];
    p += ihl;
    n -= ihl;
  }
  if (n < 8) return std::nullopt;
  uint8_t type = p[0];
  r.code = p[1];
  if (type == 0) {
    if (p[1] != 0 || !IsOurEcho(p, n, id, seq, check_id)) return std::nullopt;
    r.kind = EchoReply::Kind::kReply;
    return r;
  }
  // Only destination unreachable (3) and time exceeded (11) count as errors here; other types are
  // no match.
  if (type != 3 && type != 11) return std::nullopt;
  r.kind = type == 3 ? EchoReply::Kind::kUnreachable : EchoReply::Kind::kTimeExceeded;
  // The error quotes the IP header and first 8 bytes of the original echo.
  const uint8_t* orig = p + 8;
  size_t on = n - 8;
  size_t ihl = IPHeaderLength(orig, on);
  // Byte 9 of the quoted IP header is the protocol, and 1 is ICMP.
  if (ihl == 0 || orig[9] != 1) return std::nullopt;
  orig += ihl;
  on -= ihl;
  // The quote must be an echo request (type 8), as it is our own outgoing packet coming back.
  if (on < 8 || orig[0] != 8 || !IsOurEcho(orig, on, id, seq, check_id)) return std::nullopt;
  return r;
}

std::optional<WindowsEchoReply> decodeWindowsEchoReply(const uint8_t* buf, size_t n) {
  // Address 4, Status 4, RoundTripTime 4, DataSize 2, Reserved 2, Data
  // pointer 8, then IP_OPTION_INFORMATION whose first byte is the TTL.
  if (n < 25) return std::nullopt;
  auto u32 = [&](size_t o) {
    return static_cast<uint32_t>(buf[o]) | static_cast<uint32_t>(buf[o + 1]) << 8 |
           static_cast<uint32_t>(buf[o + 2]) << 16 | static_cast<uint32_t>(buf[o + 3]) << 24;
  };
  WindowsEchoReply r;
  r.Address = u32(0);
  r.Status = u32(4);
  r.RoundTripTime = u32(8);
  r.DataSize = static_cast<uint16_t>(buf[12] | buf[13] << 8);
  r.TTL = buf[24];
  return r;
}

uint32_t windowsStatusFor(const EchoReply& r) {
  // IP_DEST_NET_UNREACHABLE 11002, IP_DEST_HOST_UNREACHABLE 11003,
  // IP_DEST_PROT_UNREACHABLE 11004, IP_DEST_PORT_UNREACHABLE 11005,
  // IP_TTL_EXPIRED_TRANSIT 11013, IP_TTL_EXPIRED_REASSEM 11014.
  switch (r.kind) {
    case EchoReply::Kind::kReply:
      return 0;
    case EchoReply::Kind::kTimeExceeded:
      return r.code == 1 ? 11014 : 11013;
    case EchoReply::Kind::kUnreachable:
      switch (r.code) {
        case 0:
          return 11002;
        case 2:
          return 11004;
        case 3:
          return 11005;
        // Covers code 1, host unreachable, and every code without a case of its own.
        default:
          return 11003;
      }
  }
  return 11003;
}

}  // namespace kestrovan::ping
