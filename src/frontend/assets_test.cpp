#include "frontend/assets.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace kestrovan::frontend {
namespace {

TEST(Assets, EveryDocumentIsEmbeddedByteForByte) {
  for (const char* name : {"index.html", "app.js", "inventory.js", "style.css", "inventory.css",
                           "brand.css", "customer.css", "kestrovan-brand.png"}) {
    SCOPED_TRACE(name);
    const Asset* a = Find(name);
    ASSERT_NE(a, nullptr);
    std::ifstream in(std::string(KV_FRONTEND_DIR) + "/" + name, std::ios::binary);
    std::stringstream want;
    want << in.rdbuf();
    EXPECT_EQ(a->bytes, want.str());
  }
  EXPECT_EQ(Find("missing.js"), nullptr);
  EXPECT_EQ(Find("/index.html"), nullptr);
  EXPECT_EQ(Find("index.html")->mime, "text/html; charset=utf-8");
  EXPECT_EQ(Find("kestrovan-brand.png")->mime, "image/png");
}

}  // namespace
}  // namespace kestrovan::frontend
