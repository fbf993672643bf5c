/*
 * Builds the context that server connections share, stopping at the first certificate or key that
 * fails to load, with the file's path in the error. A callback registered on it settles the ALPN
 * protocol during later handshakes.
 */
#include <utility>  // before Asio under GCC 12

#include "tls_context.h"

#include <openssl/ssl.h>

#include "base/format.h"

namespace kestrovan::probe {

namespace ssl = boost::asio::ssl;

base::Result<std::unique_ptr<ssl::context>> MakeTLSContext(const TLSConfig& tls) {
  auto ctx = std::make_unique<ssl::context>(ssl::context::tls_server);
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                   ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                   ssl::context::single_dh_use);
  boost::system::error_code ec;
  ctx->use_certificate_chain_file(tls.Cert, ec);
  if (ec) return base::Errorf("tls.cert %s: %s", tls.Cert, ec.message());
  ctx->use_private_key_file(tls.Key, ssl::context::pem, ec);
  if (ec) return base::Errorf("tls.key %s: %s", tls.Key, ec.message());
  if (SSL_CTX_check_private_key(ctx->native_handle()) != 1) {
    return base::Errorf("tls.key %s: does not match the certificate in %s", tls.Key, tls.Cert);
  }
  // Agents offer h2 and http/1.1; only HTTP/1.1 is spoken here.
  SSL_CTX_set_alpn_select_cb(
      ctx->native_handle(),
      [](SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
         unsigned int inlen, void*) -> int {
        // ALPN names carry a length byte, here 8 for "http/1.1". On a match sel points into this
        // array, so it is static: OpenSSL reads the name after the callback has returned.
        static const unsigned char kH1[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
        unsigned char* sel = nullptr;
        if (SSL_select_next_proto(&sel, outlen, kH1, sizeof kH1, in, inlen) !=
            OPENSSL_NPN_NEGOTIATED) {
          // A client that offers only h2 is not refused; the handshake goes on with no protocol
          // selected.
          return SSL_TLSEXT_ERR_NOACK;
        }
        *out = sel;
        return SSL_TLSEXT_ERR_OK;
      },
      nullptr);
  return ctx;
}

}  // namespace kestrovan::probe
