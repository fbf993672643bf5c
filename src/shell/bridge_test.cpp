/*
 * Checks the bridge's functions by the text and values they return. No JavaScript runs here, so
 * the page's half is covered only by looking for certain fragments in its source. Malformed
 * messages and addresses come from tables, with SCOPED_TRACE naming the failing row. The script
 * tests read the emitted literals back with base::JsonReader and compare them with what went in,
 * so writer and reader have to agree. The address table puts each URI through navigation, external
 * link and document lookup together, which keeps the three answers consistent.
 */
#include "shell/bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"

namespace kestrovan::shell {
namespace {

using ::testing::HasSubstr;

TEST(ParseMessage, ReadsEachKind) {
  auto call = ParseMessage(
      R"({"type":"call","id":7,"name":"StartTest","args":[ {"Profile":"full"} , "x"]})");
  // ASSERT, not EXPECT: the lines below read value(), which needs a successful result.
  ASSERT_TRUE(call.ok()) << call.error().message();
  EXPECT_EQ(call.value().type, Message::Type::kCall);
  EXPECT_EQ(call.value().id, 7u);
  EXPECT_EQ(call.value().name, "StartTest");
  // The arguments go to the operation exactly as the page wrote them.
  EXPECT_EQ(call.value().args, R"([ {"Profile":"full"} , "x"])");

  // Covers three things at once: "type" after the other keys, an unknown key with a nested value,
  // and no args, which must come out as "[]". The id is 2^53 - 1, the largest integer up to which
  // a JavaScript number is exact, so it must not lose digits.
  auto bare =
      ParseMessage(R"({"name":"Version","id":9007199254740991,"type":"call","extra":{"a":[1]}})");
  ASSERT_TRUE(bare.ok()) << bare.error().message();
  EXPECT_EQ(bare.value().id, 9007199254740991u);
  EXPECT_EQ(bare.value().args, "[]");

  // Unlike args, a url is decoded: "\/" becomes "/" and "\"" becomes a plain quote.
  auto open = ParseMessage(R"({"type":"open","url":"https:\/\/example.org\/a?b=\"c\""})");
  ASSERT_TRUE(open.ok()) << open.error().message();
  EXPECT_EQ(open.value().type, Message::Type::kOpen);
  EXPECT_EQ(open.value().url, R"(https://example.org/a?b="c")");

