// The only translation unit that includes Beast (it compiles slowly).
//
// Beast parses request headers; responses are written as plain text plus
// body buffers, so a download is one header string followed by slices of
// the shared pattern buffer, and an upload body is read straight from the
// socket into a small per-connection buffer and counted.
#include <utility>  // before Asio under GCC 12

#include "server.h"

#include <openssl/rand.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/format.h"
#include "base/log.h"
#include "base/record.h"
#include "base/time.h"
#include "probemodel/probemodel.h"
#include "route.h"

namespace kestrovan::probe {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// One pattern serves every download: random bytes, so no content coding or
// compressing middlebox can shrink a body (the pattern repeats only every
// 4 MiB, beyond the window of the codings HTTP uses).
constexpr size_t kPatternBytes = 4 << 20;
constexpr size_t kWriteChunk = 256 << 10;
constexpr size_t kReadChunk = 128 << 10;
constexpr size_t kHeaderLimit = 16 << 10;
constexpr size_t kLingerBytes = 8 << 20;
constexpr auto kLingerTime = std::chrono::seconds(2);

using Clock = std::chrono::steady_clock;

double MillisSince(base::MonoTime t) {
  return std::chrono::duration<double, std::milli>(base::MonoNow() - t).count();
}

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(base::MonoNow().time_since_epoch())
      .count();
}

// State every connection reads. Mutable parts are atomic or locked.
struct Shared {
  Config config;
  std::vector<char> pattern;
  std::atomic<bool> maintenance{false};
  std::unique_ptr<base::Logger> log;
  base::MonoTime started = base::MonoNow();
  std::atomic<int64_t> active{0};
  std::atomic<bool> draining{false};
  bool tls = false;

  // Every live connection, for draining and for making room.
  struct Entry {
    std::string client;  // the peer's address
    // When it began waiting for a request (monotonic ns); 0 while busy.
    const std::atomic<int64_t>* waiting_since = nullptr;
    // Closes the connection on its strand if it is still waiting.
    std::function<void()> close_if_waiting;
    bool evicted = false;
  };
  std::mutex sessions_mu;
  uint64_t next_session = 0;
  std::unordered_map<uint64_t, Entry> sessions;
  std::unordered_map<std::string, int64_t> per_client;

  bool InMaintenance() const {
    if (maintenance.load()) return true;
    return !config.MaintenanceFile.empty() && access(config.MaintenanceFile.c_str(), F_OK) == 0;
  }

  // Decides whether a new connection from `client` may be served. At a
  // limit (per client first, then overall) the connection that has waited
  // longest for a request gives up its slot: an idle or dripping client is
  // worth less than one about to send a request. Returns false when nothing
  // can make room; otherwise *evict is the close to run (outside the lock)
  // or empty.
  bool Admit(const std::string& client, std::function<void()>* evict) {
    std::lock_guard lock(sessions_mu);
    auto it = per_client.find(client);
    const bool client_full =
        it != per_client.end() && it->second >= config.Limits.MaxConnectionsPerClient;
    const bool all_full = active.load() >= config.Limits.MaxConnections;
    if (!client_full && !all_full) return true;
    Entry* victim = nullptr;
    int64_t oldest = 0;
    for (auto& [id, e] : sessions) {
      if (e.evicted || (client_full && e.client != client)) continue;
      int64_t since = e.waiting_since->load();
      if (since != 0 && (victim == nullptr || since < oldest)) {
        victim = &e;
        oldest = since;
      }
    }
    if (victim == nullptr) return false;
    victim->evicted = true;
    *evict = victim->close_if_waiting;
    return true;
  }
};

// Watches a body transfer: fewer than MinRateBytesPerSec over a whole rate
// window ends the connection (a client that trickles or stops reading must
// not hold a slot forever).
class RateGuard {
 public:
  void Start() {
    start_ = Clock::now();
    bytes_ = 0;
  }
  // False when the window that just closed was too slow.
  bool Add(size_t n, const Limits& l) {
    bytes_ += static_cast<int64_t>(n);
    auto elapsed = Clock::now() - start_;
    if (elapsed < std::chrono::milliseconds(l.RateWindowMS)) return true;
    double secs = std::chrono::duration<double>(elapsed).count();
    bool ok = l.MinRateBytesPerSec == 0 ||
              static_cast<double>(bytes_) >= static_cast<double>(l.MinRateBytesPerSec) * secs;
    Start();
    return ok;
  }

