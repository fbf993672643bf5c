// One discovery of the devices this computer can see: the neighbour
// tables, the computer itself, the advertisement answers and reverse names,
// merged into one list with the computer and the gateway marked.
//
// The sources are gathered in a fixed order because Merge lets the first
// record of a device decide its identity and trust state.
#include <algorithm>
#include <atomic>
#include <optional>
#include <system_error>
#include <thread>

#include "dnsmeasure/resolver.h"
#include "networkinventory/devices.h"
#include "networkinventory/neighbors_platform.h"

namespace kestrovan::networkinventory {
namespace {

// Every reverse lookup is bounded by its own 250 ms, so looking them up one
// after another costs a quarter second per unnamed device; they run side by
// side instead, a bounded number at a time. Each record gets the name of its
// own first address, so the outcome is the same as in sequence.
void FillHostnames(const discoverySources& src, const base::Context& ctx, Devices& devices) {
  std::vector<size_t> unnamed;
  for (size_t i = 0; i < devices.size(); ++i) {
    if (devices[i].Hostname.empty() && !devices[i].IPAddresses.empty()) unnamed.push_back(i);
  }
  if (unnamed.empty()) return;
  std::vector<std::string> names(unnamed.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t k; (k = next.fetch_add(1)) < unnamed.size();) {
      names[k] = src.reverseName(ctx, devices[unnamed[k]].IPAddresses.front());
    }
  };
  size_t helpers = std::min<size_t>(unnamed.size(), kMaxConcurrentLookups) - 1;
  std::vector<std::thread> threads;
  for (size_t i = 0; i < helpers; ++i) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer helpers; the calling thread still does the rest
    }
  }
  work();
  for (auto& t : threads) t.join();
  for (size_t k = 0; k < unnamed.size(); ++k) devices[unnamed[k]].Hostname = std::move(names[k]);
}

model::LocalDevice ThisDevice(const discoverySources& src, const std::string& address) {
  model::LocalDevice d;
  d.ObservationID = kThisDeviceID;
  d.IPAddresses.push_back(address);
  d.Hostname = src.hostname();
  d.DiscoveryMethods.emplace_back(kLocalInterfaceTag);
  d.FirstSeen = src.now();
  d.LastSeen = d.FirstSeen;
  d.Reachable = true;
  d.Confidence = "HIGH";
  d.TrustState = "THIS_DEVICE";
  return d;
}

class platformProvider : public DeviceProvider {
 public:
  explicit platformProvider(discoverySources src) : src_(std::move(src)) {}
  std::pair<std::vector<model::LocalDevice>, base::Error> Discover(
      const base::Context& ctx, const model::NetworkInfo& network) override {
    return discoverWith(src_, ctx, network);
  }

 private:
  discoverySources src_;
};

void Append(Devices& to, Devices from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

std::string resolveHostname(const base::Context& ctx, const std::string& address) {
  auto [lookup_ctx, cancel] = base::WithTimeout(ctx, base::Milliseconds(250));
  auto names = dnsmeasure::LookupAddr(lookup_ctx, address);
  cancel();
  if (!names.ok() || names.value().empty()) return "";
  std::string name = names.value().front();
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

void ApplyRoles(std::vector<model::LocalDevice>& devices, const model::NetworkInfo& network) {
  for (auto& d : devices) {
    for (const auto& address : d.IPAddresses) {
      if (address == network.LocalIPv4) {
        d.TrustState = "THIS_DEVICE";
        d.Confidence = "HIGH";
      }
      if (address == network.Gateway) {
        d.TrustState = "GATEWAY";
        d.Confidence = "HIGH";
      }
    }
    if (d.TrustState.empty()) d.TrustState = "NEW";
    if (d.Confidence.empty()) d.Confidence = "MEDIUM";
  }
}

std::pair<Devices, base::Error> discoverWith(const discoverySources& src, const base::Context& ctx,
                                             const model::NetworkInfo& network) {
  auto ipv4 = src.readIPv4(ctx);
  if (!ipv4.ok()) return {{}, ipv4.error()};
  Devices work = std::move(ipv4).value();
  // Without the IPv6 table the other sources still describe the network.
  if (auto ipv6 = src.readIPv6(ctx); ipv6.ok()) Append(work, std::move(ipv6).value());
  if (!network.LocalIPv4.empty()) work.push_back(ThisDevice(src, network.LocalIPv4));
  // The names of the table rows are looked up while the advertisements are
  // listened for, so silent resolvers cost no time beyond the window. Each
  // record still gets the name of its own first address, as in sequence.
  std::optional<std::thread> names;
  try {
    names.emplace([&] { FillHostnames(src, ctx, work); });
  } catch (const std::system_error&) {
    // No thread to spare: the names are looked up after the window instead.
  }
  // Whatever answered within the window counts; the window's end is no fault.
  Devices advertised = src.advertise(ctx, src.window, nullptr).first;
  if (names) {
    names->join();
  } else {
    FillHostnames(src, ctx, work);
  }
  FillHostnames(src, ctx, advertised);
  Append(work, std::move(advertised));
  Devices merged = Merge(std::move(work));
  ApplyRoles(merged, network);
  return {std::move(merged), base::Error()};
}

discoverySources platformSources(base::Duration window) {
  discoverySources s;
  s.readIPv4 = readIPv4Neighbors;
  s.readIPv6 = readIPv6Neighbors;
  s.advertise = DiscoverAdvertisements;
  s.reverseName = resolveHostname;
  s.hostname = localHostname;
  s.now = base::Time::Now;
  s.window = window;
  return s;
}

std::shared_ptr<DeviceProvider> newDeviceProvider(discoverySources sources) {
  return std::make_shared<platformProvider>(std::move(sources));
}

std::shared_ptr<DeviceProvider> NewPlatformDeviceProvider(base::Duration window) {
  return newDeviceProvider(platformSources(window));
}

}  // namespace kestrovan::networkinventory
