// The TLS side of an HTTPS probe: certificate, key and protocol choices.
#pragma once

#include <memory>

#include <boost/asio/ssl/context.hpp>

#include "base/error.h"
#include "config.h"

namespace kestrovan::probe {

// A server context with the configured certificate chain and key: TLS 1.2
// and later, HTTP/1.1 as the only application protocol. Errors name the
// file at fault ("tls.key /k.pem: does not match the certificate in ...").
base::Result<std::unique_ptr<boost::asio::ssl::context>> MakeTLSContext(const TLSConfig& tls);

}  // namespace kestrovan::probe
