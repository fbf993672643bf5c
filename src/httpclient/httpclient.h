// The HTTP(S) client shared by everything that speaks HTTP: the probe client,
// the throughput transfers and the HTTPS timing. A thin layer over libcurl.
//
// What it guarantees:
//  - TLS peers are always verified (system trust store, plus an extra PEM
//    bundle when one is configured); HTTP/2 is offered through ALPN. The
//    trust anchors are read once per process and bundle (again when the
//    file changes), as a Client is made, so no request's timing holds them.
//  - Connections are kept alive and reused from one request to the next,
//    through a pool shared by the whole process (the default) or one owned
//    by the Client. NUM_CONNECTS in the timings tells whether a request
//    opened a connection of its own.
//  - A request ends promptly when its Context ends (not at the next progress
//    tick), and never outlives Options::Timeout when one is set.
//  - Bodies stream both ways through callbacks; nothing here buffers a body.
//  - Proxies come from the environment (http_proxy, https_proxy, no_proxy),
//    unless Options::NoProxy says to connect directly.
//  - Redirects are followed only when enabled, at most 10, http/https only,
//    and never from https to plain http (the error is then ErrTLSDropped).
//
// Error texts are "METHOD URL: reason" with stable reasons for people and
// reports: "lookup HOST: no such host", "connect: connection refused",
// "tls: ...", "timeout: ...", and the context's own text when it ended the
// request. What the failure was is the error's kind: name not found,
// refused, timed out, TLS, invalid input (a malformed or unsupported URL,
// which also wraps base::ErrInvalidURL), I/O for the rest, or the
// context's cancelled or deadline.
//
// Threads: a Client may be used from any number of threads at once; each
// request runs entirely on its caller's thread (callbacks included) and
// holds one curl handle of its own for its duration.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/ipaddr.h"
#include "base/time.h"

namespace kestrovan::httpclient {

struct Options {
  // Overall limit per request, from start to the end of the body; 0: none.
  base::Duration Timeout{0};
  // Follow redirects (at most 10). Off by default.
  bool FollowRedirects = false;
  // Use the process-wide connection pool; false gives this Client its own.
  bool SharedPool = true;
  // Extra trust anchors (a PEM file) used in place of the default bundle;
  // empty: the one set with SetDefaultCAFile, else the system store.
  std::string CAFile;
  // Value of the User-Agent header; empty: "kestrovan".
  std::string UserAgent;
  // Limit for opening the connection (name lookup and connect); 0: none
  // beyond Timeout.
  base::Duration ConnectTimeout{0};
  // Connect to the URL's host directly, whatever proxies the environment
  // names.
  bool NoProxy = false;
  // The only address a connection may be opened to (an IPv4-mapped address
  // counts as IPv4; a zone is not compared). The check is made where the
  // socket is opened, whatever the URL's host resolved to; a connection to
  // any other address is not opened, and the request fails with
  // ErrAddressNotAllowed when no allowed one was. Such a request neither
  // reuses a connection nor leaves one for reuse.
  std::optional<base::ipaddr::Address> OnlyAddress;
  // More response body than this fails the request with ErrBodyTooLarge,
  // before any body byte when the declared length is larger; 0: no limit.
  int64_t MaxBodyBytes = 0;
};

// The cause of a redirect refused because it would leave https for http:
// what was asked for over TLS must not continue in the clear (kind TLS).
const base::Error& ErrTLSDropped();
// The cause of a request that found no connection it was allowed to open
// (Options::OnlyAddress; kind not permitted).
const base::Error& ErrAddressNotAllowed();
// The cause of a request whose response body exceeded
// Options::MaxBodyBytes (kind I/O).
const base::Error& ErrBodyTooLarge();

// Trust anchors for every Client whose Options leave CAFile empty (a test
// or lab CA). Set it before making requests; empty restores the system store.
void SetDefaultCAFile(std::string path);

struct Header {
  std::string Name;
  std::string Value;
};

// Where the time of one request went, as libcurl measured it. Phase values
// are durations from the request's start (Start); a phase that did not
// happen (for instance the TLS handshake on a reused connection) is 0.
struct Timings {
  base::MonoTime Start{};
  base::Duration NameLookup{0};    // name resolved
  base::Duration Connect{0};       // TCP connection established
  base::Duration TLSHandshake{0};  // TLS handshake done
  base::Duration PreTransfer{0};   // connection ready, request about to go
  base::Duration FirstByte{0};     // first response byte
  base::Duration Total{0};         // the whole request, body included
  // When the last byte of the request body was handed to the connection;
  // nullopt for requests without a body or when it never was.
  std::optional<base::Duration> RequestWritten;
  // Connections opened for this request (0: it reused a kept-alive one).
  int64_t NewConnections = 0;
  bool Reused() const { return NewConnections == 0; }
};

struct Response {
  // False when no response arrived (the request failed before headers).
  bool Received = false;
  int StatusCode = 0;
  std::string Status;  // "404 Not Found" (the standard phrase when none was sent)
  std::string Proto;   // "HTTP/1.1", "HTTP/2.0"
  std::vector<Header> Headers;
  int64_t ContentLength = -1;  // the declared length; -1 when none
  int64_t BodyBytes = 0;       // body bytes delivered to OnBody
  int64_t SentBodyBytes = 0;   // request body bytes produced by BodySource
  bool Stopped = false;        // OnHeaders or OnBody asked to stop reading
  std::string RemoteAddress;   // "IP:port" of the peer
  Timings Timing;

