// kestrovan settings: the desktop application's settings, printed or
// changed one key at a time through the same validation the settings page
// uses.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/format.h"
#include "base/json.h"
#include "base/record.h"
#include "base/strings.h"
#include "cli/args.h"
#include "cli/commands.h"

namespace kestrovan::cli {
namespace {

constexpr const char* kUsage = "settings [--json] | settings set KEY VALUE";
constexpr const char* kSetUsage = "settings set KEY VALUE";

enum class Kind { kText, kNumber, kFlag };
struct Key {
  const char* name;
  Kind kind;
};
// The keys a user may change; the others are the program's.
constexpr Key kUserKeys[] = {
    {"defaultProfile", Kind::kText},
    {"reportFolder", Kind::kText},
    {"advanced", Kind::kFlag},
    {"expectedDownloadMbps", Kind::kNumber},
    {"expectedUploadMbps", Kind::kNumber},
    {"expectedSpeedMode", Kind::kText},
};
constexpr const char* kFixedKeys[] = {
    "probeId",
    "quickMaxBytes",
    "fullMaxBytes",
    "possibleReceiveMbps",
    "possibleTransmitMbps",
    "contaminatedReceiveMbps",
    "contaminatedTransmitMbps",
};

std::string UserKeyList() {
  std::string out;
  for (const auto& k : kUserKeys) out += std::string(out.empty() ? "" : ", ") + k.name;
  return out;
}

int Print(const std::vector<std::string>& argv) {
  bool json = false;
  Args args("settings", kUsage);
  args.Flag("json", &json);
  if (!args.Parse(argv)) return args.help() ? 0 : 2;
  app::App application;
  application.useFiles(base::Context::Background());
  auto [settings, err] = desktop::LoadSettings(application.settingsPath());
  if (json) {
    std::printf("%s\n", base::json::Marshal(settings).c_str());
  } else {
    std::printf("settings file: %s\n%s\n", application.settingsPath().c_str(),
                base::json::Marshal(settings).c_str());
  }
  if (err) {
    PrintError("settings", err.message());
    return 1;
  }
  return 0;
}

int Set(const std::vector<std::string>& argv) {
  std::string key, value;
  Args args("settings set", kSetUsage);
  args.Positional("KEY", &key, true);
  args.Positional("VALUE", &value, true);
  if (!args.Parse(argv)) return args.help() ? 0 : 2;
  for (const char* fixed : kFixedKeys) {
    if (base::AsciiEqualFold(key, fixed)) {
      PrintError("settings set", base::Format("%s is fixed by the program and cannot be changed",
                                              std::string(fixed)));
      return 2;
    }
  }
  const Key* found = nullptr;
  for (const auto& k : kUserKeys) {
    if (base::AsciiEqualFold(key, k.name)) found = &k;
  }
  if (found == nullptr) {
    PrintError("settings set",
               base::Format("unknown key %q: expected one of %s", key, UserKeyList()));
    return 2;
  }

  app::App application;
  application.useFiles(base::Context::Background());
  // A file that does not read is the user's to mend; nothing overwrites it.
  auto [s, err] = desktop::LoadSettings(application.settingsPath());
  if (err) {
    PrintError("settings set", err.message());
    return 1;
  }
  // The one key as a JSON member, decoded over the settings in force, so
  // the value lands exactly as the settings file would put it.
  std::string member;
  base::JsonWriter w(&member, 0);
  w.BeginObject();
  w.Key(found->name);
  if (found->kind == Kind::kText) {
    w.String(value);
  } else if (found->kind == Kind::kFlag) {
    if (value != "true" && value != "false") {
      PrintError("settings set", base::Format("%s: expected true or false, got %q",
                                              std::string(found->name), value));
      return 2;
    }
    w.Bool(value == "true");
  } else {
    double v = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    if (ec != std::errc() || end != value.data() + value.size() || !std::isfinite(v)) {
      PrintError("settings set",
                 base::Format("%s: expected a number, got %q", std::string(found->name), value));
      return 2;
    }
    w.Double(v);
  }
  w.EndObject();
  (void)base::json::Unmarshal(member, &s);

  if (auto u = application.PutSettings(s)) {
    PrintError("settings set",
               u->Message + (u->Technical.empty() ? "" : " (" + u->Technical + ")"));
    return 1;
  }
  std::printf("%s\n", base::json::Marshal(application.GetSettings()).c_str());
  return 0;
}

int Settings(const std::vector<std::string>& argv) {
  if (!argv.empty() && argv[0] == "set") return Set({argv.begin() + 1, argv.end()});
  return Print(argv);
}

Register reg{{"settings", kUsage, "show or change the desktop application's settings", &Settings}};

}  // namespace
}  // namespace kestrovan::cli
