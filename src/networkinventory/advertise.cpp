// Devices that describe themselves: answers to one multicast DNS service
// enumeration and one SSDP search, and the UPnP descriptions SSDP answers
// point to when they point back at the answering device itself.
//
// Everything an answer carries comes from whoever is on the local network,
// so each parser is bounded by its input, each listener by its window (a
// hard stop, however fast answers keep coming) and by how much it keeps, and
// each description by its size, its time and the address it may come from.
#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/format.h"
#include "base/ipaddr.h"
#include "base/strings.h"
#include "base/url.h"
#include "httpclient/httpclient.h"
#include "networkinventory/advertise_socket.h"
#include "networkinventory/devices.h"

namespace kestrovan::networkinventory {
namespace {

constexpr size_t kMaxDescriptionBytes = 65536;
constexpr base::Duration kDescriptionTimeout = base::Milliseconds(1200);
constexpr base::Duration kDescriptionConnectTimeout = base::Milliseconds(800);
constexpr base::Duration kDefaultWindow = base::Milliseconds(2500);
constexpr base::Duration kMaxWindow = base::Seconds(4);

// ---- DNS messages ----

constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypePTR = 12;
constexpr uint16_t kTypeAAAA = 28;
constexpr uint16_t kTypeSRV = 33;
constexpr size_t kSRVFixedBytes = 6;
// Compression pointers followed in one name; a loop of pointers ends here.
constexpr int kMaxPointers = 16;
constexpr size_t kMaxNameBytes = 255;
constexpr size_t kHeaderBytes = 12;
constexpr size_t kMinQuestionBytes = 5;  // the root name, type and class
constexpr size_t kMinRecordBytes = 11;   // the root name and the fixed fields

class DNSReader {
 public:
  explicit DNSReader(std::string_view msg) : msg_(msg) {}

  uint8_t Byte(size_t off) const { return static_cast<uint8_t>(msg_[off]); }
  uint16_t U16(size_t off) const { return static_cast<uint16_t>(Byte(off) << 8 | Byte(off + 1)); }
  size_t size() const { return msg_.size(); }

  // The name at `off` as text with its trailing "." ("." for the root);
  // `*end` is where the name's bytes in place end.
  bool Name(size_t off, size_t* end, std::string* text) const {
    text->clear();
    bool jumped = false;
    int pointers = 0;
    size_t wire = 1;  // the root label
    size_t pos = off;
    while (true) {
      if (pos >= msg_.size()) return false;
      uint8_t c = Byte(pos);
      if ((c & 0xC0) == 0xC0) {
        if (pos + 1 >= msg_.size() || ++pointers > kMaxPointers) return false;
        if (!jumped) *end = pos + 2;
        jumped = true;
        pos = static_cast<size_t>(c & 0x3F) << 8 | Byte(pos + 1);
        continue;
      }
      if ((c & 0xC0) != 0) return false;  // reserved label types
      if (c == 0) {
        if (!jumped) *end = pos + 1;
        if (text->empty()) *text = ".";
        return true;
      }
      wire += 1 + c;
      if (wire > kMaxNameBytes || pos + 1 + c > msg_.size()) return false;
      text->append(msg_.substr(pos + 1, c));
      text->push_back('.');
      pos += 1 + c;
    }
  }

