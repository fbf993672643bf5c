// The page's documents, embedded in the program at build time: every
// .html, .js, .css and .png file of this folder, served at the root of the
// page's origin by the window shell and by the browser-test host alike.
#pragma once

#include <string_view>
#include <vector>

namespace kestrovan::frontend {

struct Asset {
  std::string_view name;  // "index.html"
  std::string_view mime;  // "text/html; charset=utf-8"
  std::string_view bytes;
};

// The file named `name` (no folder, no leading slash), or nullptr.
const Asset* Find(std::string_view name);
// Every embedded file, in name order.
const std::vector<Asset>& All();
// The media type the page's files are served with, by extension.
std::string_view MimeType(std::string_view name);

}  // namespace kestrovan::frontend