  // The first header of that name (case-insensitive).
  std::optional<std::string> Get(std::string_view name) const;
};

struct Request {
  std::string Method = "GET";
  std::string URL;
  std::vector<Header> Headers;
  // A request body: exactly BodyLength bytes (sent with Content-Length),
  // produced on demand. BodySource fills up to `len` bytes and returns how
  // many, 0 at the end, or -1 to abort the request. BodyLength < 0: no body.
  int64_t BodyLength = -1;
  std::function<int64_t(char* buf, size_t len)> BodySource;
  // Called once when the final response's headers have arrived, before any
  // body byte. Returning false stops: the body is not read, the connection
  // is dropped, and Do returns no error (Response::Stopped is set).
  std::function<bool(const Response&)> OnHeaders;
  // Called with each chunk of the response body; false stops as above.
  // Without it the body is read and discarded.
  std::function<bool(std::string_view chunk)> OnBody;
};

class Client {
 public:
  explicit Client(Options options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request under `ctx` and streams the reply into the callbacks.
  // `out` is filled as far as the exchange got, also on error (a body cut
  // off mid-way keeps its status, headers and byte count). Any status code
  // is a response, not an error. Returns the transport error, if any.
  base::Error Do(const base::Context& ctx, const Request& request, Response* out);

  // GET `url`; on any status, up to `limit` body bytes are kept in `body`
  // (the rest is not read; Response::Stopped tells when it was cut off).
  base::Error Get(const base::Context& ctx, const std::string& url, Response* out,
                  std::string* body, size_t limit);

  const Options& options() const { return options_; }

 private:
  struct Pool;
  Options options_;
  std::unique_ptr<Pool> pool_;
};

// Reading of response header lines as they arrive (one line, with its line
// end, per call). A status line starts a new response and drops the
// headers collected so far; a blank line ends the block.
enum class HeaderLine { kStatus, kBlank, kField, kIgnored };
HeaderLine ApplyHeaderLine(std::string_view line, Response* r);
// Completes a header block: the standard reason phrase when none was sent,
// and ContentLength from a well-formed Content-Length header.
void CompleteHeaders(Response* r);

// The leaf certificate a TLS server presented.
struct PeerCertificate {
  std::string SHA256;              // of its DER encoding, lower-case hex
  std::string Subject;             // as the TLS library prints it
  std::vector<std::string> Names;  // subject alternative names, DNS and IP
};

// Completes a TLS handshake with the host and port of the https `url`
// WITHOUT verifying the server, sends no request, and returns the
// certificate it presented. Only for recognising a certificate that
// verification has already rejected (one certificate shown for every
// destination); nothing read this way is trusted or used to send data.
base::Result<PeerCertificate> ReadPeerCertificate(const base::Context& ctx, const std::string& url,
                                                  base::Duration timeout);

// The names of a subject-alternative-name text as the TLS library prints
// it ("DNS:a.example, IP Address:192.0.2.1, email:..."): the DNS names and
// addresses, in order; other kinds are skipped.
std::vector<std::string> ParseAltNames(std::string_view text);

}  // namespace kestrovan::httpclient
