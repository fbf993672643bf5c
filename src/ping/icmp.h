// For the ping package's own files and tests: ICMP echo messages and the
// Windows echo-reply buffer, encoded and decoded without touching the
// network, so both platform halves share tested code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrovan::ping {

// The request data every echo carries.
inline constexpr char kPayload[] = "AW Kestrovan";
inline constexpr size_t kPayloadSize = 12;

// An echo request (type 8) with its checksum.
std::vector<uint8_t> echoRequest(uint16_t id, uint16_t seq);

// The Internet checksum of `n` bytes.
uint16_t checksum(const uint8_t* p, size_t n);

// What came back for one echo.
struct EchoReply {
  enum class Kind { kReply, kUnreachable, kTimeExceeded };
  Kind kind = Kind::kReply;
  uint8_t code = 0;
  uint8_t ttl = 0;  // from the IP header when there is one
};

// Reads an ICMP message (with its IP header when `has_ip_header`) and says
// whether it answers the echo `id`/`seq`: an echo reply, or an error whose
// quoted original is that echo. `check_id` is off for ICMP datagram
// sockets, where the kernel owns the identifier.
std::optional<EchoReply> matchEcho(const uint8_t* p, size_t n, bool has_ip_header, uint16_t id,
                                   uint16_t seq, bool check_id);

// The first ICMP_ECHO_REPLY of a Windows reply buffer (64-bit layout).
struct WindowsEchoReply {
  uint32_t Address = 0;  // network order, as stored
  uint32_t Status = 0;
  uint32_t RoundTripTime = 0;
  uint16_t DataSize = 0;
  uint8_t TTL = 0;
};
std::optional<WindowsEchoReply> decodeWindowsEchoReply(const uint8_t* buf, size_t n);

// The Windows IP_STATUS code that an ICMP error stands for.
uint32_t windowsStatusFor(const EchoReply& r);

}  // namespace kestrovan::ping
