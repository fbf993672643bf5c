// The listening side: accepting, admission, worker threads, start-up and
// the drained stop. Connections are served in connection.cpp.
#include <utility>  // before Asio under GCC 12

#include "server.h"

#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "access_log.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/url.h"
#include "connection.h"
#include "pattern.h"
#include "state.h"
#include "tls_context.h"

namespace kestrovan::probe {

namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// The workers run on a raw pointer to this object, so they must be joined before it is destroyed.
// Members are destroyed in reverse order: ioc, with the handlers still queued in it, goes before
// the tls context and the state that connections were given pointers to.
struct Server::Impl {
  ServerState state;  // outlives the io_context, whose handlers hold connections
  std::unique_ptr<ssl::context> tls;
  net::io_context ioc;
  // On a strand of its own: Shutdown closes it while an accept is pending.
  tcp::acceptor acceptor{net::make_strand(ioc)};
  std::vector<std::thread> threads;
  std::string address;
  uint16_t port = 0;
  std::atomic<bool> stopped{false};
  // Held for the whole of Shutdown: a second caller blocks until the first has joined the workers,
  // then sees stopped and returns.
  std::mutex stop_mu;

  explicit Impl(int threads_hint) : ioc(threads_hint) {}

  // Keeps one accept pending: the handler starts the next until the acceptor is closed. Each
  // accepted socket gets a new strand, while the handler itself runs on the acceptor's strand, the
  // one that Shutdown posts its close to.
  void Accept() {
    acceptor.async_accept(
        net::make_strand(ioc), [this](boost::system::error_code ec, tcp::socket s) {
          if (ec) {
            // Closing cancels the pending accept with an error, and on the shared strand is_open
            // is then already false, which ends the chain.
            if (!acceptor.is_open()) return;
            // Out of descriptors and similar: keep serving the connections we have.
            return Accept();
          }
          boost::system::error_code peer_ec;
          auto peer = s.remote_endpoint(peer_ec);
          std::string client = peer_ec ? std::string() : peer.address().to_string();
          std::function<void()> evict;
          if (!state.Admit(client, &evict)) {
            boost::system::error_code ignored;
            s.close(ignored);
            return Accept();
          }
          if (evict) evict();
          // Counted before it is served, so that its Closed cannot come first and take the count
          // below zero.
          state.Opened();
          ServeConnection(&state, std::move(client), std::move(s), tls.get());
          Accept();
        });
  }

  // Binds and listens; fills in address and port.
  base::Error Listen(const std::string& listen) {
    std::string host;
    uint16_t want = 0;
    if (auto err = SplitListen(listen, &host, &want)) return base::Errorf("listen %v", err);
    boost::system::error_code ec;
    auto addr = net::ip::make_address(host, ec);
    if (ec) return base::Errorf("listen %s: %q is not an IP address", listen, host);
    tcp::endpoint ep(addr, want);
    acceptor.open(ep.protocol(), ec);
    if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(ep, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return base::Errorf("listen %s: %s", listen, base::AsciiLower(ec.message()));
    // Read back from the socket, since with port 0 the system picks the number.
    auto local = acceptor.local_endpoint(ec);
    port = local.port();
    address = base::JoinHostPort(local.address().to_string(), local.port());
    return {};
  }

  // After Shutdown the destructor comes here again; joined threads are no longer joinable and are
  // skipped.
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

// Whatever can return an error comes before the first thread starts, so an early return just
// destroys impl with nothing running on it. Listen is the last of these: a bad certificate or log
// path is reported without the port having been taken.
base::Result<std::unique_ptr<Server>> Server::Start(const Config& config) {
  int n = config.Threads > 0 ? static_cast<int>(config.Threads)
                             : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  auto impl = std::make_unique<Impl>(n);
  ServerState& st = impl->state;
  st.config = config;
  st.maintenance = config.Maintenance;
  st.pattern = MakePattern();

  if (!config.AccessLog.empty()) {
    auto log = OpenAccessLog(config.AccessLog);
    if (!log.ok()) return log.error();
    st.log = std::move(log.value());
  }

  if (!config.TLS.Cert.empty()) {
    auto tls = MakeTLSContext(config.TLS);
    if (!tls.ok()) return tls.error();
    impl->tls = std::move(tls.value());
    st.tls = true;
  }

  if (auto err = impl->Listen(config.Listen)) return err;

  // run returns as soon as ioc has no work, so the first accept must be pending before the workers
  // start.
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
  impl_->state.maintenance = on;
}
int64_t Server::active_connections() const {
  return impl_->state.Active();
}

// The workers must keep running up to the stop, because the posted close and the drainers need
// them. Calling this on a worker would make it join itself.
void Server::Shutdown() {
  std::lock_guard lock(impl_->stop_mu);
  if (impl_->stopped.load()) return;
  Impl* im = impl_.get();
  ServerState& st = im->state;
  st.draining = true;
  net::post(im->acceptor.get_executor(), [im] {
    boost::system::error_code ec;
    im->acceptor.close(ec);
  });
  for (auto& drain : st.Drainers()) drain();
  // Requests in flight finish within the drain timeout; the last
  // connection to end wakes this up.
  st.WaitUntilIdle(base::MonoNow() + std::chrono::milliseconds(st.config.Limits.DrainTimeoutMS));
  // Reached after the timeout too: stop then abandons the handlers of connections that are still
  // open.
  im->stopped = true;
  im->ioc.stop();
  im->Join();
}

}  // namespace kestrovan::probe
