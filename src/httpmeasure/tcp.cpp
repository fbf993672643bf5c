/*
 * Opens a TCP connection and reports how long that took, with the addresses of both ends.
 * MeasureTCP bounds the caller's context by the timeout, times Connect on the monotonic clock and
 * turns its error or addresses into the record. Connect parses the target, resolves a name if
 * there is one, then drives a private io_context on the calling thread until the connect settles
 * or the context ends. A hook on the context stops that loop, so a silent peer can't hold the
 * caller past the timeout.
 */
#include "httpmeasure/tcp.h"

#include <utility>  // before Asio under GCC 12

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "base/format.h"
#include "base/url.h"
#include "dnsmeasure/resolver.h"
#include "httpmeasure/tcp_internal.h"

namespace kestrovan::httpmeasure {
namespace asio = boost::asio;
using asio::ip::tcp;

// The cast drops what is below a microsecond: 1,234,567 ns becomes 1234 us and then 1.234.
double ms(base::Duration d) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()) /
         1000.0;
}

namespace {

std::string EndpointText(const tcp::endpoint& e) {
  if (e.address().is_v6()) return base::Format("[%s]:%d", e.address().to_string(), e.port());
  return base::Format("%s:%d", e.address().to_string(), e.port());
}

// Connects to the first address that accepts; the error is that of the last try.
base::Error Connect(const base::Context& ctx, const std::string& target, std::string* local,
                    std::string* remote) {
  std::string host;
  uint16_t port = 0;
  if (!base::SplitHostPort(target, &host, &port)) {
    return base::Errorf(base::ErrorKind::kInvalidInput,
                        "dial tcp %s: missing or invalid port in address", target);
  }
  std::vector<tcp::endpoint> endpoints;
  boost::system::error_code ec;
  // An IP literal parses here and skips the resolver; other text sets ec and is looked up as a
  // name.
  auto literal = asio::ip::make_address(host, ec);
  if (!ec) {
    endpoints.emplace_back(literal, port);
  } else {
    auto found = dnsmeasure::LookupHost(ctx, host);
    if (!found.ok()) return base::Errorf("dial tcp %s: %w", target, found.error());
    for (const auto& a : found.value()) {
      auto addr = asio::ip::make_address(a, ec);
      // Addresses that don't parse are skipped. If none is left, async_connect reports not_found,
      // which becomes kIO below.
      if (!ec) endpoints.emplace_back(addr, port);
    }
  }

  auto io = std::make_shared<asio::io_context>();
  tcp::socket sock(*io);
  // The hook holds its own reference to io, so the context it stops is alive whenever it runs.
  base::DoneHook hook = ctx.OnDone([io] { io->stop(); });
  bool done = false;
  boost::system::error_code result;
  tcp::endpoint peer;
  asio::async_connect(sock, endpoints,
                      [&](const boost::system::error_code& e, const tcp::endpoint& ep) {
                        result = e;
                        peer = ep;
                        done = true;
                      });
  while (!done && !ctx.Done() && !io->stopped()) io->run_one();
  hook.Release();
  if (!done) {
    base::Error e = ctx.Err();
    // The pending handler refers to locals of this function. Nothing runs io after this point, so
    // it is dropped uncalled.
    sock.close(ec);
    if (e.Is(base::DeadlineExceeded())) {
      return base::Errorf(base::ErrorKind::kTimedOut, "dial tcp %s: i/o timeout", target);
    }
    return base::Errorf("dial tcp %s: %w", target, e);
  }
  if (result) {
    base::ErrorKind kind = result == asio::error::connection_refused ? base::ErrorKind::kRefused
                           : result == asio::error::timed_out        ? base::ErrorKind::kTimedOut
                                                                     : base::ErrorKind::kIO;
    return base::Errorf(kind, "dial tcp %s: %s", target, result.message());
  }
  // Has to come before close, after which the socket has no local address to give.
  auto le = sock.local_endpoint(ec);
  if (!ec) *local = EndpointText(le);
  *remote = EndpointText(peer);
  sock.close(ec);
  return base::Error();
}

}  // namespace

model::TCPMeasurement MeasureTCP(const base::Context& ctx, const std::string& target,
                                 base::Duration timeout) {
  model::TCPMeasurement m;
  m.Target = target;
  m.StartedAt = base::Time::Now();
  auto [cctx, cancel] = base::WithTimeout(ctx, timeout);
  auto start = base::MonoNow();
  std::string local, remote;
  base::Error err = Connect(cctx, target, &local, &remote);
  // Set on failure too, and includes the name lookup if there was one.
  m.DurationMS = ms(base::MonoNow() - start);
  cancel();
  if (err) {
    m.Error = err.message();
    m.ErrorKind = base::ErrorKindCode(err.kind());
  } else {
    m.LocalAddress = local;
    m.RemoteAddress = remote;
  }
  return m;
}

}  // namespace kestrovan::httpmeasure
