// A small HTTP/1.1 server on loopback for the browser-test host: one
// thread per connection, so a handler may block (a diagnostic runs for as
// long as it runs) while other requests go on beside it.
//
// Threads: handlers run on the connection's thread, several at once; they
// must be safe to call concurrently. Stop() may be called from any thread
// other than a handler's; it closes every connection and joins them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kestrovan::uihost {

struct Request {
  std::string method;
  std::string path;                            // decoded path, without the query
  std::string query;                           // raw text after "?"
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string header(const std::string& lower_name) const;
  // One query parameter, percent-decoded; empty when absent.
  std::string param(std::string_view name) const;
};

// Writes one piece of a streamed body; false once the peer has gone.
using StreamWrite = std::function<bool(std::string_view)>;

struct Response {
  int status = 200;
  std::string type = "application/json";
  std::string body;
  // When set, the body is streamed instead: the headers go out without a
  // length and the connection ends when this returns.
  std::function<void(const StreamWrite&)> stream;
};

using Handler = std::function<Response(const Request&)>;

class Server {
 public:
  // Listens on 127.0.0.1:`port` (0: any free port).
  static base::Result<std::unique_ptr<Server>> Start(uint16_t port, Handler handler);
  ~Server();
  uint16_t port() const;
  void Stop();
  // True once Stop() began; streaming handlers poll it.
  bool stopping() const;

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

std::string PercentDecode(std::string_view s);

}  // namespace kestrovan::uihost