 private:
  Clock::time_point start_;
  int64_t bytes_ = 0;
};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  template <class... Args>
  Session(Shared* sh, std::string client, tcp::socket socket, Args&&... args)
      : stream_(std::move(socket), std::forward<Args>(args)...),
        sh_(sh),
        client_(std::move(client)),
        buf_(kHeaderLimit * 4) {
    beast::error_code ec;
    auto ep = lowest().socket().remote_endpoint(ec);
    if (!ec) remote_ = ep.address().to_string() + ":" + std::to_string(ep.port());
    lowest().socket().set_option(tcp::no_delay(true), ec);
  }

  ~Session() {
    if (registered_) {
      std::lock_guard lock(sh_->sessions_mu);
      sh_->sessions.erase(id_);
      auto it = sh_->per_client.find(client_);
      if (it != sh_->per_client.end() && --it->second <= 0) sh_->per_client.erase(it);
    }
    sh_->active.fetch_sub(1);
  }

  void Run() {
    {
      std::lock_guard lock(sh_->sessions_mu);
      id_ = ++sh_->next_session;
      std::weak_ptr<Session> weak = this->shared_from_this();
      Shared::Entry& e = sh_->sessions[id_];
      e.client = client_;
      e.waiting_since = &waiting_since_;
      e.close_if_waiting = [weak] {
        if (auto s = weak.lock()) {
          net::post(s->lowest().get_executor(), [s] { s->CloseIfWaiting(); });
        }
      };
      ++sh_->per_client[client_];
      registered_ = true;
    }
    net::dispatch(lowest().get_executor(), [self = this->shared_from_this()] { self->Begin(); });
  }

 private:
  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }
  const Limits& limits() const { return sh_->config.Limits; }

  void Begin() {
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      ReadHeader();
    } else {
      Waiting(true);
      lowest().expires_after(std::chrono::milliseconds(limits().HeaderTimeoutMS));
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                self->Waiting(false);
                                if (ec) return self->Close();
                                self->ReadHeader();
                              });
    }
  }

  // Called on the session's strand when the server stops or needs the
  // slot: a connection waiting for a request is closed; one in a request
  // finishes it (and then closes if the server stops).
  void CloseIfWaiting() {
    if (waiting_since_.load() != 0) Close();
  }

  // Waiting for a request (or the TLS handshake before the first one).
  void Waiting(bool on) { waiting_since_.store(on ? std::max<int64_t>(NowNanos(), 1) : 0); }

  void ReadHeader() {
    if (sh_->draining.load() && !first_) return Close();
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    // Uploads are checked against MaxUploadBytes instead. (Not boost::none:
    // Boost 1.74 compares lengths with the empty optional and refuses all.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    Waiting(true);
    lowest().expires_after(
        std::chrono::milliseconds(first_ ? limits().HeaderTimeoutMS : limits().IdleTimeoutMS));
    http::async_read_header(
        stream_, buf_, *parser_,
        [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    Waiting(false);
    start_ = base::MonoNow();
    in_bytes_ = 0;
    out_bytes_ = 0;
    if (ec) {
      if (ec == http::error::header_limit) {
        return SendSmall(431, "{\"error\":\"request header too large\"}", false);
      }
      if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
          ec != http::error::end_of_stream && ec != http::error::partial_message) {
        return SendSmall(400, "{\"error\":\"malformed request: " + ec.message() + "\"}", false);
      }
      return Close();
    }
    const auto& h = parser_->get();
    method_ = std::string(h.method_string());
    target_ = std::string(h.target());
    keep_alive_ = parser_->keep_alive() && !sh_->draining.load();
    bool has_body = parser_->chunked() || parser_->content_length().value_or(0) > 0;
    Route(has_body);
  }

  void Route(bool has_body) {
    probe::Route r = Resolve(method_, target_, sh_->config.DownloadSizes);
    head_only_ = r.head;
    if (r.endpoint != Endpoint::kUpload && has_body) {
      keep_alive_ = false;  // the body is never read
      unread_body_ = true;
    }
    switch (r.endpoint) {
      case Endpoint::kHealth: {
        bool down = sh_->InMaintenance();
        return SendSmall(down ? 503 : 200, HealthBody(down ? "maintenance" : "ok"), keep_alive_);
      }
      case Endpoint::kMeta:
        return SendSmall(200, MetaBody(), keep_alive_);
      case Endpoint::kCapabilities:
        return SendSmall(200, CapabilitiesBody(), keep_alive_);
      case Endpoint::kDownload:
        return StartDownload(r.download_bytes);
      case Endpoint::kUpload:
        return StartUpload();
      case Endpoint::kMethodNotAllowed:
        return MethodNotAllowed(r.allow);
      case Endpoint::kNotFound:
        break;
    }
    NotFound();
  }

  // ---- small responses ----

  std::string HealthBody(const std::string& status) {
    probemodel::Health h;
    h.Status = status;
    h.ProbeID = sh_->config.Identity.ProbeID;
    h.Version = kVersion;
    h.APIVersion = sh_->config.APIVersion;
    h.UTC = base::Time::Now().In(0);
    return base::json::Marshal(h, 0);
  }

  std::string MetaBody() {
    probemodel::Meta m;
    m.Identity = sh_->config.Identity;
    m.Identity.SoftwareVersion = kVersion;
    m.APIVersion = sh_->config.APIVersion;
    m.UptimeSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(base::MonoNow() - sh_->started).count();
    m.ServerUTC = base::Time::Now().In(0);
    m.Protocols = {sh_->tls ? "https" : "http"};
    return base::json::Marshal(m, 0);
  }

  std::string CapabilitiesBody() {
    probemodel::Capabilities c;
    c.APIVersion = sh_->config.APIVersion;
    c.Tests = sh_->config.Tests;
    c.HTTPVersions = sh_->config.HTTPVersions;
    c.DownloadSizes = sh_->config.DownloadSizes;
    c.MaxUploadBytes = sh_->config.MaxUploadBytes;
    return base::json::Marshal(c, 0);
  }

  void NotFound() { SendSmall(404, "{\"error\":\"not found\"}", keep_alive_); }

  void MethodNotAllowed(const char* allow) {
    extra_headers_ = std::string("Allow: ") + allow + "\r\n";
    SendSmall(405, "{\"error\":\"method not allowed\"}", keep_alive_);
  }

  std::string Head(int status, int64_t length, const char* type) {
    status_ = status;
    std::string h = base::Format("HTTP/1.1 %d %s\r\n", status, StatusReason(status));
    h += "Server: kestrovan-probe/";
    h += kVersion;
    h += "\r\nContent-Type: ";
    h += type;
    h += base::Format("\r\nContent-Length: %d\r\nCache-Control: no-store\r\n", length);
    h += extra_headers_;
    extra_headers_.clear();
    if (!keep_alive_) h += "Connection: close\r\n";
    h += "\r\n";
    return h;
  }

  static const char* StatusReason(int status) {
    switch (status) {
      case 200:
        return "OK";
      case 400:
        return "Bad Request";
      case 404:
        return "Not Found";
      case 405:
        return "Method Not Allowed";
      case 411:
        return "Length Required";
      case 413:
        return "Payload Too Large";
      case 431:
        return "Request Header Fields Too Large";
      case 503:
        return "Service Unavailable";
      default:
        return "Unknown";
    }
  }

  void SendSmall(int status, std::string body, bool keep_alive) {
    keep_alive_ = keep_alive && !sh_->draining.load();
    if (status == 503) extra_headers_ += "Retry-After: 60\r\n";
    head_ = Head(status, static_cast<int64_t>(body.size()), "application/json");
    body_ = head_only_ ? std::string() : std::move(body);
    out_bytes_ = static_cast<int64_t>(body_.size());
    std::array<net::const_buffer, 2> bufs{net::buffer(head_), net::buffer(body_)};
    lowest().expires_after(std::chrono::milliseconds(limits().HeaderTimeoutMS));
    net::async_write(stream_, bufs,
                     [self = this->shared_from_this()](beast::error_code ec, size_t) {
                       if (ec) return self->Close();
                       self->Finish();
                     });
  }

  // ---- downloads ----

  void StartDownload(int64_t size) {
    double processing = MillisSince(start_);
    extra_headers_ += base::Format("X-Kestrovan-Server-Processing-Ms: %.3f\r\n", processing);
    head_ = Head(200, size, "application/octet-stream");
    remaining_ = head_only_ ? 0 : size;
    offset_ = 0;
    first_write_ = true;
    rate_.Start();
    WriteChunk();
  }

  void WriteChunk() {
    size_t n = static_cast<size_t>(std::min<int64_t>(remaining_, kWriteChunk));
    n = std::min(n, sh_->pattern.size() - offset_);
    auto budget = std::chrono::milliseconds(limits().RateWindowMS);
    if (limits().MinRateBytesPerSec > 0) {
      budget +=
          std::chrono::milliseconds(static_cast<int64_t>(n) * 1000 / limits().MinRateBytesPerSec);
    }
    lowest().expires_after(budget);
    size_t expect = n + (first_write_ ? head_.size() : 0);
    auto done = [self = this->shared_from_this(), n, expect](beast::error_code ec, size_t sent) {
      // A short write without an error would count bytes never sent.
      if (!ec && sent != expect) ec = net::error::broken_pipe;
      self->OnChunkWritten(ec, n);
    };
    net::const_buffer slice(sh_->pattern.data() + offset_, n);
    // Never a sequence that starts with an empty buffer: the TLS stream
    // writes only the first buffer of a sequence it cannot coalesce, and an
    // empty one ends the write as if it had completed.
    if (first_write_) {
      first_write_ = false;
      std::array<net::const_buffer, 2> bufs{net::buffer(head_), slice};
      return net::async_write(stream_, bufs, std::move(done));
    }
    net::async_write(stream_, slice, std::move(done));
  }

  void OnChunkWritten(beast::error_code ec, size_t n) {
    if (ec) return Close();
    out_bytes_ += static_cast<int64_t>(n);
    remaining_ -= static_cast<int64_t>(n);
    offset_ = (offset_ + n) % sh_->pattern.size();
    if (!rate_.Add(n, limits())) return Close();
    if (remaining_ > 0) return WriteChunk();
    Finish();
  }

  // ---- uploads ----

  void StartUpload() {
    if (parser_->chunked() || !parser_->content_length()) {
      keep_alive_ = false;
      unread_body_ = true;
      return SendSmall(411, "{\"error\":\"Content-Length required\"}", false);
    }
    expected_ = static_cast<int64_t>(*parser_->content_length());
    if (expected_ > sh_->config.MaxUploadBytes) {
      unread_body_ = true;
      // Refused before reading: the body is not wanted, so the connection
      // cannot be reused.
      return SendSmall(
          413, base::Format("{\"error\":\"upload exceeds %d bytes\"}", sh_->config.MaxUploadBytes),
          false);
    }
    // Body bytes that arrived with the header.
    int64_t take = std::min<int64_t>(static_cast<int64_t>(buf_.size()), expected_);
    buf_.consume(static_cast<size_t>(take));
    in_bytes_ = take;
    rate_.Start();
    auto expect = parser_->get()[http::field::expect];
    if (Lower(std::string_view(expect.data(), expect.size())) == "100-continue" &&
        in_bytes_ < expected_) {
      head_ = "HTTP/1.1 100 Continue\r\n\r\n";
      lowest().expires_after(std::chrono::milliseconds(limits().HeaderTimeoutMS));
      return net::async_write(stream_, net::buffer(head_),
                              [self = this->shared_from_this()](beast::error_code ec, size_t) {
                                if (ec) return self->Close();
                                self->ReadBody();
                              });
    }
    ReadBody();
  }

  void ReadBody() {
    if (in_bytes_ >= expected_) return FinishUpload();
    if (!read_buf_) read_buf_ = std::make_unique<char[]>(kReadChunk);
    size_t want = static_cast<size_t>(std::min<int64_t>(expected_ - in_bytes_, kReadChunk));
    lowest().expires_after(std::chrono::milliseconds(limits().RateWindowMS));
    stream_.async_read_some(net::buffer(read_buf_.get(), want),
                            [self = this->shared_from_this()](beast::error_code ec, size_t n) {
                              if (ec) return self->Close();
                              self->in_bytes_ += static_cast<int64_t>(n);
                              if (!self->rate_.Add(n, self->limits())) return self->Close();
                              self->ReadBody();
                            });
  }

  void FinishUpload() {
    probemodel::UploadResponse r;
    r.ProbeID = sh_->config.Identity.ProbeID;
    r.ReceivedBytes = in_bytes_;
    r.ProcessingDurationMS = std::round(MillisSince(start_) * 1000.0) / 1000.0;
    r.Status = "ok";
    SendSmall(200, base::json::Marshal(r, 0), keep_alive_);
  }

  // ---- end of a request ----

  void Finish() {
    if (sh_->log) {
      std::string path = target_.size() > 256 ? target_.substr(0, 256) : target_;
      sh_->log->Info("request",
                     {{"remote", remote_},
                      {"tls", sh_->tls},
                      {"method", method_},
                      {"path", path},
                      {"status", status_},
                      {"bytes_in", in_bytes_},
                      {"bytes_out", out_bytes_},
                      {"duration_ms", std::round(MillisSince(start_) * 1000.0) / 1000.0}});
    }
    if (unread_body_) return Linger();
    if (!keep_alive_ || sh_->draining.load()) return Close();
    first_ = false;
    head_only_ = false;
    ReadHeader();
  }

  // After answering a request whose body was refused: stop sending, then
  // read and drop what the client still sends for a moment before closing,
  // so the answer reaches it instead of being lost to a connection reset.
  // Bounded in bytes and time; the raw TCP bytes are dropped (also for TLS,
  // whose records no longer matter once the answer is out).
  void Linger() {
    unread_body_ = false;
    beast::error_code ec;
    lowest().socket().shutdown(tcp::socket::shutdown_send, ec);
    linger_left_ = kLingerBytes;
    lowest().expires_after(kLingerTime);
    DrainSome();
  }

  void DrainSome() {
    if (!read_buf_) read_buf_ = std::make_unique<char[]>(kReadChunk);
    lowest().async_read_some(net::buffer(read_buf_.get(), kReadChunk),
                             [self = this->shared_from_this()](beast::error_code ec, size_t n) {
                               if (ec || n >= self->linger_left_) return self->Close();
                               self->linger_left_ -= n;
                               self->DrainSome();
                             });
  }

  void Close() {
    beast::error_code ec;
    lowest().socket().shutdown(tcp::socket::shutdown_both, ec);
    lowest().close();
  }

  Stream stream_;
  Shared* sh_;
  const std::string client_;
  beast::flat_buffer buf_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  std::string remote_;
  uint64_t id_ = 0;
  bool registered_ = false;
  bool first_ = true;
  std::atomic<int64_t> waiting_since_{0};
  bool keep_alive_ = false;
  bool head_only_ = false;
  bool first_write_ = false;
  std::string method_, target_;
  base::MonoTime start_{};
  int status_ = 0;
  int64_t in_bytes_ = 0, out_bytes_ = 0;
  std::string head_, body_, extra_headers_;
  int64_t remaining_ = 0;
  size_t offset_ = 0;
  int64_t expected_ = 0;
  bool unread_body_ = false;
  size_t linger_left_ = 0;
  std::unique_ptr<char[]> read_buf_;
  RateGuard rate_;
};

}  // namespace

