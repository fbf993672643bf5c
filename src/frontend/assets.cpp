/*
 * Wraps the embedded byte arrays in one name-sorted table, built by All on first use, which Find
 * then searches by halves.
 */
#include "frontend/assets.h"

#include <algorithm>
#include <cstddef>

namespace kestrovan::frontend {

struct EmbeddedFile {
  const char* name;
  const unsigned char* data;
  std::size_t size;
};
extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;

std::string_view MimeType(std::string_view name) {
  auto ends = [&](std::string_view ext) {
    // The length check comes first because the subtraction would wrap for a name shorter than the
    // extension.
    return name.size() >= ext.size() && name.substr(name.size() - ext.size()) == ext;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

const std::vector<Asset>& All() {
  // Built once and not changed afterwards, so the pointers Find returns stay valid while the
  // program runs.
  static const std::vector<Asset> all = [] {
    std::vector<Asset> out;
    for (std::size_t i = 0; i < kEmbeddedFileCount; ++i) {
      const EmbeddedFile& f = kEmbeddedFiles[i];
      out.push_back({f.name, MimeType(f.name),
                     std::string_view(reinterpret_cast<const char*>(f.data), f.size)});
    }
    std::sort(out.begin(), out.end(),
              [](const Asset& a, const Asset& b) { return a.name < b.name; });
    return out;
  }();
  return all;
}

const Asset* Find(std::string_view name) {
  const auto& all = All();
  auto it = std::lower_bound(all.begin(), all.end(), name,
                             [](const Asset& a, std::string_view n) { return a.name < n; });
  // lower_bound stops at the first name not less than the one asked for, so a missing name lands
  // on its neighbour or the end.
  return it != all.end() && it->name == name ? &*it : nullptr;
}

}  // namespace kestrovan::frontend
