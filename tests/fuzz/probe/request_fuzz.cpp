// Request headers as the probe server reads them: Beast's parser with the
// server's limits, then the endpoint choice.
#include <utility>  // before Asio under GCC 12

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "probe/route.h"

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  http::request_parser<http::empty_body> p;
  p.header_limit(16 << 10);
  // Beast's default request body limit is 1 MB, so without this a header that merely declares a
  // larger Content-Length would be refused and its target never tried.
  p.body_limit(std::numeric_limits<std::uint64_t>::max());
  p.eager(false);
  boost::beast::error_code ec;
  p.put(boost::asio::buffer(data, size), ec);
  // A header cut short sets ec to need_more, so incomplete input ends here as an ordinary refusal.
  if (ec || !p.is_header_done()) return 0;
  const auto& h = p.get();
  std::string_view method(h.method_string().data(), h.method_string().size());
  std::string_view target(h.target().data(), h.target().size());
  static const std::vector<int64_t> offered = {100'000, 1'000'000, 50'000'000};
  auto r = kestrovan::probe::Resolve(method, target, offered);
  // All offered sizes are positive, so a download endpoint must come with a positive byte count.
  if (r.endpoint == kestrovan::probe::Endpoint::kDownload && r.download_bytes <= 0) std::abort();
  std::string path = kestrovan::probe::NormalizePath(target);
  if (path.find("//") != std::string::npos || path.find('?') != std::string::npos) std::abort();
  return 0;
}