struct Server::Impl {
  Shared shared;  // outlives the io_context, whose handlers hold sessions
  std::unique_ptr<ssl::context> tls;
  net::io_context ioc;
  // On a strand of its own: Shutdown closes it while an accept is pending.
  tcp::acceptor acceptor{net::make_strand(ioc)};
  std::vector<std::thread> threads;
  std::string address;
  uint16_t port = 0;
  std::atomic<bool> stopped{false};
  std::mutex stop_mu;

  explicit Impl(int threads_hint) : ioc(threads_hint) {}

  void Accept() {
    acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket s) {
      if (ec) {
        if (!acceptor.is_open()) return;
        // Out of descriptors and similar: keep serving the connections we have.
        return Accept();
      }
      beast::error_code peer_ec;
      auto peer = s.remote_endpoint(peer_ec);
      std::string client = peer_ec ? std::string() : peer.address().to_string();
      std::function<void()> evict;
      if (!shared.Admit(client, &evict)) {
        beast::error_code ignored;
        s.close(ignored);
        return Accept();
      }
      if (evict) evict();
      shared.active.fetch_add(1);
      if (tls) {
        std::make_shared<Session<ssl::stream<beast::tcp_stream>>>(&shared, std::move(client),
                                                                  std::move(s), *tls)
            ->Run();
      } else {
        std::make_shared<Session<beast::tcp_stream>>(&shared, std::move(client), std::move(s))
            ->Run();
      }
      Accept();
    });
  }

  void Join() {
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
  }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  if (!impl_) return;
  if (!impl_->stopped.exchange(true)) impl_->ioc.stop();
  impl_->Join();
}