 private:
  std::string_view msg_;
};

// What one message says about names, each list in order of first
// appearance. Only the answer and additional records count (the authority
// section holds a responder's probe, not what it is).
struct MDNSRecords {
  // Host names: owners of address records and targets of SRV records.
  std::vector<std::string> hosts;
  std::unordered_map<std::string, std::vector<std::string>> addresses;
  // Service instances (SRV owners) by the host they run on, the first SRV
  // of each instance deciding.
  std::unordered_map<std::string, std::string> instance_host;
  // Names known only from being pointed at: PTR targets and SRV owners.
  std::vector<std::string> pointed;
};

// The records of a message; nothing when the message does not decode.
std::optional<MDNSRecords> DecodeMDNS(std::string_view packet) {
  DNSReader r(packet);
  if (r.size() < kHeaderBytes) return std::nullopt;
  size_t questions = r.U16(4), answers = r.U16(6), authorities = r.U16(8), additionals = r.U16(10);
  // Counts cannot claim more records than the bytes could hold.
  if (questions * kMinQuestionBytes + (answers + authorities + additionals) * kMinRecordBytes >
      r.size() - kHeaderBytes) {
    return std::nullopt;
  }
  size_t off = kHeaderBytes;
  std::string name;
  for (size_t i = 0; i < questions; ++i) {
    if (!r.Name(off, &off, &name) || off + 4 > r.size()) return std::nullopt;
    off += 4;
  }
  MDNSRecords out;
  std::unordered_set<std::string> hosts, pointed;
  auto host = [&](const std::string& n) {
    if (n != "." && hosts.insert(n).second) out.hosts.push_back(n);
  };
  auto point = [&](const std::string& n) {
    if (n != "." && pointed.insert(n).second) out.pointed.push_back(n);
  };
  size_t records = answers + authorities + additionals;
  for (size_t i = 0; i < records; ++i) {
    if (!r.Name(off, &off, &name) || off + 10 > r.size()) return std::nullopt;
    uint16_t type = r.U16(off);
    size_t length = r.U16(off + 8);
    size_t data = off + 10;
    if (data + length > r.size()) return std::nullopt;
    off = data + length;
    bool authority = i >= answers && i < answers + authorities;
    const auto* bytes = reinterpret_cast<const uint8_t*>(packet.data() + data);
    switch (type) {
      case kTypeA:
        if (length != 4) return std::nullopt;
        if (authority || name == ".") break;
        host(name);
        out.addresses[name].push_back(base::ipaddr::FormatV4(bytes));
        break;
      case kTypeAAAA:
        if (length != 16) return std::nullopt;
        if (authority || name == ".") break;
        host(name);
        out.addresses[name].push_back(base::ipaddr::FormatV6(bytes));
        break;
      case kTypePTR: {
        std::string target;
        size_t end = 0;
        if (!r.Name(data, &end, &target) || end > data + length) return std::nullopt;
        if (!authority) point(target);
        break;
      }
      case kTypeSRV: {
        // Priority, weight and port, then the host the instance runs on
        // ("." when the service is not offered).
        std::string target;
        size_t end = 0;
        if (length < kSRVFixedBytes + 1 || !r.Name(data + kSRVFixedBytes, &end, &target) ||
            end > data + length) {
          return std::nullopt;
        }
        if (authority) break;
        point(name);
        if (target == "." || name == ".") break;
        host(target);
        out.instance_host.try_emplace(name, target);
        break;
      }
      default:
        break;
    }
  }
  return out;
}

std::string WithoutRootDot(std::string name) {
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

void AddUnique(std::vector<std::string>& list, std::string item) {
  if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end()) {
    list.push_back(std::move(item));
  }
}

model::LocalDevice Advertised(const char* method, base::Time at) {
  model::LocalDevice d;
  d.DiscoveryMethods = {method};
  d.FirstSeen = at;
  d.LastSeen = at;
  d.Reachable = true;
  d.Confidence = "HIGH";
  d.TrustState = "NEW";
  return d;
}

std::string TrimSpace(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string AsciiUpper(std::string s) {
  for (auto& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// ---- UPnP descriptions ----

std::string_view LocalName(const char* name) {
  std::string_view n(name);
  size_t colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

pugi::xml_node ChildByLocalName(pugi::xml_node parent, std::string_view local) {
  for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element && LocalName(n.name()) == local) return n;
  }
  return {};
}

// Whether a document type declaration's text holds an entity declaration
// ("<!ENTITY", in any case and with any space after "<!").
bool DeclaresEntities(std::string_view doctype) {
  for (size_t at = doctype.find("<!"); at != std::string_view::npos;
       at = doctype.find("<!", at + 2)) {
    std::string_view rest = doctype.substr(at + 2);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\r' ||
                             rest.front() == '\n')) {
      rest.remove_prefix(1);
    }
    if (base::AsciiLower(std::string(rest.substr(0, 6))) == "entity") return true;
  }
  return false;
}

// The element's own character data (nested elements are not part of it).
std::string Text(pugi::xml_node element) {
  std::string out;
  for (pugi::xml_node n = element.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
  }
  return out;
}

// ---- the description fetch ----

// The client words its failures "GET URL: reason"; the fetch words its own
// around the reason.
std::string ClientReason(const base::Error& err, const std::string& url) {
  std::string_view text = err.message();
  std::string prefix = "GET " + url + ": ";
  if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return std::string(text);
}

// ---- listening ----

// The context's error, also in the moment between its deadline passing and
// the context noticing.
base::Error ContextErr(const base::Context& ctx) {
  if (auto err = ctx.Err()) return err;
  auto left = ctx.Remaining();
  if (left && left->count() <= 0) return base::DeadlineExceeded();
  return base::Error();
}

// Description fetches of one SSDP listening, run beside the receiving so a
// slow device neither holds up the answers nor the other descriptions. One
// fetch per location and source.
class DescriptionFetcher {
 public:
  DescriptionFetcher(const base::Context& ctx, const DescriptionFetch& fetch)
      : ctx_(ctx), fetch_(fetch) {}
  ~DescriptionFetcher() { Close(); }