  // White space around the object is no error, whereas other text after it is.
  auto ready = ParseMessage(R"( {"type":"ready"} )");
  ASSERT_TRUE(ready.ok()) << ready.error().message();
  EXPECT_EQ(ready.value().type, Message::Type::kReady);
}

TEST(ParseMessage, RefusesMalformedMessages) {
  struct Case {
    const char* in;
    // A part of the message is enough. Rows with just "message:" fail inside the JSON reader or at
    // the opening brace, and leave the reader free to word its own errors.
    const char* error;
  };
  // The id rows show that valid JSON is not enough: 1e3 is a whole number in JSON but is refused
  // for its form, and the 23-digit one exceeds what 64 bits hold, 18446744073709551615. An args of
  // "[]" in quotes is a string and not an array. The last row has no type at all and is reported
  // as an empty one.
  const Case cases[] = {
      {"", "message:"},
      {"[]", "message:"},
      {R"({"type":"call","id":1,"name":"X","args":[})", "message:"},
      {R"({"type":"call","id":1,"name":"X"} x)", "text after the object"},
      {R"({"type":"call","name":"X","args":[]})", "call without an id"},
      {R"({"type":"call","id":0,"name":"X"})", "id 0 is not a positive whole number"},
      {R"({"type":"call","id":-3,"name":"X"})", "id -3 is not"},
      {R"({"type":"call","id":1.5,"name":"X"})", "id 1.5 is not"},
      {R"({"type":"call","id":1e3,"name":"X"})", "id 1e3 is not"},
      {R"({"type":"call","id":99999999999999999999999,"name":"X"})", "is not a positive"},
      {R"({"type":"call","id":"1","name":"X"})", "message:"},
      {R"({"type":"call","id":1})", "call without an operation name"},
      {R"({"type":"call","id":1,"name":""})", "call without an operation name"},
      {R"({"type":"call","id":1,"name":"X","args":{"a":1}})", "args is not an array"},
      {R"({"type":"call","id":1,"name":"X","args":"[]"})", "args is not an array"},
      {R"({"type":"open"})", "open without a url"},
      {R"({"type":"shutdown"})", R"(unknown type "shutdown")"},
      {R"({})", R"(unknown type "")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto m = ParseMessage(c.in);
    // A row that is wrongly accepted ends the whole test here, because error() below needs a
    // failed result.
    ASSERT_FALSE(m.ok());
    EXPECT_THAT(m.error().message(), HasSubstr(c.error));
  }
}

// A script is `prefix` + one JSON string literal per text + `suffix`; the
// literals decode to exactly the texts, so nothing can break out.
std::vector<std::string> Literals(std::string_view script, std::string_view prefix) {
  EXPECT_EQ(script.substr(0, prefix.size()), prefix);
  std::string_view rest = script.substr(prefix.size());
  std::vector<std::string> out;
  // Reads literal after literal until something other than a quote follows. If a text had ended
  // its literal early, the remainder would show up in rest and fail the comparison with the
  // suffix.
  while (!rest.empty() && rest.front() == '"') {
    base::JsonReader rd(rest);
    std::string_view s;
    std::string scratch;
    EXPECT_TRUE(rd.ReadString(&s, &scratch)) << rd.error();
    // Copied because s may point into scratch, which ends with this pass, and because callers may
    // hand in a temporary script.
    out.emplace_back(s);
    // The offset is where the reader stopped, just behind the closing quote, so the next pass
    // starts at the separator or the suffix.
    rest.remove_prefix(rd.offset());
    if (rest.substr(0, 2) == ", ") rest.remove_prefix(2);
  }
  // This suffix belongs to SettleScript. DeliverScript ends in ") : 0)" and is therefore taken
  // apart by hand in the test below.
  EXPECT_EQ(rest, ") : false)");
  return out;
}

TEST(Scripts, CarryAnyTextAsOneLiteral) {
  // Each text holds something that could end or damage a literal: quotes, a closing script tag,
  // backslashes, line breaks, the separators U+2028 and U+2029 as UTF-8 bytes, and control bytes.
  // The NUL entry needs its length, 3 + 1 + 4 = 8, since a plain C string would stop after "nul".
  const std::string texts[] = {
      "",
      R"({"report":{"name":"a\"b"}})",
      "\"); window.__pwned = 1; (\"",
      "</script><script>alert(1)</script>",
      "back\\slash\nnew line\r\ttab",
      "line\xe2\x80\xa8separator\xe2\x80\xa9paragraph",
      std::string("nul\0byte", 8),
      "\x1b[31m\x7f",
  };
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    std::string ok = SettleScript(42, true, t);
    EXPECT_EQ(
        Literals(ok, "(window.__kestrovanBridge ? window.__kestrovanBridge.settle(42, true, "),
        std::vector<std::string>{t});
    // A rejection carries its error text through the same quoting, so it must survive just as well
    // as a result.
    std::string fail = SettleScript(3, false, t);
    EXPECT_EQ(
        Literals(fail, "(window.__kestrovanBridge ? window.__kestrovanBridge.settle(3, false, "),
        std::vector<std::string>{t});
    // No raw line terminator: the script stays one statement on one line.
    EXPECT_EQ(ok.find('\n'), std::string::npos);
  }

  // The event name carries a quote too, which shows that both arguments are quoted and not only
  // the payload.
  std::string ev = DeliverScript("diagnostic-progress\"", "{\"x\":\"</script>\"}");
  std::string_view rest = ev;
  std::string prefix = "(window.__kestrovanBridge ? window.__kestrovanBridge.deliver(";
  ASSERT_EQ(rest.substr(0, prefix.size()), prefix);
  // The suffix ") : 0)" is 6 characters long; the same 6 is taken off the end in the next step.
  ASSERT_EQ(rest.substr(rest.size() - 6), ") : 0)");
  rest = rest.substr(prefix.size(), rest.size() - prefix.size() - 6);
  // What remains is two literals with a comma between them. In brackets they form a JSON array, so
  // the reader can split them; a text that broke out of its literal would not come back as these
  // two elements.
  std::string array = "[" + std::string(rest) + "]";
  base::JsonReader rd(array);
  std::vector<std::string> got;
  ASSERT_TRUE(rd.BeginArray());
  while (rd.NextElement()) {
    std::string_view s;
    std::string scratch;
    ASSERT_TRUE(rd.ReadString(&s, &scratch));
    got.emplace_back(s);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"diagnostic-progress\"", "{\"x\":\"</script>\"}"}));
}

