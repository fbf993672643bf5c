// Which addresses lie beyond the router: the line between evidence about
// the home network and evidence about the Internet.
#include "base/ipaddr.h"
#include "diagnosis/diagnosis.h"

namespace kestrovan::diagnosis {
namespace {

bool PrivateV4(const uint8_t b[4]) {
  return b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168);
}

}  // namespace

bool BeyondRouter(const model::NetworkInfo& network, const std::string& address) {
  auto parsed = base::ipaddr::Parse(address);
  if (!parsed) return false;
  auto a = parsed->Unmap();
  if (address == network.Gateway || address == network.LocalIPv4) return false;
  for (const auto& g : network.PossibleGateways) {
    if (address == g) return false;
  }
  if (a.v4) {
    const uint8_t* b = a.b.data();
    if (b[0] == 127 || b[0] == 0 || (b[0] == 169 && b[1] == 254)) return false;
    // A resolver on the home network (a filter box beside the router)
    // answers while the line is down. The prefix length is not recorded,
    // so a private address sharing this computer's /24 counts as local.
    uint8_t local[4];
    if (PrivateV4(b) && base::ipaddr::ParseV4(network.LocalIPv4, local) && local[0] == b[0] &&
        local[1] == b[1] && local[2] == b[2]) {
      return false;
    }
    return true;
  }
  const auto& b = a.b;
  bool loopback = true;
  for (int i = 0; i < 15; ++i) loopback = loopback && b[i] == 0;
  if (loopback && (b[15] == 1 || b[15] == 0)) return false;
  // Link-local (fe80::/10) and unique-local (fc00::/7) never leave the site.
  if ((b[0] == 0xfe && (b[1] & 0xc0) == 0x80) || (b[0] & 0xfe) == 0xfc) return false;
  return true;
}

}  // namespace kestrovan::diagnosis
