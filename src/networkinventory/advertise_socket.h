// Inside the advertisement discovery: the small socket layer each platform
// provides (advertise_linux.cpp, advertise_windows.cpp) and the listeners
// built on it, which take the socket and the description fetch as
// parameters so they can be driven without a network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "model/records.h"

namespace kestrovan::networkinventory {

// Bounds of one listener, whatever arrives: a flood of answers cannot make
// a discovery hold more than this.
inline constexpr size_t kMaxDatagramsPerListener = 1024;
inline constexpr size_t kMaxDevicesPerListener = 256;
// Distinct description locations fetched in one SSDP listening, and how
// many fetches run at once.
inline constexpr size_t kMaxDescriptionFetches = 64;
inline constexpr size_t kDescriptionWorkers = 4;

inline constexpr size_t kMDNSReceiveBuffer = 9000;
inline constexpr size_t kSSDPReceiveBuffer = 16384;
inline constexpr base::Duration kReceiveTimeout = base::Milliseconds(250);

struct Datagram {
  std::string bytes;
  std::string source;  // the sender's address as text
};

// One IPv4 UDP socket bound to the unspecified address and an ephemeral
// port; closed when destroyed.
class DatagramSocket {
 public:
  virtual ~DatagramSocket() = default;
  // Sends `payload` to the IPv4 address `group` and `port`.
  virtual base::Error SendTo(std::string_view payload, const std::string& group, uint16_t port) = 0;
  // Waits at most `timeout` for one datagram. Nothing when none came in
  // time; an error when receiving failed (a datagram longer than `capacity`
  // is such a failure: it is never decoded whole).
  virtual base::Result<std::optional<Datagram>> Receive(size_t capacity,
                                                        base::Duration timeout) = 0;
};

// ---- per platform ----
base::Result<std::unique_ptr<DatagramSocket>> openDatagramSocket();

// ---- shared (advertise.cpp) ----

// Listens for `ctx` on a socket of this platform: mDNS and SSDP.
std::pair<std::vector<model::LocalDevice>, base::Error> discoverMDNS(const base::Context& ctx);
std::pair<std::vector<model::LocalDevice>, base::Error> discoverSSDP(const base::Context& ctx);
// Whether `address` is a private (IPv4 RFC 1918, IPv6 unique local) or
// link-local address; IPv4-mapped addresses count as IPv4.
bool isPrivateOrLinkLocal(const std::string& address);

// Receives until `ctx` ends, whose deadline is a hard stop however fast
// datagrams keep coming, or until `handle` returns false, or until
// kMaxDatagramsPerListener receives did not time out. Each wait is at most
// kReceiveTimeout and never past the deadline.
void receiveUntilDone(const base::Context& ctx, DatagramSocket& socket, size_t capacity,
                      const std::function<bool(Datagram)>& handle);

using DescriptionFetch = std::function<base::Result<model::SSDPMetadata>(
    const base::Context& ctx, const std::string& location, const std::string& source)>;

// The listeners on an open socket: send the query, gather the answers.
std::pair<std::vector<model::LocalDevice>, base::Error> listenMDNS(const base::Context& ctx,
                                                                   DatagramSocket& socket);
std::pair<std::vector<model::LocalDevice>, base::Error> listenSSDP(const base::Context& ctx,
                                                                   DatagramSocket& socket,
                                                                   const DescriptionFetch& fetch);

// The fetch behind FetchSSDPDescription without its URL guard: the
// connection check (the address connected to must be `source`) and every
// bound still hold.
base::Result<model::SSDPMetadata> fetchDescription(const base::Context& ctx,
                                                   const std::string& location,
                                                   const std::string& source);

// The window a discovery listens for: `requested`, or 2.5 s when that is
// zero or less or longer than 4 s.
base::Duration advertisementWindow(base::Duration requested);

// The wire forms of the two queries.
std::string mdnsQuery();
inline constexpr std::string_view kSSDPSearch =
    "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: "
    "1\r\nST: ssdp:all\r\n\r\n";
static_assert(kSSDPSearch.size() == 94);

}  // namespace kestrovan::networkinventory
