// What the server answers to a request, decided from its header alone. The
// connection carries the answer out: writes a small response, streams a
// download, or reads an upload's body and then answers it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "state.h"

namespace kestrovan::probe {

// What a request's header says, as far as the handlers care.
struct RequestHead {
  std::string_view method;
  std::string_view target;
  bool chunked = false;
  std::optional<uint64_t> content_length;
  // The client asked to stay connected (and the server is not draining).
  bool keep_alive = false;
};

struct Answer {
  enum class Kind {
    kSmall,     // status, extra_headers and body, all known now
    kDownload,  // `length` bytes of the pattern
    kUpload,    // read `length` body bytes, then answer with their count
  };
  Kind kind = Kind::kSmall;
  int status = 0;
  std::string body;
  std::string extra_headers;  // complete header lines
  int64_t length = 0;
  bool keep_alive = false;
  // A HEAD request: the headers of the answer without its body.
  bool head_only = false;
  // The request has a body that will not be read: after the answer the
  // connection lingers, then closes.
  bool unread_body = false;
};

Answer Handle(const RequestHead& req, const ServerState& state);

}  // namespace kestrovan::probe
