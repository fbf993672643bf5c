// kestrovan settings: the desktop application's settings, printed or
// changed one key at a time: each value is checked against what the key
// accepts, then saved through the same path as the settings page.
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

constexpr const char* kPrintUsage = "settings [--json]";
constexpr const char* kSetUsage = "settings set KEY VALUE";

// How a user key's value is given on the command line.
enum class Kind { kProfile, kFolder, kFlag, kSpeed, kSpeedMode };
struct Key {
  const char* name;
  Kind kind;
  const char* meaning;
};
// The keys a user may change; the others are the program's.
constexpr Key kUserKeys[] = {
    {"defaultProfile", Kind::kProfile, "the profile a run takes when none is given"},
    {"reportFolder", Kind::kFolder, "where reports are saved"},
    {"advanced", Kind::kFlag, "the desktop application opens its technical details"},
    {"expectedDownloadMbps", Kind::kSpeed, "the download speed of the plan, 0 for not known"},
    {"expectedUploadMbps", Kind::kSpeed, "the upload speed of the plan, 0 for not known"},
    {"expectedSpeedMode", Kind::kSpeedMode,
     "whether the plan's speed is fixed; only a fixed one is compared with what was measured"},
};

// What a key's value must be, as the help and the refusal say it.
const char* Accepts(Kind kind) {
  switch (kind) {
    case Kind::kProfile:
      return "quick or full";
    case Kind::kFolder:
      return "a folder path";
    case Kind::kFlag:
      return "true or false";
    case Kind::kSpeed:
      return "a number of 0 or more";
    case Kind::kSpeedMode:
      return "fixed, variable or unknown";
  }
  return "";
}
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
  Args args("settings", kPrintUsage,
            "Prints the desktop application's settings and the file that holds them.");
  args.Flag("json", &json, "print only the settings, as JSON");
  args.Example("kestrovan settings");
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
  Args args("settings set", kSetUsage,
            "Changes one setting, checked against what its key accepts and saved as the "
            "desktop application's settings page saves it; prints the settings after.");
  args.Positional("KEY", &key, true, "the key to change (any letter case); see below");
  args.Positional("VALUE", &value, true, "its new value");
  args.Note("The keys and the values each accepts:");
  for (const auto& k : kUserKeys) {
    args.Note(base::Format("%s (%s): %s.", std::string(k.name), std::string(Accepts(k.kind)),
                           std::string(k.meaning)));
  }
  std::string fixed;
  for (const char* k : kFixedKeys) fixed += std::string(fixed.empty() ? "" : ", ") + k;
  args.Note("Fixed by the program, shown but not changed: " + fixed + ".");
  args.Example("kestrovan settings set defaultProfile full");
  args.Example("kestrovan settings set expectedDownloadMbps 100");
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

  // The value as the settings file holds it, as one JSON member, or why it
  // is refused.
  std::string member, refused;
  base::JsonWriter w(&member, 0);
  w.BeginObject();
  w.Key(found->name);
  switch (found->kind) {
    case Kind::kProfile: {
      std::string profile = desktop::CanonicalProfile(value);
      if (profile.empty()) refused = Accepts(found->kind);
      w.String(profile);
      break;
    }
    case Kind::kFolder:
      if (value.empty()) refused = Accepts(found->kind);
      w.String(value);
      break;
    case Kind::kFlag:
      if (value != "true" && value != "false") refused = Accepts(found->kind);
      w.Bool(value == "true");
      break;
    case Kind::kSpeed: {
      double v = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
      if (ec != std::errc() || end != value.data() + value.size() || !std::isfinite(v) || v < 0) {
        refused = Accepts(found->kind);
      }
      w.Double(v);
      break;
    }
    case Kind::kSpeedMode: {
      std::string mode = base::AsciiLower(value);
      if (mode != "fixed" && mode != "variable" && mode != "unknown") {
        refused = Accepts(found->kind);
      }
      w.String(mode);
      break;
    }
  }
  w.EndObject();
  if (!refused.empty()) {
    PrintError("settings set",
               base::Format("%s: expected %s, got %q", std::string(found->name), refused, value));
    return 2;
  }

  app::App application;
  application.useFiles(base::Context::Background());
  // Decoded over the settings in force under the file's lock, so the value
  // lands exactly as the settings file would put it and a writer at the
  // same time loses nothing. A file that does not read is the user's to
  // mend; nothing overwrites it.
  if (base::Error err = application.changeSettings(
          [&](desktop::Settings& s) { (void)base::json::Unmarshal(member, &s); })) {
    PrintError("settings set", err.message());
    return 1;
  }
  std::printf("%s\n", base::json::Marshal(application.GetSettings()).c_str());
  return 0;
}

int Settings(const std::vector<std::string>& argv) {
  if (!argv.empty() && argv[0] == "set") return Set({argv.begin() + 1, argv.end()});
  return Print(argv);
}

Register reg{
    {"settings", "show or change the desktop application's settings", &Settings, {"", "set"}}};

}  // namespace
}  // namespace kestrovan::cli
