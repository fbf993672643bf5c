/*
 * Runs AdoptUserLocale under several environments and reads back what each locale category became.
 * Locale and environment both belong to the whole process, so each case sets its variables for one
 * scope and starts from "C", and the test puts the saved locale back at the end. The German cases
 * need that locale installed and are skipped without it.
 */
#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "base/locale.h"
#include "testutil/env_linux.h"

namespace kestrovan::base {
namespace {

using testutil::ScopedEnv;

std::string Category(int category) {
  // A null name only queries. The result is copied into a string because a later setlocale may
  // overwrite the C library's buffer.
  const char* name = std::setlocale(category, nullptr);
  return name ? name : "";
}

// The user's locale comes from the environment, by any of its variables,
// but the C library's messages stay English for the analysis to read.
TEST(AdoptUserLocale, TakesTheEnvironmentsLocaleButKeepsMessagesInEnglish) {
  const std::string saved = Category(LC_ALL);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "the locale de_DE.UTF-8 is missing (scripts/install-deps generates it)";
  }
  struct Case {
    const char* lc_all;
    const char* lang;
    const char* lc_messages;
  };
  const Case cases[] = {
      {"de_DE.UTF-8", nullptr, nullptr},
      {nullptr, "de_DE.UTF-8", nullptr},
      {nullptr, "de_DE.UTF-8", "de_DE.UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("LC_ALL=") + (c.lc_all ? c.lc_all : "-") + " LANG=" +
                 (c.lang ? c.lang : "-") + " LC_MESSAGES=" + (c.lc_messages ? c.lc_messages : "-"));
    ScopedEnv all("LC_ALL", c.lc_all), lang("LANG", c.lang), messages("LC_MESSAGES", c.lc_messages);
    // These would outrank LANG if the developer's own environment had them set, and spoil the
    // cases that rely on LANG alone.
    ScopedEnv numeric("LC_NUMERIC", nullptr), time("LC_TIME", nullptr), ctype("LC_CTYPE", nullptr),
        language("LANGUAGE", nullptr);
    // Without this reset a case could pass on the locale left by the one before it.
    std::setlocale(LC_ALL, "C");
    AdoptUserLocale();
    EXPECT_EQ(Category(LC_CTYPE), "de_DE.UTF-8");
    EXPECT_EQ(Category(LC_TIME), "de_DE.UTF-8");
    EXPECT_EQ(Category(LC_NUMERIC), "de_DE.UTF-8");
    EXPECT_EQ(Category(LC_MESSAGES), "C");
    EXPECT_STREQ(std::strerror(ENOENT), "No such file or directory");
    EXPECT_STREQ(gai_strerror(EAI_NONAME), "Name or service not known");
  }
  // A locale the machine lacks leaves "C".
  {
    ScopedEnv all("LC_ALL", "xx_NO.UTF-8");
    // A failed setlocale changes nothing, so the "C" set here is what must still be in place
    // afterwards.
    std::setlocale(LC_ALL, "C");
    AdoptUserLocale();
    EXPECT_EQ(Category(LC_NUMERIC), "C");
    EXPECT_EQ(Category(LC_MESSAGES), "C");
  }
  std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
}  // namespace kestrovan::base