base::Result<std::unique_ptr<Server>> Server::Start(const Config& config) {
  int n = config.Threads > 0 ? static_cast<int>(config.Threads)
                             : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  auto impl = std::make_unique<Impl>(n);
  Shared& sh = impl->shared;
  sh.config = config;
  sh.maintenance = config.Maintenance;
  sh.pattern.resize(kPatternBytes);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(sh.pattern.data()),
                 static_cast<int>(sh.pattern.size())) != 1) {
    std::mt19937_64 rng(std::random_device{}());
    for (size_t i = 0; i + 8 <= sh.pattern.size(); i += 8) {
      uint64_t v = rng();
      std::memcpy(sh.pattern.data() + i, &v, 8);
    }
  }

  if (!config.AccessLog.empty()) {
    if (config.AccessLog == "-") {
      sh.log = std::make_unique<base::Logger>(1);
    } else {
      auto l = base::Logger::Open(config.AccessLog);
      if (!l.ok()) return base::Errorf("accessLog: %v", l.error());
      sh.log = std::move(l.value());
    }
  }

  if (!config.TLS.Cert.empty()) {
    impl->tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    auto& ctx = *impl->tls;
    ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                    ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                    ssl::context::single_dh_use);
    beast::error_code ec;
    ctx.use_certificate_chain_file(config.TLS.Cert, ec);
    if (ec) return base::Errorf("tls.cert %s: %s", config.TLS.Cert, ec.message());
    ctx.use_private_key_file(config.TLS.Key, ssl::context::pem, ec);
    if (ec) return base::Errorf("tls.key %s: %s", config.TLS.Key, ec.message());
    if (SSL_CTX_check_private_key(ctx.native_handle()) != 1) {
      return base::Errorf("tls.key %s: does not match the certificate in %s", config.TLS.Key,
                          config.TLS.Cert);
    }
    // Agents offer h2 and http/1.1; only HTTP/1.1 is spoken here.
    SSL_CTX_set_alpn_select_cb(
        ctx.native_handle(),
        [](SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
           unsigned int inlen, void*) -> int {
          static const unsigned char kH1[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
          unsigned char* sel = nullptr;
          if (SSL_select_next_proto(&sel, outlen, kH1, sizeof kH1, in, inlen) !=
              OPENSSL_NPN_NEGOTIATED) {
            return SSL_TLSEXT_ERR_NOACK;
          }
          *out = sel;
          return SSL_TLSEXT_ERR_OK;
        },
        nullptr);
    sh.tls = true;
  }

  std::string host;
  uint16_t port = 0;
  if (auto err = SplitListen(config.Listen, &host, &port)) return base::Errorf("listen %v", err);
  beast::error_code ec;
  auto addr = net::ip::make_address(host, ec);
  if (ec) return base::Errorf("listen %s: %q is not an IP address", config.Listen, host);
  tcp::endpoint ep(addr, port);
  auto& acc = impl->acceptor;
  acc.open(ep.protocol(), ec);
  if (!ec) acc.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acc.bind(ep, ec);
  if (!ec) acc.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return base::Errorf("listen %s: %s", config.Listen, Lower(ec.message()));
  auto local = acc.local_endpoint(ec);
  impl->port = local.port();
  impl->address = (local.address().is_v6() ? "[" + local.address().to_string() + "]"
                                           : local.address().to_string()) +
                  ":" + std::to_string(local.port());

  impl->Accept();
  Impl* raw = impl.get();
  for (int i = 0; i < n; ++i) raw->threads.emplace_back([raw] { raw->ioc.run(); });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::string Server::address() const {
  return impl_->address;
}
uint16_t Server::port() const {
  return impl_->port;
}
void Server::SetMaintenance(bool on) {
  impl_->shared.maintenance = on;
}
int64_t Server::active_connections() const {
  return impl_->shared.active.load();
}

void Server::Shutdown() {
  std::lock_guard lock(impl_->stop_mu);
  if (impl_->stopped.load()) return;
  Impl* im = impl_.get();
  Shared& sh = im->shared;
  sh.draining = true;
  net::post(im->acceptor.get_executor(), [im] {
    beast::error_code ec;
    im->acceptor.close(ec);
  });
  std::vector<std::function<void()>> drainers;
  {
    std::lock_guard slock(sh.sessions_mu);
    for (auto& [id, e] : sh.sessions) drainers.push_back(e.close_if_waiting);
  }
  for (auto& drain : drainers) drain();
  auto deadline = Clock::now() + std::chrono::milliseconds(sh.config.Limits.DrainTimeoutMS);
  while (sh.active.load() > 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  im->stopped = true;
  im->ioc.stop();
  im->Join();
}

}  // namespace kestrovan::probe
