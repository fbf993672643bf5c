/*
 * Checks how a targets file is loaded, validated and queried, and how its location is chosen. The
 * loading tests write JSON text to a scratch folder and go through Load, so file access is
 * exercised together with parsing. The query tests build the model in memory, and the location
 * test swaps the file system for a list of paths. Error messages are compared as text, so
 * rewording one in the loader means changing the expectations here too.
 */
#include "targets/targets.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "base/files.h"
#include "testutil/testutil.h"

namespace kestrovan::targets {
namespace {

class TargetsTest : public ::testing::Test {
 protected:
  // Each call replaces the same targets.json, so load one text before writing the next. The write
  // returns an error that tests true on failure, hence EXPECT_FALSE.
  std::string Write(const std::string& text) {
    std::string p = dir_ + "/targets.json";
    EXPECT_FALSE(base::WriteFileAtomic(p, text, 0644));
    return p;
  }
  testutil::TempDir tmp_;
  // Bound to the string inside tmp_, so tmp_ must stay declared above it: members are initialised
  // in declaration order.
  const std::string& dir_ = tmp_.path();
};

// One target as a JSON object. `extra` is spliced in just before the closing brace, so it has to
// start with its own comma. Nothing is escaped: an id containing a quote would break the JSON.
std::string T(const std::string& id, bool enabled, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","displayName":"D )" + id + R"(","group":"LOCAL","enabled":)" +
         (enabled ? "true" : "false") + extra + "}";
}

// A controlled probe, made by handing the two additional fields to T as `extra`.
std::string P(const std::string& id, const std::string& probe_id, bool enabled) {
  return T(id, enabled, R"(,"targetType":"CONTROLLED_PROBE","probeId":")" + probe_id + "\"");
}

TEST_F(TargetsTest, LoadChecksRequiredFieldsAndDuplicates) {
  struct Case {
    std::string file;
    std::string error;  // empty: loads
  };
  // Both "b" targets are disabled, which shows that disabled targets take part in the id check,
  // while "A" and "a" load together because case counts. In the last two cases the repeated probe
  // id stands earlier in the file than the other fault, yet the other fault is the one expected.
  // Probe ids can therefore not be checked in the same pass, target by target, as the required
  // fields and ids.
  Case cases[] = {
      {R"({"version":"1","targets":[]})", ""},
      {"{\"targets\":[" + T("a", true) + "," + T("b", false) + "," + T("c", true) + "," +
           T("d", true) + "," + T("b", false) + "]}",
       "duplicate target id \"b\""},
      {R"({"targets":[{"id":"x","displayName":"X","enabled":false}]})",
       "target id, displayName and group are required"},
      {R"({"targets":[{"id":"","displayName":"X","group":"G"}]})",
       "target id, displayName and group are required"},
      {R"({"targets":[{"id":"A","displayName":"X","group":"G"},{"id":"a","displayName":"Y","group":"G"}]})",
       ""},
      {"{\"targets\": [", "parse targets: invalid JSON: unexpected end of JSON input"},
      {"[]", "parse targets: cannot decode array"},
      // Controlled probes are found by probe id, so it is unique among them,
      // disabled ones included; the required-field and id checks come first.
      {"{\"targets\":[" + P("p1", "za-jhb-01", true) + "," + T("x", true) + "," +
           P("p2", "za-jhb-01", false) + "]}",
       "duplicate probe id \"za-jhb-01\" (targets \"p1\" and \"p2\")"},
      {"{\"targets\":[" + P("p1", "za-jhb-01", true) + "," + P("p2", "za-cpt-01", true) + "," +
           T("x", true, R"(,"probeId":"za-jhb-01")") + "]}",
       ""},
      {"{\"targets\":[" + P("p1", "za-jhb-01", true) + "," + P("p2", "za-jhb-01", true) + "," +
           T("p1", true) + "]}",
       "duplicate target id \"p1\""},
      {"{\"targets\":[" + P("p1", "za-jhb-01", true) + "," + P("p2", "za-jhb-01", true) +
           R"(,{"id":"y","displayName":"Y"}]})",
       "target id, displayName and group are required"},
  };
  for (const auto& c : cases) {
    auto r = Load(Write(c.file));
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.file << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r.ok()) << c.file;
      // rfind with position 0 matches only at the start, so this is a prefix test: the message may
      // go on after the expected text.
      EXPECT_EQ(r.error().message().rfind(c.error, 0), 0u) << r.error().message();
    }
  }
  auto missing = Load(dir_ + "/none.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "open " + dir_ + "/none.json: no such file or directory");
}

// Keys match in any letter case ("DISPLAYNAME", "Download") and the unknown key "novel" is ignored
// whatever its value. Target "two" drops out as disabled, and the other two keep their file order.
TEST_F(TargetsTest, LenientKeysAndEnabledOrder) {
  auto r = Load(Write(R"({"targets":[
      {"ID":"one","DISPLAYNAME":"One","group":"LOCAL","Enabled":true,"tests":{"Download":true},"novel":[1]},
      {"id":"two","displayName":"Two","group":"LOCAL","enabled":false,"tests":{"download":true}},
      {"id":"three","displayName":"Three","group":"LOCAL","enabled":true,"tcpPort":443}]})"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  auto en = Enabled(r.value());
  // An ASSERT, since the lines below index into the list and must not run when it is shorter.
  ASSERT_EQ(en.size(), 2u);
  EXPECT_EQ(en[0].ID, "one");
  EXPECT_TRUE(en[0].Tests.Download);
  EXPECT_EQ(en[1].ID, "three");
  EXPECT_EQ(en[1].TCPPort, 443);
}

