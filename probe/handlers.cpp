/*
 * Decides the answer to a request from its parsed header alone, without any I/O. Handle resolves
 * the route, works out whether a body will stay unread, and has Dispatch build the answer for the
 * endpoint; uploads pass their own length checks first. The shared server state is only read here.
 */
#include "handlers.h"

#include <chrono>

#include "base/format.h"
#include "response.h"
#include "route.h"

namespace kestrovan::probe {
namespace {

Answer Small(int status, std::string body, bool keep_alive) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  a.keep_alive = keep_alive;
  return a;
}

Answer Upload(const RequestHead& req, const ServerState& state) {
  // Chunked is enough for a 411, even if a length was parsed too.
  if (req.chunked || !req.content_length) {
    Answer a = Small(411, ErrorBody("Content-Length required"), false);
    a.unread_body = true;
    return a;
  }
  const auto length = static_cast<int64_t>(*req.content_length);
  // The limit is inclusive: with 1000 configured, a length of 1000 goes on and 1001 gets 413.
  if (length > state.config.MaxUploadBytes) {
    // Refused before reading: the body is not wanted, so the connection
    // cannot be reused.
    Answer a =
        Small(413, ErrorBody(base::Format("upload exceeds %d bytes", state.config.MaxUploadBytes)),
              false);
    a.unread_body = true;
    return a;
  }
  Answer a;
  // The status stays 0, because the outcome is known only after the body has been read.
  a.kind = Answer::Kind::kUpload;
  a.length = length;
  a.keep_alive = req.keep_alive;
  return a;
}

Answer Dispatch(const Route& r, const RequestHead& req, bool keep_alive, const ServerState& state) {
  switch (r.endpoint) {
    case Endpoint::kHealth: {
      // Read once, so that status, body and Retry-After agree even if maintenance changes
      // meanwhile.
      bool down = state.InMaintenance();
      Answer a = Small(down ? 503 : 200, HealthBody(state.config, down), keep_alive);
      if (down) a.extra_headers = "Retry-After: 60\r\n";
      return a;
    }
    case Endpoint::kMeta: {
      auto uptime =
          std::chrono::duration_cast<std::chrono::seconds>(base::MonoNow() - state.started);
      return Small(200, MetaBody(state.config, uptime.count(), state.tls), keep_alive);
    }
    case Endpoint::kCapabilities:
      return Small(200, CapabilitiesBody(state.config), keep_alive);
    case Endpoint::kDownload: {
      Answer a;
      a.kind = Answer::Kind::kDownload;
      a.status = 200;
      a.length = r.download_bytes;
      a.keep_alive = keep_alive;
      return a;
    }
    case Endpoint::kUpload:
      return Upload(req, state);
    case Endpoint::kMethodNotAllowed: {
      Answer a = Small(405, ErrorBody("method not allowed"), keep_alive);
      a.extra_headers = std::string("Allow: ") + r.allow + "\r\n";
      return a;
    }
    case Endpoint::kNotFound:
      break;
  }
  return Small(404, ErrorBody("not found"), keep_alive);
}

}  // namespace

Answer Handle(const RequestHead& req, const ServerState& state) {
  Route r = Resolve(req.method, req.target, state.config.DownloadSizes);
  // A Content-Length of 0 counts as no body, so such a request can keep its connection.
  const bool has_body = req.chunked || req.content_length.value_or(0) > 0;
  // Only an upload reads its body; any other request's body is left unread.
  const bool body_left = r.endpoint != Endpoint::kUpload && has_body;
  // Keep-alive is withdrawn before dispatching, since the unread bytes would otherwise be taken
  // for the next request.
  Answer a = Dispatch(r, req, req.keep_alive && !body_left, state);
  a.head_only = r.head;
  if (body_left) a.unread_body = true;
  return a;
}

}  // namespace kestrovan::probe
