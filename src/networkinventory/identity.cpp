// Device identity, merging of observations, and the embedded vendor table.

#define ZLIB_CONST
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "base/ipaddr.h"
#include "base/strings.h"
#include "networkinventory/devices.h"
#include "networkinventory/devices_internal.h"

namespace kestrovan::networkinventory {

// The gzip-compressed registry CSV (data/oui.csv.gz), generated at build time.
extern const unsigned char kVendorData[];
extern const std::size_t kVendorDataSize;

namespace {

// Hashed before every key, so identities never collide with digests that
// other parts of the program might take over the same texts. Changing it
// changes every stored identity.
constexpr std::string_view kIdentityNamespace = "kestrovan:local-device:v001:";
static_assert(kIdentityNamespace.size() == 28 && kIdentityNamespace.back() == ':');

// The length of the white space (ASCII or Unicode, UTF-8 encoded) at the
// start of `s`, or 0.
size_t spaceAtStart(std::string_view s) {
  if (s.empty()) return 0;
  switch (s[0]) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
      return 1;
  }
  if (static_cast<unsigned char>(s[0]) < 0xC2) return 0;  // no lead byte of wide space
  static constexpr std::string_view kWide[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (std::string_view w : kWide) {
    if (s.starts_with(w)) return w.size();
  }
  return 0;
}

// The same white space as spaceAtStart, read from the end of `s`.
size_t spaceAtEnd(std::string_view s) {
  for (size_t n : {size_t{1}, size_t{2}, size_t{3}}) {
    if (s.size() >= n && spaceAtStart(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

std::string_view trimSpace(std::string_view s) {
  while (size_t n = spaceAtStart(s)) s.remove_prefix(n);
  while (size_t n = spaceAtEnd(s)) s.remove_suffix(n);
  return s;
}

std::string asciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string_view withoutTrailingDot(std::string_view s) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

// ---- merging ----

void appendUnique(std::vector<std::string>& into, const std::vector<std::string>& more) {
  std::vector<std::string> all = std::move(into);
  all.insert(all.end(), more.begin(), more.end());
  into = Unique(all);
}

void rebuildFamilies(model::LocalDevice& d) {
  std::sort(d.IPAddresses.begin(), d.IPAddresses.end());
  d.IPv4Addresses.clear();
  d.IPv6Addresses.clear();
  for (const std::string& a : d.IPAddresses) {
    switch (base::ipaddr::FamilyOf(std::string_view(a).substr(0, a.find('%')))) {
      case base::ipaddr::Family::kIPv4:
        d.IPv4Addresses.push_back(a);
        break;
      case base::ipaddr::Family::kIPv6:
        d.IPv6Addresses.push_back(a);
        break;
      case base::ipaddr::Family::kNone:
        break;
    }
  }
}

// ---- CSV ----

// Bytes in pieces: all at once from memory, or as a decompressor yields them.
class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  // The next bytes; empty at the end of the data or after a read error.
  virtual std::string_view next() = 0;
  // How many bytes there will be, as far as known beforehand.
  virtual size_t sizeHint() const = 0;
  bool failed() const { return failed_; }

 protected:
  bool failed_ = false;
};

class MemorySource : public ChunkSource {
 public:
  explicit MemorySource(std::string_view data, size_t chunk = 0)
      : data_(data), chunk_(chunk == 0 ? data.size() : chunk) {}
  std::string_view next() override {
    std::string_view piece = data_.substr(0, chunk_);
    data_.remove_prefix(piece.size());
    return piece;
  }
  size_t sizeHint() const override { return data_.size(); }

 private:
  std::string_view data_;
  size_t chunk_;
};

// A gzip stream (several members in a row are read as one, as gzip does).
class GzipSource : public ChunkSource {
 public:
  GzipSource(const unsigned char* data, size_t size) : buf_(new char[kChunk]) {
    // A gzip member ends with its uncompressed size, modulo 2^32.
    if (size >= 18) {
      for (int i = 1; i <= 4; ++i) hint_ = hint_ << 8 | data[size - i];
    }
    zs_.next_in = data;
    zs_.avail_in = static_cast<uInt>(size);
    open_ = inflateInit2(&zs_, 15 + 16) == Z_OK;
    if (!open_) failed_ = true;
  }
  ~GzipSource() override {
    if (open_) inflateEnd(&zs_);
  }
  GzipSource(const GzipSource&) = delete;
  GzipSource& operator=(const GzipSource&) = delete;

  size_t sizeHint() const override { return hint_; }

  std::string_view next() override {
    while (open_ && !done_) {
      zs_.next_out = reinterpret_cast<Bytef*>(buf_.get());
      zs_.avail_out = kChunk;
      int rc = inflate(&zs_, Z_NO_FLUSH);
      size_t got = kChunk - zs_.avail_out;
      if (rc == Z_STREAM_END) {
        if (zs_.avail_in == 0 || inflateReset(&zs_) != Z_OK) done_ = true;
      } else if (rc != Z_OK) {
        // Corrupt or cut short (no input left): what came out still counts.
        done_ = true;
        failed_ = true;
      }
      if (got > 0) return {buf_.get(), got};
    }
    return {};
  }

 private:
  static constexpr uInt kChunk = 64 * 1024;
  z_stream zs_{};
  std::unique_ptr<char[]> buf_;
  bool open_ = false;
  bool done_ = false;
  size_t hint_ = 0;
};

// Reads records one by one, so the whole text never has to be in memory.
class CSVReader {
 public:
  enum class Read { kRecord, kSkipped, kEnd };

  explicit CSVReader(ChunkSource& src) : src_(src) {}

  // `fields` keeps its strings' capacity from call to call.
  Read next(std::vector<std::string>& fields) {
    for (;;) {
      if (peek() < 0) return Read::kEnd;
      size_t n = 0;
      bool ok = readRecord(fields, n);
      fields.resize(n);
      // The stream broke off inside the record: it is incomplete.
      if (atEnd_ && src_.failed()) return Read::kEnd;
      if (!ok) return Read::kSkipped;
      if (n == 1 && fields[0].empty() && !firstQuoted_) {
        if (lineEnded_) continue;  // an empty line is no record
        return Read::kEnd;         // a lone "\r" before the end
      }
      if (want_ == 0) want_ = n;
      if (n != want_) return Read::kSkipped;
      return Read::kRecord;
    }
  }

 private:
  int peek() {
    if (pos_ < buf_.size()) return static_cast<unsigned char>(buf_[pos_]);
    if (!refill()) return -1;
    return static_cast<unsigned char>(buf_[pos_]);
  }
  int get() {
    int c = peek();
    if (c >= 0) ++pos_;
    return c;
  }
  bool refill() {
    while (!atEnd_) {
      buf_ = src_.next();
      pos_ = 0;
      if (!buf_.empty()) return true;
      atEnd_ = true;
    }
    return false;
  }
  // After an error the rest of its line goes with the bad record.
  void skipLine() {
    for (int c = get(); c >= 0 && c != '\n'; c = get()) {
    }
  }
  // Which bytes end a stretch of plain field text: kUnquoted outside quotes,
  // kQuoted inside them. A table, because this loop sees every byte of the
  // registry.
  enum Stops : uint8_t { kUnquoted = 1, kQuoted = 2 };
  static constexpr std::array<uint8_t, 256> kStops = [] {
    std::array<uint8_t, 256> t{};
    t[','] = t['\n'] = kUnquoted;
    t['\r'] = t['"'] = kUnquoted | kQuoted;
    return t;
  }();
  // Appends bytes up to the next stop (or the end of the buffer).
  void takeUntil(std::string& field, Stops stops) {
    size_t start = pos_;
    const char* p = buf_.data();
    size_t n = buf_.size();
    while (pos_ < n && !(kStops[static_cast<unsigned char>(p[pos_])] & stops)) ++pos_;
    field.append(p + start, pos_ - start);
  }
  std::string& newField(std::vector<std::string>& fields, size_t& n) {
    if (n == fields.size()) fields.emplace_back();
    std::string& f = fields[n++];
    f.clear();
    return f;
  }

  // False when the record does not parse; its line is then consumed.
  bool readRecord(std::vector<std::string>& fields, size_t& n) {
    lineEnded_ = false;
    firstQuoted_ = false;
    for (;;) {
      std::string& field = newField(fields, n);
      if (peek() == '"') {
        if (n == 1) firstQuoted_ = true;
        get();
        for (;;) {
          takeUntil(field, kQuoted);
          int c = get();
          if (c < 0) return false;  // no closing quote before the end
          if (c == '\r') {
            // A CRLF inside quotes is a line break like any other.
            if (peek() != '\n') field.push_back('\r');
            continue;
          }
          if (c != '"') {
            field.push_back(static_cast<char>(c));
            continue;
          }
          int after = peek();
          if (after == '"') {
            get();
            field.push_back('"');
            continue;
          }
          if (after == ',') {
            get();
            break;
          }
          if (after < 0 || after == '\n') {
            lineEnded_ = get() == '\n';
            return true;
          }
          if (after == '\r') {
            get();
            int next = peek();
            if (next < 0) return true;
            if (next == '\n') {
              get();
              lineEnded_ = true;
              return true;
            }
          }
          skipLine();  // text after a closing quote
          return false;
        }
        continue;
      }
      for (;;) {
        takeUntil(field, kUnquoted);
        int c = get();
        if (c < 0) return true;
        if (c == ',') break;
        if (c == '\n') {
          lineEnded_ = true;
          return true;
        }
        if (c == '\r') {
          int next = peek();
          if (next < 0) return true;  // a final "\r" is dropped
          if (next == '\n') {
            get();
            lineEnded_ = true;
            return true;
          }
          field.push_back('\r');
          continue;
        }
        if (c == '"') {
          skipLine();  // a quote inside an unquoted field
          return false;
        }
        field.push_back(static_cast<char>(c));
      }
    }
  }

  ChunkSource& src_;
  std::string_view buf_;
  size_t pos_ = 0;
  bool atEnd_ = false;
  size_t want_ = 0;  // fields per record, from the first one
  bool lineEnded_ = false;
  bool firstQuoted_ = false;
};

// ---- vendors ----

uint64_t packPrefix(std::string_view six) {
  uint64_t k = 0;
  for (char c : six) k = k << 8 | static_cast<unsigned char>(c);
  return k;
}

VendorTable readVendors(ChunkSource& src);

// Fills the table once; a broken embedded stream leaves it (partly) empty
// and nothing is reported, because vendors are only a courtesy.
VendorTable loadVendors() {
  GzipSource src(kVendorData, kVendorDataSize);
  return readVendors(src);
}

const VendorTable& vendors() {
  static std::once_flag vendorsOnce;
  static VendorTable table;
  std::call_once(vendorsOnce, [] { table = loadVendors(); });
  return table;
}

}  // namespace

struct VendorTableBuilder {
  VendorTable table;

  // Room for a registry of `bytes` at its usual density (a row of about 93
  // bytes with a name of 22), so the table is not grown and copied while it
  // fills: each new page is a fault, and those dominate on a busy machine.
  void reserve(size_t bytes) {
    bytes = std::min(bytes, size_t{64} << 20);  // a hint, never a large allocation
    table.entries_.reserve(bytes / 80);
    table.names_.reserve(bytes / 4);
  }

  void add(const std::vector<std::string>& rec) {
    if (rec.size() < 3 || !base::AsciiEqualFold(rec[0], "MA-L")) return;
    std::string key = asciiUpper(trimSpace(rec[1]));
    std::string_view name = trimSpace(rec[2]);
    if (key.size() != 6 || name.empty()) return;
    table.entries_.push_back({packPrefix(key), static_cast<uint32_t>(table.names_.size()),
                              static_cast<uint32_t>(name.size())});
    table.names_.append(name);
  }

  VendorTable finish() {
    auto& e = table.entries_;
    std::stable_sort(e.begin(), e.end(),
                     [](const auto& a, const auto& b) { return a.key < b.key; });
    // Of equal keys the last row read wins.
    size_t kept = 0;
    for (size_t i = 0; i < e.size(); ++i) {
      if (i + 1 < e.size() && e[i + 1].key == e[i].key) continue;
      e[kept++] = e[i];
    }
    e.resize(kept);
    // Only a clearly oversized reservation is worth a copy.
    if (e.capacity() > e.size() + e.size() / 4) e.shrink_to_fit();
    auto& names = table.names_;
    if (names.capacity() > names.size() + names.size() / 4) names.shrink_to_fit();
    return std::move(table);
  }
};

namespace {

VendorTable readVendors(ChunkSource& src) {
  VendorTableBuilder b;
  b.reserve(src.sizeHint());
  CSVReader reader(src);
  std::vector<std::string> rec;
  for (;;) {
    CSVReader::Read r = reader.next(rec);
    if (r == CSVReader::Read::kEnd) break;
    if (r == CSVReader::Read::kRecord) b.add(rec);
  }
  return b.finish();
}

}  // namespace

std::string_view VendorTable::find(std::string_view prefix) const {
  if (prefix.size() != 6) return {};
  uint64_t key = packPrefix(prefix);
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, uint64_t k) { return e.key < k; });
  if (it == entries_.end() || it->key != key) return {};
  return std::string_view(names_).substr(it->offset, it->length);
}

VendorTable parseVendorCSV(std::string_view csv) {
  MemorySource src(csv);
  return readVendors(src);
}

std::vector<std::vector<std::string>> readCSV(std::string_view text, size_t chunk) {
  MemorySource src(text, chunk);
  CSVReader reader(src);
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> rec;
  for (;;) {
    CSVReader::Read r = reader.next(rec);
    if (r == CSVReader::Read::kEnd) break;
    if (r == CSVReader::Read::kRecord) out.push_back(rec);
  }
  return out;
}

std::string normalizeMAC(std::string_view mac) {
  std::string out;
  for (char c : trimSpace(mac)) {
    if (c == ' ') continue;
    if (c == '-') c = ':';
    out.push_back(base::AsciiLower(c));
  }
  return out;
}

std::string ObservationID(const std::string& mac, const std::vector<std::string>& addresses) {
  std::string key = normalizeMAC(mac);
  if (key.empty()) {
    std::vector<std::string> sorted = addresses;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); ++i) {
      if (i > 0) key.push_back(',');
      key += sorted[i];
    }
  }
  std::string input(kIdentityNamespace);
  input += key;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &len, EVP_sha256(), nullptr) != 1 || len < 8) {
    // Only a broken crypto library gets here; the key itself is then the
    // most stable identity left.
    return "local-" + key;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "local-";
  for (int i = 0; i < 8; ++i) {
    id.push_back(kHex[digest[i] >> 4]);
    id.push_back(kHex[digest[i] & 0xf]);
  }
  return id;
}