  // The fetch of this location from this source; nothing once the bound on
  // distinct fetches is reached.
  std::optional<size_t> Request(const std::string& location, const std::string& source) {
    std::lock_guard lock(mu_);
    auto key = std::make_pair(location, source);
    auto it = index_.find(key);
    if (it != index_.end()) return it->second;
    if (jobs_.size() >= kMaxDescriptionFetches) return std::nullopt;
    size_t i = jobs_.size();
    jobs_.push_back({location, source, std::nullopt});
    index_.emplace(std::move(key), i);
    queue_.push_back(i);
    if (queue_.size() > idle_ && workers_.size() < kDescriptionWorkers) {
      workers_.emplace_back([this] { Work(); });
    }
    cv_.notify_one();
    return i;
  }

  // Waits for the fetches (each bounded by its own time limit and by the
  // context) and hands out their results.
  std::vector<std::optional<base::Result<model::SSDPMetadata>>> Finish() {
    Close();
    std::vector<std::optional<base::Result<model::SSDPMetadata>>> out;
    for (auto& j : jobs_) out.push_back(std::move(j.result));
    return out;
  }

 private:
  struct Job {
    std::string location, source;
    std::optional<base::Result<model::SSDPMetadata>> result;
  };

  void Close() {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    cv_.notify_all();
    for (auto& t : workers_) {
      if (t.joinable()) t.join();
    }
  }

  void Work() {
    std::unique_lock lock(mu_);
    while (true) {
      ++idle_;
      cv_.wait(lock, [&] { return !queue_.empty() || closing_; });
      --idle_;
      if (queue_.empty()) return;
      size_t i = queue_.front();
      queue_.pop_front();
      std::string location = jobs_[i].location, source = jobs_[i].source;
      lock.unlock();
      auto result = fetch_(ctx_, location, source);
      lock.lock();
      jobs_[i].result = std::move(result);
    }
  }

