// One accepted connection, served until it closes: the TLS handshake, then
// requests one after another (read the header, let the handlers decide,
// write the answer) while the connection is kept alive, then lingering
// after an unread body, and the close.
#pragma once

#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "state.h"

namespace kestrovan::probe {

// Starts serving `socket` on its own strand and returns. `client` is the
// peer's address (for the per-client limit); `tls` is null for plain HTTP.
// The connection must have been counted with state->Opened(); it calls
// state->Closed() when its last handler has run.
void ServeConnection(ServerState* state, std::string client, boost::asio::ip::tcp::socket socket,
                     boost::asio::ssl::context* tls);

}  // namespace kestrovan::probe