bool sameDevice(const model::LocalDevice& a, const model::LocalDevice& b) {
  std::string macA = normalizeMAC(a.MACAddress);
  std::string macB = normalizeMAC(b.MACAddress);
  if (!macA.empty() && !macB.empty()) return macA == macB;
  for (const std::string& x : a.IPAddresses) {
    for (const std::string& y : b.IPAddresses) {
      if (base::AsciiEqualFold(x, y)) return true;
    }
  }
  if (!a.Hostname.empty() && !b.Hostname.empty()) {
    return base::AsciiEqualFold(withoutTrailingDot(a.Hostname), withoutTrailingDot(b.Hostname));
  }
  return false;
}

std::string discoveryConfidence(const model::LocalDevice& d) {
  bool arp = false;
  for (const std::string& m : d.DiscoveryMethods) {
    std::string up = asciiUpper(m);
    if (up == "MDNS" || up == "SSDP") return "HIGH";
    if (up == "WINDOWS_ARP_NEIGHBOR") arp = true;
  }
  return arp && !d.Hostname.empty() ? "HIGH" : "MEDIUM";
}

std::vector<model::LocalDevice> Merge(std::vector<model::LocalDevice> devices) {
  std::vector<model::LocalDevice> out;
  for (model::LocalDevice& d : devices) {
    std::vector<std::string> addresses = std::move(d.IPAddresses);
    addresses.insert(addresses.end(), d.IPv4Addresses.begin(), d.IPv4Addresses.end());
    addresses.insert(addresses.end(), d.IPv6Addresses.begin(), d.IPv6Addresses.end());
    d.IPAddresses = Unique(addresses);

    auto o = std::find_if(out.begin(), out.end(),
                          [&](const model::LocalDevice& m) { return sameDevice(m, d); });
    if (o == out.end()) {
      if (d.ObservationID.empty()) d.ObservationID = ObservationID(d.MACAddress, d.IPAddresses);
      out.push_back(std::move(d));
      continue;
    }
    appendUnique(o->IPAddresses, d.IPAddresses);
    appendUnique(o->DiscoveryMethods, d.DiscoveryMethods);
    appendUnique(o->MDNSNames, d.MDNSNames);
    o->SSDP.insert(o->SSDP.end(), d.SSDP.begin(), d.SSDP.end());
    if (o->Hostname.empty()) o->Hostname = d.Hostname;
    if (d.Reachable) o->Reachable = true;
    if (o->MACAddress.empty() && !d.MACAddress.empty()) {
      // The physical address outlives any address set, so it becomes the
      // identity even of a device first keyed by its addresses.
      o->MACAddress = d.MACAddress;
      o->ObservationID = ObservationID(o->MACAddress, o->IPAddresses);
    }
    if (o->Vendor.empty()) o->Vendor = d.Vendor;
    o->Confidence = discoveryConfidence(*o);
  }
  for (model::LocalDevice& o : out) {
    o.Confidence = discoveryConfidence(o);
    rebuildFamilies(o);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.ObservationID < b.ObservationID; });
  return out;
}

std::vector<std::string> Unique(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  for (const std::string& t : texts) {
    if (t.empty() || !seen.insert(t).second) continue;
    out.push_back(t);
  }
  return out;
}

std::string vendorFromMAC(const std::string& mac) {
  std::string clean = normalizeMAC(mac);
  std::erase(clean, ':');
  if (clean.size() < 6 || isLocallyAdministered(clean)) return "";
  return std::string(vendors().find(asciiUpper(std::string_view(clean).substr(0, 6))));
}

bool isLocallyAdministered(const std::string& mac) {
  if (mac.size() < 2) return false;
  char c = base::AsciiLower(mac[1]);
  return std::string_view("2367abef").find(c) != std::string_view::npos;
}

}  // namespace kestrovan::networkinventory
