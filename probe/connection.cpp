// The only translation unit that includes Beast (it compiles slowly).
//
// Beast parses request headers; responses are written as plain text plus
// body buffers, so a download is one header string followed by slices of
// the shared pattern buffer, and an upload body is read straight from the
// socket into a small per-connection buffer and counted.
#include <utility>  // before Asio under GCC 12

#include "connection.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>

#include "access_log.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/time.h"
#include "handlers.h"
#include "rate_guard.h"
#include "response.h"

namespace kestrovan::probe {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

constexpr size_t kWriteChunk = 256 << 10;
constexpr size_t kReadChunk = 128 << 10;
constexpr size_t kHeaderLimit = 16 << 10;
constexpr size_t kLingerBytes = 8 << 20;
constexpr auto kLingerTime = std::chrono::seconds(2);

double MillisSince(base::MonoTime t) {
  return std::chrono::duration<double, std::milli>(base::MonoNow() - t).count();
}

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(base::MonoNow().time_since_epoch())
      .count();
}

template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  template <class... Args>
  Session(ServerState* sh, std::string client, tcp::socket socket, Args&&... args)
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
    sh_->Closed();
  }

  void Run() {
    {
      std::lock_guard lock(sh_->sessions_mu);
      id_ = ++sh_->next_session;
      std::weak_ptr<Session> weak = this->shared_from_this();
      ServerState::Entry& e = sh_->sessions[id_];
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

  // ---- one request ----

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
        return SendSmall(431, ErrorBody("request header too large"), false);
      }
      if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
          ec != http::error::end_of_stream && ec != http::error::partial_message) {
        return SendSmall(400, ErrorBody("malformed request: " + ec.message()), false);
      }
      return Close();
    }
    const auto& h = parser_->get();
    method_ = std::string(h.method_string());
    target_ = std::string(h.target());
    RequestHead req;
    req.method = method_;
    req.target = target_;
    req.chunked = parser_->chunked();
    if (auto n = parser_->content_length()) req.content_length = *n;
    req.keep_alive = parser_->keep_alive() && !sh_->draining.load();
    Answer a = Handle(req, *sh_);
    keep_alive_ = a.keep_alive;
    head_only_ = a.head_only;
    unread_body_ = a.unread_body;
    switch (a.kind) {
      case Answer::Kind::kSmall:
        return SendSmall(a.status, std::move(a.body), a.keep_alive, a.extra_headers);
      case Answer::Kind::kDownload:
        return StartDownload(a.length);
      case Answer::Kind::kUpload:
        return StartUpload(a.length);
    }
  }

  // A response whose body is in memory (or none for HEAD).
  void SendSmall(int status, std::string body, bool keep_alive, std::string_view extra = {}) {
    keep_alive_ = keep_alive && !sh_->draining.load();
    status_ = status;
    head_ = ResponseHead(status, static_cast<int64_t>(body.size()), kJSONType, extra, keep_alive_);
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
    status_ = 200;
    head_ = ResponseHead(200, size, kOctetStreamType,
                         base::Format("X-Kestrovan-Server-Processing-Ms: %.3f\r\n", processing),
                         keep_alive_);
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

  void StartUpload(int64_t length) {
    expected_ = length;
    // Body bytes that arrived with the header.
    int64_t take = std::min<int64_t>(static_cast<int64_t>(buf_.size()), expected_);
    buf_.consume(static_cast<size_t>(take));
    in_bytes_ = take;
    rate_.Start();
    auto expect = parser_->get()[http::field::expect];
    if (base::AsciiLower(std::string(expect.data(), expect.size())) == "100-continue" &&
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
    double ms = std::round(MillisSince(start_) * 1000.0) / 1000.0;
    SendSmall(200, UploadBody(sh_->config, in_bytes_, ms), keep_alive_);
  }

  // ---- end of a request ----

  void Finish() {
    if (sh_->log) {
      LogAccess(*sh_->log, {.remote = remote_,
                            .tls = sh_->tls,
                            .method = method_,
                            .target = target_,
                            .status = status_,
                            .bytes_in = in_bytes_,
                            .bytes_out = out_bytes_,
                            .duration_ms = MillisSince(start_)});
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
  ServerState* sh_;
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
  std::string head_, body_;
  int64_t remaining_ = 0;
  size_t offset_ = 0;
  int64_t expected_ = 0;
  bool unread_body_ = false;
  size_t linger_left_ = 0;
  std::unique_ptr<char[]> read_buf_;
  RateGuard rate_;
};

}  // namespace

void ServeConnection(ServerState* state, std::string client, tcp::socket socket,
                     ssl::context* tls) {
  if (tls != nullptr) {
    std::make_shared<Session<ssl::stream<beast::tcp_stream>>>(state, std::move(client),
                                                              std::move(socket), *tls)
        ->Run();
  } else {
    std::make_shared<Session<beast::tcp_stream>>(state, std::move(client), std::move(socket))
        ->Run();
  }
}

}  // namespace kestrovan::probe