  base::Context ctx_;
  const DescriptionFetch& fetch_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  std::map<std::pair<std::string, std::string>, size_t> index_;
  std::deque<size_t> queue_;
  size_t idle_ = 0;
  bool closing_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace

// ---- parsers ----

std::vector<model::LocalDevice> ParseMDNS(std::string_view packet, const std::string& source,
                                          base::Time at) {
  std::vector<model::LocalDevice> out;
  auto records = DecodeMDNS(packet);
  if (!records) return out;
  std::unordered_map<std::string, size_t> by_host;
  for (const std::string& host : records->hosts) {
    model::LocalDevice d = Advertised("MDNS", at);
    auto it = records->addresses.find(host);
    // A host named only as an SRV target is the sender's own.
    if (it == records->addresses.end()) {
      AddUnique(d.IPAddresses, source);
    } else {
      for (const auto& a : it->second) AddUnique(d.IPAddresses, a);
    }
    d.Hostname = WithoutRootDot(host);
    d.MDNSNames = {d.Hostname};
    by_host.emplace(host, out.size());
    out.push_back(std::move(d));
  }
  // A service or instance name is never a host name: it joins the host its
  // instance runs on, or else a device of the sender's without a host name,
  // which a later merge joins to the host answering from that address.
  std::optional<model::LocalDevice> unplaced;
  for (const std::string& name : records->pointed) {
    auto host = records->instance_host.find(name);
    auto owner = by_host.find(host == records->instance_host.end() ? name : host->second);
    if (owner != by_host.end()) {
      AddUnique(out[owner->second].MDNSNames, WithoutRootDot(name));
      continue;
    }
    if (source.empty()) continue;  // nothing places it
    if (!unplaced) {
      unplaced = Advertised("MDNS", at);
      unplaced->IPAddresses = {source};
    }
    AddUnique(unplaced->MDNSNames, WithoutRootDot(name));
  }
  if (unplaced) out.push_back(std::move(*unplaced));
  return out;
}

base::Result<model::LocalDevice> ParseSSDP(std::string_view text, const std::string& source,
                                           base::Time at) {
  std::vector<std::string_view> lines;
  std::string joined;
  joined.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    joined.push_back(text[i]);
  }
  std::string_view rest = joined;
  while (true) {
    size_t nl = rest.find('\n');
    lines.push_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  if (AsciiUpper(std::string(lines[0])).find("200 OK") == std::string::npos) {
    return base::Error("not an SSDP response");
  }
  std::map<std::string, std::string> headers;
  for (size_t i = 1; i < lines.size(); ++i) {
    size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    headers[AsciiUpper(TrimSpace(lines[i].substr(0, colon)))] =
        TrimSpace(lines[i].substr(colon + 1));
  }
  if (source.empty()) return base::Error("missing SSDP source");
  auto header = [&](const char* name) {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  };
  model::SSDPMetadata m;
  m.ST = header("ST");
  m.USN = header("USN");
  m.Location = header("LOCATION");
  m.Server = header("SERVER");
  m.DeviceType = m.ST;
  model::LocalDevice d = Advertised("SSDP", at);
  d.IPAddresses = {source};
  d.SSDP = {std::move(m)};
  return d;
}

bool isPrivateOrLinkLocal(const std::string& address) {
  auto parsed = base::ipaddr::Parse(address);
  if (!parsed) return false;
  base::ipaddr::Address ip = parsed->Unmap();
  const auto& b = ip.b;
  if (ip.v4) {
    return b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) ||
           (b[0] == 169 && b[1] == 254);
  }
  return (b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);
}

bool IsSafeLocalDescription(const std::string& url, const std::string& source) {
  auto u = base::ParseRequestURL(url);
  if (!u.ok()) return false;
  if (base::AsciiLower(u->Scheme) != "http") return false;
  // Any "@" in the authority is user information, even an empty one.
  std::string_view authority = std::string_view(url).substr(url.find("//") + 2);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (!u->UserInfo.empty() || authority.find('@') != std::string_view::npos) return false;
  std::string host = u->Hostname();
  if (host.empty()) return false;
  auto host_ip = base::ipaddr::Parse(host);
  if (!host_ip || source.empty()) return false;
  auto source_ip = base::ipaddr::Parse(source);
  if (!source_ip || !(source_ip->Unmap() == host_ip->Unmap())) return false;
  return isPrivateOrLinkLocal(host);
}

base::Result<model::SSDPMetadata> ParseUPnPDescription(std::string_view xml) {
  pugi::xml_document doc;
  // Built-in and character references only: pugixml never expands declared
  // entities, and a document type declaration is kept as a node so its
  // internal subset can be looked at below.
  unsigned options = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol |
                     pugi::parse_wconv_attribute | pugi::parse_doctype;
  pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size(), options);
  if (!parsed) {
    return base::Errorf("UPnP description: %s at offset %d", parsed.description(),
                        static_cast<int64_t>(parsed.offset));
  }
  // Devices do send a bare declaration ("<!DOCTYPE root>", or one naming a
  // DTD, which is never fetched); one declaring entities is refused whole,
  // so no reference can ever stand for anything the device declared.
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_doctype && DeclaresEntities(n.value())) {
      return base::Error(
          "UPnP description: document type declarations with entities are not "
          "accepted");
    }
  }
  pugi::xml_node root = doc.document_element();
  if (!root) return base::Error("UPnP description: no root element");
  model::SSDPMetadata m;
  pugi::xml_node device = ChildByLocalName(root, "device");
  if (device) {
    m.DeviceType = Text(ChildByLocalName(device, "deviceType"));
    m.FriendlyName = Text(ChildByLocalName(device, "friendlyName"));
    m.Manufacturer = Text(ChildByLocalName(device, "manufacturer"));
    m.ModelName = Text(ChildByLocalName(device, "modelName"));
  }
  return m;
}

