#include "httpmeasure/http.h"

#include "base/format.h"
#include "base/ipaddr.h"
#include "base/strings.h"
#include "base/url.h"
#include "httpclient/httpclient.h"
#include "httpmeasure/tcp_internal.h"

namespace kestrovan::httpmeasure {

namespace {

constexpr int kMaxRedirects = 10;
// A timing needs the first byte, not the whole of any body: past this much
// the exchange stops (a body that never ends would otherwise be read until
// the timeout, at line speed).
constexpr int64_t kMaxBodyBytes = 16 << 20;

// A host written as an address, in the strict form the socket layer takes
// (no zone): there is no name to look up.
bool IsAddress(const std::string& host) {
  return base::ipaddr::FamilyOf(host) != base::ipaddr::Family::kNone;
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::string ResolveReference(const std::string& base, const std::string& location) {
  auto scheme_end = location.find("://");
  auto first_special = location.find_first_of("/?#");
  if (scheme_end != std::string::npos &&
      (first_special == std::string::npos || scheme_end < first_special)) {
    return location;  // absolute
  }
  auto b = base::ParseRequestURL(base);
  if (!b.ok()) return location;
  std::string origin = b->Scheme + "://" + b->Host;
  if (location.rfind("//", 0) == 0) return b->Scheme + ":" + location;
  if (!location.empty() && location[0] == '/') return origin + location;
  std::string path = b->Path.substr(0, b->Path.find_first_of("?#"));
  if (location.empty()) return origin + b->Path;
  if (location[0] == '?') return origin + path + location;
  auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "/" : path.substr(0, slash + 1);
  return origin + dir + location;
}

model::HTTPMeasurement MeasureHTTP(const base::Context& ctx, const std::string& url,
                                   base::Duration timeout) {
  // The fresh client is built before the clock starts: the process's
  // one-time HTTP setup is not part of the exchange being timed.
  httpclient::Options opts;
  opts.Timeout = timeout;
  opts.SharedPool = false;  // a fresh client: this measurement pays for its own connection
  httpclient::Client client(opts);
  // Each request is bounded by the client's own timeout, so a slow server
  // reads as a timeout; the derived context (a little later, so it never
  // wins that race) bounds a whole chain of redirects. Derived before the
  // clock too: a process's first deadline starts its timer thread.
  auto [rctx, cancel] = base::WithTimeout(ctx, timeout + base::Milliseconds(100));

  model::HTTPMeasurement m;
  auto fail = [&m](base::ErrorKind kind, std::string text) {
    m.Error = std::move(text);
    m.ErrorKind = base::ErrorKindCode(kind);
  };
  m.URL = url;
  m.StartedAt = base::Time::Now();
  const base::MonoTime started = base::MonoNow();

  auto parsed = base::ParseRequestURL(url);
  if (!parsed.ok()) {
    fail(parsed.error().kind(), parsed.error().message());
    return m;
  }
  m.Hostname = parsed->Hostname();
  m.DNSMeasurementContext = "APPLICATION_LOOKUP";
  m.DNSCacheStatus =
      IsAddress(m.Hostname) ? "not_applicable_ip_target" : "unknown_os_cache_may_apply";
  if (parsed->Scheme != "http" && parsed->Scheme != "https") {
    fail(base::ErrorKind::kInvalidInput,
         base::Format("Get %q: unsupported protocol scheme %q", url, parsed->Scheme));
    return m;
  }

  std::string current = url;
  for (int hop = 0;; ++hop) {
    httpclient::Request req;
    req.URL = current;
    std::string location;
    bool redirect = false;
    req.OnHeaders = [&](const httpclient::Response& r) {
      if (IsRedirect(r.StatusCode)) {
        if (auto loc = r.Get("Location"); loc && !loc->empty()) {
          location = *loc;
          redirect = true;
          return false;  // the redirect's own body is not wanted
        }
      }
      return true;
    };
    int64_t body = 0;
    bool too_long = false;
    req.OnBody = [&](std::string_view chunk) {
      int64_t n = static_cast<int64_t>(chunk.size());
      if (n > kMaxBodyBytes - body) {
        body = kMaxBodyBytes;
        too_long = true;
        return false;
      }
      body += n;
      return true;
    };
    httpclient::Response resp;
    base::Error err = client.Do(rctx, req, &resp);

    // Phases of this request's connection replace those of earlier hops.
    const auto& t = resp.Timing;
    bool reused = resp.Received && t.Reused();
    if (!reused) {
      auto cur = base::ParseRequestURL(current);
      bool literal = cur.ok() && IsAddress(cur->Hostname());
      if (!literal && t.NameLookup.count() > 0) m.DNSMS = ms(t.NameLookup);
      if (t.Connect > t.NameLookup) m.TCPConnectMS = ms(t.Connect - t.NameLookup);
      if (t.TLSHandshake > t.Connect) m.TLSHandshakeMS = ms(t.TLSHandshake - t.Connect);
    }
    if (resp.Received && t.FirstByte.count() > 0) {
      m.TTFBMS = ms(std::chrono::duration_cast<base::Duration>(t.Start - started) + t.FirstByte);
    }

    if (err && !resp.Received) {
      m.TotalMS = ms(std::chrono::duration_cast<base::Duration>(base::MonoNow() - started));
      fail(err.kind(), err.message());
      return m;
    }
    if (redirect) {
      if (hop + 1 >= kMaxRedirects) {
        m.TotalMS = ms(std::chrono::duration_cast<base::Duration>(base::MonoNow() - started));
        fail(base::ErrorKind::kIO,
             base::Format("Get %q: stopped after %d redirects", current, kMaxRedirects));
        return m;
      }
      std::string next = ResolveReference(current, location);
      size_t colon = next.find("://");
      std::string scheme = base::AsciiLower(next.substr(0, colon == std::string::npos ? 0 : colon));
      if (scheme != "http" && scheme != "https") {
        m.TotalMS = ms(std::chrono::duration_cast<base::Duration>(base::MonoNow() - started));
        fail(base::ErrorKind::kInvalidInput,
             base::Format("Get %q: redirect to %q refused: unsupported protocol scheme %q", current,
                          next, scheme));
        return m;
      }
      current = next;
      continue;
    }
    m.StatusCode = resp.StatusCode;
    m.Protocol = resp.Proto;
    m.BytesRead = body;
    m.TotalMS = ms(std::chrono::duration_cast<base::Duration>(base::MonoNow() - started));
    if (err) fail(err.kind(), err.message());  // the body read failed; the status stands
    if (too_long) {
      fail(base::ErrorKind::kIO,
           base::Format("Get %q: response body longer than the %d-byte (16 MiB) limit", current,
                        kMaxBodyBytes));
    }
    if (m.DNSMS <= 0.1 && m.DNSCacheStatus == "unknown_os_cache_may_apply") {
      m.DNSCacheStatus = "likely_cached_or_local_resolution";
    }
    return m;
  }
}

PlainAnswer FetchPlain(const base::Context& ctx, const std::string& url, base::Duration timeout) {
  httpclient::Options opts;
  opts.Timeout = timeout;
  opts.SharedPool = false;  // a kept-alive connection could hide what answers now
  httpclient::Client client(opts);
  PlainAnswer a;
  const base::MonoTime started = base::MonoNow();
  httpclient::Response resp;
  base::Error err = client.Get(ctx, url, &resp, &a.Body, kPlainBodyLimit);
  a.DurationMS = ms(std::chrono::duration_cast<base::Duration>(base::MonoNow() - started));
  a.Received = resp.Received;
  a.StatusCode = resp.StatusCode;
  a.Location = resp.Get("Location").value_or("");
  a.ContentType = resp.Get("Content-Type").value_or("");
  a.BodyCut = resp.Stopped;
  if (err) a.Error = err.message();
  return a;
}

}  // namespace kestrovan::httpmeasure
