// A saved report may hold anything; the evidence document made from it is
// opened in a browser. Any report that decodes must render without fault
// into a document that starts as one, runs no script, keeps every
// picture closed with finite coordinates, and is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/strings.h"
#include "evidence/evidence.h"
#include "model/model.h"

namespace {

size_t Count(const std::string& s, std::string_view part) {
  size_t n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
  return n;
}

// Every attribute of every picture but its namespace is numbers, names
// and colours; a value that is not finite would be written "n/a".
bool FinitePictures(const std::string& html) {
  for (size_t at = html.find("<svg "); at != std::string::npos; at = html.find("<svg ", at + 1)) {
    size_t end = html.find("</svg>", at);
    for (size_t q = html.find("=\"", at); q < end; q = html.find("=\"", q + 1)) {
      size_t close = html.find('"', q + 2);
      bool ns = html.compare(q - 5, 5, "xmlns") == 0;
      if (!ns && html.substr(q + 2, close - q - 2).find('/') != std::string::npos) return false;
      q = close;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto report = kestrovan::model::DecodeReport(in);
  if (!report.ok()) return 0;
  std::string html = kestrovan::evidence::Render(report.value(), in);
  std::string lower = html;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (html.rfind("<!DOCTYPE html>\n", 0) != 0) std::abort();
  if (lower.find("<script") != std::string::npos) std::abort();
  if (Count(html, "<svg ") != Count(html, "</svg>")) std::abort();
  if (!FinitePictures(html)) std::abort();
  if (!kestrovan::base::IsValidUtf8(html)) std::abort();
  return 0;
}
