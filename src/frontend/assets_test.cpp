/*
 * Compares the embedded table with the folder on disk, byte for byte and by count, then looks up
 * what index.html refers to in that table.
 */
#include "frontend/assets.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace kestrovan::frontend {
namespace {

std::string ReadFile(const std::filesystem::path& p) {
  // Binary mode keeps line endings untranslated, which the byte comparison needs on Windows.
  std::ifstream in(p, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(Assets, EveryDocumentOfTheFolderIsEmbeddedByteForByte) {
  int documents = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KV_FRONTEND_DIR)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".html" && ext != ".js" && ext != ".css" && ext != ".png") continue;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    const Asset* a = Find(name);
    // Ends the test here on a miss, since the next check dereferences the pointer.
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->bytes, ReadFile(entry.path()));
    ++documents;
  }
  // Each folder document was found under its own name, so equal counts mean the table holds
  // nothing beyond them.
  EXPECT_EQ(static_cast<std::size_t>(documents), All().size());
  EXPECT_EQ(Find("missing.js"), nullptr);
  EXPECT_EQ(Find("/index.html"), nullptr);
  EXPECT_EQ(Find("index.html")->mime, "text/html; charset=utf-8");
  EXPECT_EQ(Find("home.js")->mime, "text/javascript; charset=utf-8");
  EXPECT_EQ(Find("kestrovan-brand.png")->mime, "image/png");
}

// A script or style sheet the document names but the program does not
// carry would leave the window without that page.
TEST(Assets, EverythingTheDocumentLoadsIsEmbedded) {
  const Asset* index = Find("index.html");
  ASSERT_NE(index, nullptr);
  const std::string html(index->bytes);
  // The capture group takes the quoted value alone: src="home.js" gives home.js.
  const std::regex ref(R"re((?:src|href)="([^"]+)")re");
  int scripts = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), ref); it != std::sregex_iterator();
       ++it) {
    const std::string name = (*it)[1];
    SCOPED_TRACE(name);
    // The shell makes the bridge itself.
    if (name == "bridge.js") continue;
    EXPECT_NE(Find(name), nullptr);
    if (name.ends_with(".js")) ++scripts;
  }
  // Without this, a pattern that matched nothing would let the test pass with no script checked.
  EXPECT_GT(scripts, 0);
}

}  // namespace
}  // namespace kestrovan::frontend