TEST_F(TargetsTest, ConnectivityCheckIsOptionalAndPlainHTTPOnly) {
  auto old = Load(Write(R"({"targets":[]})"));
  ASSERT_TRUE(old.ok());
  EXPECT_FALSE(old.value().ConnectivityCheck.has_value());

  auto r = Load(Write(R"({"targets":[],"connectivityCheck":
      {"url":"http://check.example/generate_204","expectedStatus":204}})"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_TRUE(r.value().ConnectivityCheck.has_value());
  EXPECT_EQ(r.value().ConnectivityCheck->URL, "http://check.example/generate_204");
  EXPECT_EQ(r.value().ConnectivityCheck->ExpectedBody, "");
  // No status given: the usual empty answer.
  r = Load(Write(
      R"({"targets":[],"connectivityCheck":{"url":"http://c.example/","expectedBody":"ok"}})"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().ConnectivityCheck->Status(), 204);
  EXPECT_EQ(r.value().ConnectivityCheck->ExpectedBody, "ok");

  // Over TLS a sign-in page cannot answer in its place unseen, and a check
  // without a host asks nobody.
  for (const char* url : {"https://check.example/generate_204", "check.example", ""}) {
    // The address goes unescaped into the JSON and again into the expected message, so the
    // addresses listed must need no escaping.
    auto bad =
        Load(Write(std::string(R"({"targets":[],"connectivityCheck":{"url":")") + url + "\"}}"));
    ASSERT_FALSE(bad.ok()) << url;
    EXPECT_EQ(bad.error().message(),
              std::string("connectivityCheck url \"") + url + "\" is not a plain http address");
  }
}

// The order of the targets matters: "dl-off" comes first with its download flag set, so "Download"
// finds "dl" only if disabled targets are passed over.
TEST(FirstFor, MatchesOnlyItsFiveTestNames) {
  model::TargetConfig cfg;
  auto add = [&](const char* id, bool enabled, auto set) {
    model::Target t;
    t.ID = id;
    t.Enabled = enabled;
    set(t.Tests);
    cfg.Targets.push_back(t);
  };
  add("dl-off", false, [](model::TestFlags& f) { f.Download = true; });
  // Enabled and with both flags set, so that "dns" and "tcp" find nothing because of their names
  // and not for want of a matching target.
  add("dns", true, [](model::TestFlags& f) { f.DNS = f.TCP = true; });
  add("dl", true, [](model::TestFlags& f) { f.Download = f.Latency = true; });
  add("tr", true, [](model::TestFlags& f) { f.Traceroute = f.HTTPS = true; });
  struct Case {
    const char* test;
    const char* want;  // nullptr: nothing found
  };
  Case cases[] = {{"Download", "dl"},  {"latency", "dl"}, {"HTTPS", "tr"},  {"traceroute", "tr"},
                  {"upload", nullptr}, {"dns", nullptr},  {"tcp", nullptr}, {"bogus", nullptr}};
  for (const auto& c : cases) {
    model::Target t;
    // A leftover value that FirstFor has to replace even when it finds nothing: the check below
    // then expects an empty id, not "stale".
    t.ID = "stale";
    bool ok = FirstFor(cfg, c.test, &t);
    EXPECT_EQ(ok, c.want != nullptr) << c.test;
    EXPECT_EQ(t.ID, c.want ? c.want : "") << c.test;
  }
}

TEST(FindTargets, WorkingDirectoryThenBesideProgramThenInstalled) {
  struct Case {
    std::vector<std::string> present;
    std::string program_dir, want;
  };
  // The first case has all three files present, so only the order of the search decides. In the
  // installed cases the last folder of the program's path gives way to share/kestrovan:
  // "/usr/local/bin" leads to "/usr/local/share/kestrovan/targets.json".
  const std::vector<Case> cases = {
      {{"targets.json", "/usr/bin/targets.json", "/usr/share/kestrovan/targets.json"},
       "/usr/bin",
       "targets.json"},
      {{"/opt/k/targets.json", "/share/kestrovan/targets.json"}, "/opt/k", "/opt/k/targets.json"},
      {{"/usr/share/kestrovan/targets.json"}, "/usr/bin", "/usr/share/kestrovan/targets.json"},
      {{"/usr/local/share/kestrovan/targets.json"},
       "/usr/local/bin",
       "/usr/local/share/kestrovan/targets.json"},
      // Nothing found: the error names the file beside the program.
      {{}, "/opt/k", "/opt/k/targets.json"},
      // The program's folder unknown: no guess relative to the working directory.
      {{"./share/kestrovan/targets.json", "share/kestrovan/targets.json"}, ".", "./targets.json"},
  };
  for (const auto& c : cases) {
    // Paths are compared as plain strings, so a candidate spelled differently, such as
    // "./targets.json" for "targets.json", does not count as present.
    auto exists = [&](const std::string& p) {
      return std::find(c.present.begin(), c.present.end(), p) != c.present.end();
    };
    EXPECT_EQ(FindTargets(exists, c.program_dir), c.want) << c.program_dir;
  }
}

// The type is compared with its case: en[1] is left out for its lower-case type, and en[2] for
// having none although it carries a probe id. That leaves en[0] and en[3] without a filter, and
// en[3] alone for "b".
TEST(ControlledTargets, FiltersByTypeAndProbeID) {
  std::vector<model::Target> en(4);
  en[0].TargetType = "CONTROLLED_PROBE";
  en[0].ProbeID = "a";
  en[1].TargetType = "controlled_probe";
  en[1].ProbeID = "b";
  en[2].ProbeID = "a";
  en[3].TargetType = "CONTROLLED_PROBE";
  en[3].ProbeID = "b";
  EXPECT_EQ(ControlledTargets(en, "").size(), 2u);
  auto only = ControlledTargets(en, "b");
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0].TargetType, "CONTROLLED_PROBE");
}

}  // namespace
}  // namespace kestrovan::targets
