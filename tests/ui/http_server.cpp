// The only translation unit of the host that includes Beast (it compiles
// slowly). Blocking reads and writes on a thread per connection: the host
// serves one browser, and simple blocking code is easy to stop.
#include <utility>  // before Asio under GCC 12

#include "http_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <list>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/http_status.h"

namespace kestrovan::uihost {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// 16 MiB. A request with a larger body makes the read in Serve fail, which ends the connection
// without a response.
constexpr uint64_t kBodyLimit = 16 << 20;

// Returns -1 for anything but a hex digit, so PercentDecode can test both digits before it
// combines them.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A '%' without two hex digits after it is copied as it stands, and '+' stays a plus. For "%2F"
// the digits 2 and 15 give 2 * 16 + 15 = 47, which is '/'.
std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
      out += static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Serve stores header names in lower case, so a name passed with capitals finds nothing. A missing
// header reads as empty.
std::string Request::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

// The first match wins. Names are compared undecoded and only the value is decoded; an absent name
// and one without '=' both give an empty string.
std::string Request::param(std::string_view name) const {
  std::string_view q = query;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      return eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return {};
}

struct Server::Impl {
  net::io_context io;
  tcp::acceptor acceptor{io};
  Handler handler;
  uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptThread;

  // The connection's thread keeps a reference to its entry, so entries must not move while it
  // runs; std::list guarantees that.
  struct Conn {
    std::shared_ptr<tcp::socket> socket;
    std::thread thread;
    std::atomic<bool> done{false};
  };
  std::mutex mu;
  std::list<Conn> conns;

  void AcceptLoop() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(io);
      beast::error_code ec;
      acceptor.accept(*socket, ec);
      // Checked before the error, because the connection Stop makes to wake the accept succeeds
      // like any other.
      if (stopping.load()) return;
      if (ec) continue;
      std::lock_guard lock(mu);
      // Finished connections are joined as new ones arrive.
      for (auto it = conns.begin(); it != conns.end();) {
        if (it->done.load()) {
          it->thread.join();
          it = conns.erase(it);
        } else {
          ++it;
        }
      }
      Conn& c = conns.emplace_back();
      c.socket = socket;
      c.thread = std::thread([this, &c] {
        Serve(*c.socket);
        // Set as the thread's last step, so the join in AcceptLoop hardly waits.
        c.done.store(true);
      });
    }
  }

  void Serve(tcp::socket& socket) {
    // Lives across requests: a read may already have taken in bytes of the next one.
    beast::flat_buffer buf;
    beast::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    while (!stopping.load()) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(kBodyLimit);
      http::read(socket, buf, parser, ec);
      if (ec) break;
      const auto& m = parser.get();
      Request r;
      r.method = std::string(m.method_string());
      std::string_view target(m.target().data(), m.target().size());
      size_t q = target.find('?');
      // Split before decoding, so an encoded "%3F" stays part of the path. The query is kept
      // encoded for param, which must split at '&' and '=' first.
      r.path = PercentDecode(target.substr(0, q));
      if (q != std::string_view::npos) r.query = std::string(target.substr(q + 1));
      for (const auto& f : m) {
        std::string name(f.name_string());
        for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        r.headers[name] = std::string(f.value());
      }
      r.body = m.body();
      bool keep = m.keep_alive();
      Response res = handler(r);
      // A stream has no known length, so closing the connection marks its end and no further
      // request is read from it.
      if (res.stream) {
        std::string head = base::Format(
            "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nCache-Control: no-store\r\n"
            "Connection: close\r\n\r\n",
            res.status, base::HTTPStatusText(res.status), res.type);
        net::write(socket, net::buffer(head), ec);
        if (!ec) {
          res.stream([&socket](std::string_view chunk) {
            beast::error_code wec;
            net::write(socket, net::buffer(chunk.data(), chunk.size()), wec);
            return !wec;
          });
        }
        break;
      }
      http::response<http::string_body> out{static_cast<http::status>(res.status), m.version()};
      out.set(http::field::content_type, res.type);
      out.set(http::field::cache_control, "no-store");
      out.body() = std::move(res.body);
      out.keep_alive(keep);
      // Derives Content-Length from the body, so it has to follow the body's assignment.
      out.prepare_payload();
      http::write(socket, out, ec);
      if (ec || !keep) break;
    }
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  Stop();
}

base::Result<std::unique_ptr<Server>> Server::Start(uint16_t port, Handler handler) {
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  beast::error_code ec;
  tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), port);
  // Each step runs only if the previous ones succeeded, so ec keeps the first failure.
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return base::Errorf("listen 127.0.0.1:%d: %s", static_cast<int>(port), ec.message());
  // With port 0 the system picks a free port, known only after the bind.
  impl->port = impl->acceptor.local_endpoint().port();
  // Stays valid when impl moves into the Server, since the Impl itself does not move.
  Impl* raw = impl.get();
  impl->acceptThread = std::thread([raw] { raw->AcceptLoop(); });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

uint16_t Server::port() const {
  return impl_->port;
}

bool Server::stopping() const {
  return impl_->stopping.load();
}

// Only the first call does the work; a later one, such as the destructor's, returns at once.
void Server::Stop() {
  if (impl_->stopping.exchange(true)) return;
  // A blocked accept is woken by a connection of our own.
  {
    net::io_context io;
    tcp::socket wake(io);
    beast::error_code ec;
    wake.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), impl_->port), ec);
  }
  // Joined before the connections are walked, so none can be added afterwards.
  impl_->acceptThread.join();
  beast::error_code ec;
  impl_->acceptor.close(ec);
  std::lock_guard lock(impl_->mu);
  // Shutting down the sockets ends reads that block in Serve; without it the joins below could
  // wait on an idle browser connection.
  for (auto& c : impl_->conns) c.socket->shutdown(tcp::socket::shutdown_both, ec);
  for (auto& c : impl_->conns) c.thread.join();
  impl_->conns.clear();
}

}  // namespace kestrovan::uihost