// The bytes 0xff and 0xfe never occur in UTF-8. Each must turn into a U+FFFD of its own, the bytes
// ef bf bd, so two bad bytes give two marks. The C++ strings are split before "b" because it is a
// hex digit and would otherwise be read as part of the escape.
TEST(Scripts, InvalidUTF8BecomesReplacementCharacters) {
  auto lit = Literals(SettleScript(1, true,
                                   "a\xff\xfe"
                                   "b"),
                      "(window.__kestrovanBridge ? window.__kestrovanBridge.settle(1, true, ");
  // Guards the index below: with no literal found, lit[0] would not exist.
  ASSERT_EQ(lit.size(), 1u);
  EXPECT_EQ(lit[0],
            "a\xef\xbf\xbd\xef\xbf\xbd"
            "b");
}

TEST(BridgeScript, DefinesTheContractAndQuotesTheConfig) {
  // The address mixes both kinds of quotes. Only the double ones need a backslash in the expected
  // text, and the empty second address must still appear as "".
  std::string js = BridgeScript({"https://rel.example/release.json?a=\"b\"&c='d'</script>", ""});
  EXPECT_THAT(
      js, HasSubstr("window.kestrovan = Object.freeze({call: call, on: on, openURL: openURL})"));
  EXPECT_THAT(
      js, HasSubstr(
              R"(releaseManifestURL: "https://rel.example/release.json?a=\"b\"&c='d'</script>")"));
  EXPECT_THAT(js, HasSubstr(R"(releaseHomeURL: "")"));
  // The script text spells the handler's name out, since a raw string cannot use the constant.
  // This ties the two together: renaming only one of them fails here.
  EXPECT_THAT(js, HasSubstr("messageHandlers." + std::string(kMessageHandler)));
}

TEST(Addresses, AppOriginAndExternalLinks) {
  struct Case {
    const char* uri;
    Navigation nav;
    const char* document;  // nullptr: none
  };
  // A row may have kLoad and no document: the origin decides the navigation, the path decides the
  // document. "https:example.com" is refused because the two slashes are part of the required
  // prefix.
  const Case cases[] = {
      {"kestrovan://app/index.html", Navigation::kLoad, "index.html"},
      {"kestrovan://app/", Navigation::kLoad, "index.html"},
      {"kestrovan://app", Navigation::kLoad, "index.html"},
      {"KESTROVAN://App/app.js", Navigation::kLoad, "app.js"},
      {"kestrovan://app/style.css?v=2#top", Navigation::kLoad, "style.css"},
      {"kestrovan://app/#devices", Navigation::kLoad, "index.html"},
      {"kestrovan://app/bridge.js", Navigation::kLoad, "bridge.js"},
      // Documents are flat: nested and climbing paths name nothing.
      {"kestrovan://app/sub/app.js", Navigation::kLoad, nullptr},
      {"kestrovan://app/../etc/passwd", Navigation::kLoad, nullptr},
      {"kestrovan://app/..\\x", Navigation::kLoad, nullptr},
      // Other hosts of the scheme are not the page's origin.
      {"kestrovan://apps/index.html", Navigation::kRefuse, nullptr},
      {"kestrovan://app.evil/index.html", Navigation::kRefuse, nullptr},
      {"kestrovan://other/index.html", Navigation::kRefuse, nullptr},
      {"about:blank", Navigation::kLoad, nullptr},
      {"https://www.example.com/help", Navigation::kOpenExternally, nullptr},
      {"HTTP://Example.com", Navigation::kOpenExternally, nullptr},
      {"https://", Navigation::kRefuse, nullptr},
      {"https:///path", Navigation::kRefuse, nullptr},
      {"https://a b", Navigation::kRefuse, nullptr},
      {"https://a\nb", Navigation::kRefuse, nullptr},
      {"https:example.com", Navigation::kRefuse, nullptr},
      {"file:///etc/passwd", Navigation::kRefuse, nullptr},
      {"javascript:alert(1)", Navigation::kRefuse, nullptr},
      {"data:text/html,<b>x</b>", Navigation::kRefuse, nullptr},
      {"ftp://example.com/", Navigation::kRefuse, nullptr},
      {"", Navigation::kRefuse, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(DecideNavigation(c.uri), c.nav);
    // External must hold for exactly the rows that open in the browser, so an address can never be
    // both the page's own and external.
    EXPECT_EQ(IsExternalURL(c.uri), c.nav == Navigation::kOpenExternally);
    auto doc = DocumentName(c.uri);
    if (c.document == nullptr) {
      // The message is evaluated only when the check fails, which is when doc holds a value, so
      // the dereference is valid.
      EXPECT_FALSE(doc.has_value()) << *doc;
    } else {
      EXPECT_EQ(doc.value_or("<none>"), c.document);
    }
  }
}

}  // namespace
}  // namespace kestrovan::shell