// ---- the description fetch ----

base::Result<model::SSDPMetadata> fetchDescription(const base::Context& ctx,
                                                   const std::string& location,
                                                   const std::string& source) {
  if (auto err = ctx.Err()) return base::Errorf("get %q: %w", location, err);
  // A source that is no address leaves nowhere a connection may go.
  auto allowed = base::ipaddr::Parse(source);
  if (!allowed) return base::Error("description connection left source address");
  httpclient::Options o;
  o.Timeout = kDescriptionTimeout;
  o.ConnectTimeout = kDescriptionConnectTimeout;
  o.SharedPool = false;
  o.NoProxy = true;
  o.OnlyAddress = *allowed;
  o.MaxBodyBytes = static_cast<int64_t>(kMaxDescriptionBytes);
  httpclient::Client client(std::move(o));
  std::string body;
  httpclient::Request req;
  req.URL = location;
  // Only the status matters unless it is 200: the body is not read then.
  req.OnHeaders = [](const httpclient::Response& r) { return r.StatusCode == 200; };
  req.OnBody = [&body](std::string_view chunk) {
    body.append(chunk);
    return true;
  };
  httpclient::Response resp;
  base::Error err = client.Do(ctx, req, &resp);
  if (err.Is(httpclient::ErrAddressNotAllowed())) {
    return base::Error("description connection left source address");
  }
  if (err) {
    if (base::Error ended = ContextErr(ctx)) return base::Errorf("get %q: %w", location, ended);
    if (err.Is(httpclient::ErrBodyTooLarge())) {
      return base::Errorf("description larger than %d bytes", kMaxDescriptionBytes);
    }
    std::string reason = ClientReason(err, location);
    if (err.kind() == base::ErrorKind::kTimedOut && reason.starts_with("timeout:")) {
      reason =
          resp.Timing.Connect.count() > 0
              ? "timeout: no description within " + base::DurationString(kDescriptionTimeout)
              : "timeout: no connection within " + base::DurationString(kDescriptionConnectTimeout);
    }
    return base::Errorf("get %q: %s", location, reason);
  }
  if (resp.StatusCode != 200) {
    return base::Errorf("description HTTP %d", static_cast<int64_t>(resp.StatusCode));
  }
  auto m = ParseUPnPDescription(body);
  if (!m.ok()) return m.error();
  m->Location = location;
  return m;
}

base::Result<model::SSDPMetadata> FetchSSDPDescription(const base::Context& ctx,
                                                       const std::string& location,
                                                       const std::string& source) {
  if (!IsSafeLocalDescription(location, source)) {
    return base::Error("SSDP description URL is not the responding local address");
  }
  return fetchDescription(ctx, location, source);
}

// ---- listening ----

std::string mdnsQuery() {
  // Header all zero; one question: _services._dns-sd._udp.local. PTR IN.
  std::array<uint8_t, 512> buf{};
  size_t n = kHeaderBytes;
  buf[5] = 1;  // one question
  for (std::string_view label : {"_services", "_dns-sd", "_udp", "local"}) {
    buf[n++] = static_cast<uint8_t>(label.size());
    std::memcpy(buf.data() + n, label.data(), label.size());
    n += label.size();
  }
  buf[n++] = 0;
  buf[n++] = 0;
  buf[n++] = kTypePTR;
  buf[n++] = 0;
  buf[n++] = 1;  // IN, without the unicast-response bit
  return std::string(reinterpret_cast<const char*>(buf.data()), n);
}

void receiveUntilDone(const base::Context& ctx, DatagramSocket& socket, size_t capacity,
                      const std::function<bool(Datagram)>& handle) {
  size_t received = 0;
  while (received < kMaxDatagramsPerListener && !ctx.Done()) {
    base::Duration wait = kReceiveTimeout;
    if (auto left = ctx.Remaining()) {
      if (left->count() <= 0) return;
      wait = std::min(wait, *left);
    }
    auto got = socket.Receive(capacity, wait);
    if (got.ok() && !got.value()) continue;  // nothing within the wait
    // Failed receives count too: a socket that fails at once every time
    // must not spin until the deadline.
    ++received;
    if (!got.ok()) continue;
    if (!handle(std::move(*got.value()))) return;
  }
}

