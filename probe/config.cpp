/*
 * Turns configuration text into a checked Config or an error naming the key at fault. LoadConfig
 * reads the file and passes its text to ParseConfig, which decodes it, walks the same text again
 * for unknown keys and then checks the values, stopping at the first bad one. SplitListen serves
 * as the check of the listen address and also hands out its two parts.
 */
#include "config.h"

#include <charconv>

#include "base/files.h"
#include "base/format.h"

namespace kestrovan::probe {
namespace {

using base::JsonReader;

// Walks the document beside the lenient decoder and reports the first key
// that the configuration does not know, with its full path.
template <class T>
bool CheckValue(JsonReader& r, const std::string& path, std::string* err);

// std::get needs a constant index but idx is known only at run time, so the fold compares idx with
// each field number in turn. The "true" after the comma ends the fold at the match even if the
// check failed; ok carries the actual result.
template <base::json::Record T, size_t... I>
bool CheckFieldAt(JsonReader& r, int idx, const std::string& path, std::string* err,
                  std::index_sequence<I...>) {
  static constexpr auto fields = T::Fields();
  bool ok = true;
  (void)((static_cast<int>(I) == idx
              ? (ok = CheckValue<std::remove_cvref_t<
                     decltype(std::declval<T&>().*(std::get<I>(fields).member))>>(r, path, err),
                 true)
              : false) ||
         ...);
  return ok;
}

// Joins the keys in the order of Fields(); TLSConfig gives "cert, key".
template <base::json::Record T>
std::string KnownKeys() {
  std::string keys;
  std::apply(
      [&](const auto&... f) { ((keys += (keys.empty() ? "" : ", ") + std::string(f.key)), ...); },
      T::Fields());
  return keys;
}

template <class T>
bool CheckValue(JsonReader& r, const std::string& path, std::string* err) {
  if constexpr (base::json::Record<T>) {
    // A value that is not an object has no keys to check here, so it is passed over.
    if (r.Peek() != JsonReader::Type::kObject) return r.Skip();
    if (!r.BeginObject()) return false;
    constexpr size_t n = std::tuple_size_v<decltype(T::Fields())>;
    std::string_view key;
    while (r.NextKey(&key)) {
      int idx = base::json::FindField<T>(key);
      // The path grows with each level: "limits" and then "maxConnections" give
      // "limits.maxConnections".
      std::string sub = path.empty() ? std::string(key) : path + "." + std::string(key);
      if (idx < 0) {
        *err = base::Format("%s: unknown key (expected one of: %s)", sub, KnownKeys<T>());
        return false;
      }
      if (!CheckFieldAt<T>(r, idx, sub, err, std::make_index_sequence<n>{})) return false;
    }
    return !r.failed();
  } else {
    // Anything but a Record is skipped whole, lists included; the walk goes deeper only through
    // Record fields.
    return r.Skip();
  }
}

// Only exact sizes match: 5000000 passes, 5000001 does not.
bool IsPayloadSize(int64_t n) {
  for (const auto& p : kPayloadSizes) {
    if (p.bytes == n) return true;
  }
  return false;
}

}  // namespace

base::Result<Config> ParseConfig(std::string_view text) {
  Config c;
  if (auto err = base::json::Unmarshal(text, &c)) return err;
  {
    JsonReader r(text);
    std::string err;
    // False with an empty err means that the reader failed without finding an unknown key. That is
    // not reported, because Unmarshal has already accepted the text.
    if (!CheckValue<Config>(r, "", &err) && !err.empty()) return base::Error(err);
  }
  auto bad = [](const char* key, const std::string& what) {
    return base::Error(std::string(key) + ": " + what);
  };
  if (c.Identity.ProbeID.empty()) {
    return bad("identity.probeId", "required (the identifier agents expect, a non-empty text)");
  }
  if (c.APIVersion.empty()) return bad("apiVersion", "must not be empty (expected \"v1\")");
  for (size_t i = 0; i < c.DownloadSizes.size(); ++i) {
    if (!IsPayloadSize(c.DownloadSizes[i])) {
      // The sizes in this message are written out by hand and must change together with
      // kPayloadSizes.
      return bad("downloadSizes",
                 base::Format("entry %d is %d (expected one of 100000, 1000000, 5000000, "
                              "10000000, 25000000, 50000000)",
                              static_cast<int64_t>(i), c.DownloadSizes[i]));
    }
  }
  if (c.MaxUploadBytes < 0) return bad("maxUploadBytes", "must not be negative");
  // True when exactly one of the two is given; the error then names the missing one. Both empty
  // passes.
  if (c.TLS.Cert.empty() != c.TLS.Key.empty()) {
    return bad(c.TLS.Cert.empty() ? "tls.cert" : "tls.key",
               "tls.cert and tls.key must be given together (PEM file paths)");
  }
  if (c.Threads < 0 || c.Threads > 256) return bad("threads", "expected 0 (automatic) to 256");
  const auto& l = c.Limits;
  // Limits for which zero is refused too. The table's order decides which bad one is reported
  // first.
  struct Positive {
    const char* key;
    int64_t value;
  } positives[] = {{"limits.headerTimeoutMs", l.HeaderTimeoutMS},
                   {"limits.idleTimeoutMs", l.IdleTimeoutMS},
                   {"limits.rateWindowMs", l.RateWindowMS},
                   {"limits.maxConnections", l.MaxConnections},
                   {"limits.maxConnectionsPerClient", l.MaxConnectionsPerClient},
                   {"limits.drainTimeoutMs", l.DrainTimeoutMS}};
  for (const auto& p : positives) {
    if (p.value <= 0)
      return bad(p.key, base::Format("must be a positive integer, got %d", p.value));
  }
  if (l.MinRateBytesPerSec < 0) {
    return bad("limits.minRateBytesPerSec", "must not be negative (0 turns the check off)");
  }
  std::string host;
  uint16_t port = 0;
  // The parts are dropped: this only rejects a bad address early, and Config keeps the text.
  if (auto err = SplitListen(c.Listen, &host, &port)) return bad("listen", err.message());
  return c;
}

base::Result<Config> LoadConfig(const std::string& path) {
  auto text = base::ReadFile(path);
  if (!text.ok()) return base::Errorf("config %s: %v", path, text.error());
  auto c = ParseConfig(text.value());
  if (!c.ok()) return base::Errorf("config %s: %v", path, c.error());
  return c;
}

// Writes *host and *port only on success, so they are unchanged after an error.
base::Error SplitListen(const std::string& listen, std::string* host, uint16_t* port) {
  // The last colon separates the port, so "[::1]:8080" splits into "[::1]" and "8080". The
  // brackets come off below.
  size_t colon = listen.rfind(':');
  if (colon == std::string::npos) {
    return base::Errorf("%q: expected HOST:PORT, for example 0.0.0.0:8443", listen);
  }
  std::string h = listen.substr(0, colon);
  std::string p = listen.substr(colon + 1);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h.empty()) h = "0.0.0.0";
  unsigned v = 0;
  auto res = std::from_chars(p.data(), p.data() + p.size(), v);
  // The pointer test refuses trailing characters such as "80x", which from_chars alone would read
  // as 80. Port 0 is accepted, 65536 is not.
  if (p.empty() || res.ec != std::errc() || res.ptr != p.data() + p.size() || v > 65535) {
    return base::Errorf("%q: port must be a number from 0 to 65535", listen);
  }
  *host = h;
  *port = static_cast<uint16_t>(v);
  return base::Error();
}

}  // namespace kestrovan::probe