std::pair<std::vector<model::LocalDevice>, base::Error> listenMDNS(const base::Context& ctx,
                                                                   DatagramSocket& socket) {
  if (auto err = socket.SendTo(mdnsQuery(), "224.0.0.251", 5353)) return {{}, err};
  std::vector<model::LocalDevice> devices;
  receiveUntilDone(ctx, socket, kMDNSReceiveBuffer, [&](Datagram d) {
    for (auto& dev : ParseMDNS(d.bytes, d.source, base::Time::Now())) {
      if (devices.size() >= kMaxDevicesPerListener) break;
      devices.push_back(std::move(dev));
    }
    return devices.size() < kMaxDevicesPerListener;
  });
  return {std::move(devices), ContextErr(ctx)};
}

std::pair<std::vector<model::LocalDevice>, base::Error> listenSSDP(const base::Context& ctx,
                                                                   DatagramSocket& socket,
                                                                   const DescriptionFetch& fetch) {
  if (auto err = socket.SendTo(kSSDPSearch, "239.255.255.250", 1900)) return {{}, err};
  std::vector<model::LocalDevice> devices;
  std::vector<std::optional<size_t>> fetches;  // per device
  DescriptionFetcher fetcher(ctx, fetch);
  receiveUntilDone(ctx, socket, kSSDPReceiveBuffer, [&](Datagram d) {
    auto dev = ParseSSDP(d.bytes, d.source, base::Time::Now());
    if (!dev.ok()) return true;
    const std::string& location = dev->SSDP.front().Location;
    std::optional<size_t> slot;
    if (IsSafeLocalDescription(location, d.source)) slot = fetcher.Request(location, d.source);
    devices.push_back(std::move(dev).value());
    fetches.push_back(slot);
    return devices.size() < kMaxDevicesPerListener;
  });
  auto results = fetcher.Finish();
  for (size_t i = 0; i < devices.size(); ++i) {
    if (!fetches[i]) continue;
    auto& result = results[*fetches[i]];
    if (!result || !result->ok()) continue;
    model::LocalDevice& dev = devices[i];
    model::SSDPMetadata m = result->value();
    const model::SSDPMetadata& header = dev.SSDP.front();
    m.ST = header.ST;
    m.USN = header.USN;
    m.Server = header.Server;
    dev.Hostname = m.FriendlyName;
    if (dev.Vendor.empty()) dev.Vendor = m.Manufacturer;
    dev.SSDP.front() = std::move(m);
  }
  return {std::move(devices), ContextErr(ctx)};
}

std::pair<std::vector<model::LocalDevice>, base::Error> discoverMDNS(const base::Context& ctx) {
  auto socket = openDatagramSocket();
  if (!socket.ok()) return {{}, socket.error()};
  return listenMDNS(ctx, *socket.value());
}

std::pair<std::vector<model::LocalDevice>, base::Error> discoverSSDP(const base::Context& ctx) {
  auto socket = openDatagramSocket();
  if (!socket.ok()) return {{}, socket.error()};
  return listenSSDP(ctx, *socket.value(), FetchSSDPDescription);
}

base::Duration advertisementWindow(base::Duration requested) {
  if (requested.count() <= 0 || requested > kMaxWindow) return kDefaultWindow;
  return requested;
}

std::pair<std::vector<model::LocalDevice>, base::Error> DiscoverAdvertisements(
    const base::Context& ctx, base::Duration window, const ProgressFunc& progress) {
  auto [wctx, cancel] = base::WithTimeout(ctx, advertisementWindow(window));
  const base::Context& listen_ctx = wctx;
  if (progress) progress("Checking local advertisements...");
  // Both listeners hear their answers through the whole window.
  std::vector<model::LocalDevice> mdns;
  std::thread mdns_listener([&mdns, &listen_ctx] { mdns = discoverMDNS(listen_ctx).first; });
  std::vector<model::LocalDevice> ssdp = discoverSSDP(listen_ctx).first;
  mdns_listener.join();
  std::vector<model::LocalDevice> all = std::move(mdns);
  all.insert(all.end(), std::make_move_iterator(ssdp.begin()), std::make_move_iterator(ssdp.end()));
  base::Error err = ContextErr(wctx);
  cancel();
  return {Merge(std::move(all)), err};
}

}  // namespace kestrovan::networkinventory
