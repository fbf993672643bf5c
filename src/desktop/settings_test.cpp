/*
 * Checks the settings file end to end: what a load yields for good, odd, broken, missing and
 * unreadable files, what a save writes byte for byte, and when an update has to leave the file
 * alone. The table tests write raw bytes to one path in a temporary folder, run the call and
 * compare the outcome. Expected records start from DefaultSettings for the file's folder, and the
 * first test ties that function to the literal values in Fixed, so the later comparisons rest on
 * it.
 */
#include "desktop/settings.h"

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "testutil/testutil.h"

namespace kestrovan::desktop {
namespace {

// What any file loads as before its own changeable fields are applied.
Settings Fixed() {
  // Profile and report folder stay empty, Advanced false and the expected speeds 0; a test fills
  // in what it expects beyond that.
  Settings s;
  // Literals rather than the header's constants: a changed program value then fails a comparison
  // instead of changing both sides together.
  s.ProbeID = "za-jhb-01";
  s.QuickMaxBytes = 8000000;
  s.FullMaxBytes = 50000000;
  s.ExpectedSpeedMode = "unknown";
  s.PossibleReceiveMbps = 10;
  s.PossibleTransmitMbps = 5;
  s.ContaminatedReceiveMbps = 50;
  s.ContaminatedTransmitMbps = 20;
  return s;
}

TEST(SettingsTest, DefaultsPutReportsInTheBaseFolder) {
  // Equality covers the whole record, so a new field with a default other than its initialiser has
  // to be added to Fixed as well.
  Settings want = Fixed();
  want.DefaultProfile = "quick";
  want.ReportFolder = "/home/u/.config/app/reports";
  EXPECT_EQ(DefaultSettings("/home/u/.config/app"), want);
}

TEST(SettingsTest, LoadKeepsOnlyTheUsersFieldsAndTheProgramsFixedValues) {
  // decode_error is separate from want because a load can return both a usable record and an
  // error, as the wrong-type case does.
  struct Case {
    const char* name;
    const char* file;
    Settings want;
    bool decode_error;
  };
  testutil::TempDir tmp;
  std::string path = tmp / "settings.json";
  // Keys a file lacks keep the defaults of its folder.
  auto with = [&](auto change) {
    // The file lies directly in the temporary folder, so a load derives its default report folder
    // from tmp.path().
    Settings s = DefaultSettings(tmp.path());
    change(s);
    return s;
  };
  // Profiles and speed modes differ over letter case: "FULL" loads as "full", but the mode "Fixed"
  // is no known mode and loads as "unknown". Of the speeds, -5 becomes 0 and 12.5 stays. In the
  // last case quickMaxBytes holds text: that is an error although the program's 8000000 replaces
  // the field anyway.
  std::vector<Case> cases = {
      {"fixed fields in the file are overridden",
       R"({"defaultProfile": "quick", "probeId": "us-nyc-09", "quickMaxBytes": 1000,
           "fullMaxBytes": 1, "possibleReceiveMbps": 99, "possibleTransmitMbps": 0,
           "contaminatedReceiveMbps": -1, "contaminatedTransmitMbps": 0.5})",
       with([](Settings&) {}), false},
      {"negative speeds and an unknown mode",
       R"({"expectedDownloadMbps": -5, "expectedUploadMbps": 12.5, "expectedSpeedMode": "Fixed"})",
       with([](Settings& s) { s.ExpectedUploadMbps = 12.5; }), false},
      {"variable mode kept", R"({"expectedDownloadMbps": 100, "expectedSpeedMode": "variable"})",
       with([](Settings& s) {
         s.ExpectedDownloadMbps = 100;
         s.ExpectedSpeedMode = "variable";
       }),
       false},
      {"only the profile: the default report folder", R"({"defaultProfile": "full"})",
       with([](Settings& s) { s.DefaultProfile = "full"; }), false},
      {"an empty report folder is the default one, a profile in capitals is the profile",
       R"({"defaultProfile": "FULL", "reportFolder": ""})",
       with([](Settings& s) { s.DefaultProfile = "full"; }), false},
      {"keys in any case, unknown keys ignored",
       R"({"DEFAULTPROFILE": "full", "ReportFolder": "D:/r", "Advanced": true, "theme": "dark"})",
       with([](Settings& s) {
         s.DefaultProfile = "full";
         s.ReportFolder = "D:/r";
         s.Advanced = true;
       }),
       false},
      {"a byte order mark before the object", "\xEF\xBB\xBF{\"defaultProfile\": \"full\"}",
       with([](Settings& s) { s.DefaultProfile = "full"; }), false},
      {"wrong type keeps the other fields",
       R"({"quickMaxBytes": "lots", "reportFolder": "/r", "expectedSpeedMode": "fixed"})",
       with([](Settings& s) {
         s.ReportFolder = "/r";
         s.ExpectedSpeedMode = "fixed";
       }),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the whole file, so no key of the previous case remains at the shared path.
    ASSERT_FALSE(base::WriteFileAtomic(path, c.file, 0600));
    auto [s, err] = LoadSettings(path);
    EXPECT_EQ(s, c.want) << base::json::Marshal(s);
    EXPECT_EQ(static_cast<bool>(err), c.decode_error) << err.message();
    if (err) {
      // The user must learn which file to repair, and where in it.
      EXPECT_EQ(err.message().rfind(path + ": ", 0), 0u) << err.message();
      EXPECT_TRUE(err.Unwrap()) << "the decoding error stays the cause";
    }
  }
}

// Every file below sets the user's fields before it breaks; a load that
// used any of them would differ from the folder's defaults.
TEST(SettingsTest, AFileThatDoesNotParseIsUnreadableAndNoneOfItsFieldsIsUsed) {
  struct Case {
    const char* name;
    std::string file;
    std::string why;  // what the error says after the path
  } cases[] = {
      {"truncated after a valid field",
       "{\n  \"defaultProfile\": \"full\",\n  \"reportFolder\": \"/r\",\n  \"advanced\": true,\n",
       "invalid JSON at line 5, column 1: unexpected end of JSON input in object"},
      {"a syntax error in a value",
       R"({"defaultProfile": "full", "expectedDownloadMbps": 50, "advanced": tru})",
       "invalid JSON at line 1, column 68: invalid literal, expected true or false"},
      {"trailing garbage", R"({"defaultProfile": "full", "advanced": true} x)",
       "invalid JSON at line 1, column 46: invalid character 'x' after top-level value"},
      {"a second object", R"({"defaultProfile": "full"}{"advanced": true})",
       "invalid JSON at line 1, column 27: invalid character '{' after top-level value"},
      {"an array", R"([{"defaultProfile": "full", "advanced": true}])",
       "not a JSON object (the file holds a JSON array)"},
      {"a string", R"("defaultProfile")", "not a JSON object (the file holds a JSON string)"},
      {"invalid UTF-8 after valid fields",
       "{\"defaultProfile\": \"full\",\n \"reportFolder\": \"/home/\xe9t\xe9/r\"}",
       "not UTF-8 text (invalid byte at line 2, column 25)"},
      {"empty", "", "the file is empty (a JSON object expected)"},
  };
  testutil::TempDir tmp;
  // Nothing here creates this folder; the first write has to.
  std::string dir = tmp / "cfg";
  std::string path = dir + "/settings.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(base::WriteFileAtomic(path, c.file, 0600));
    auto [s, err] = LoadSettings(path);
    EXPECT_EQ(s, DefaultSettings(dir)) << base::json::Marshal(s);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), path + ": unreadable settings file: " + c.why);
    EXPECT_TRUE(err.Unwrap());
  }
}

TEST(SettingsTest, AMissingFileGivesTheDefaultsAndWritesNothing) {
  testutil::TempDir tmp;
  std::string dir = tmp / "cfg";
  auto [s, err] = LoadSettings(dir + "/settings.json");
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(s, DefaultSettings(dir));
  EXPECT_FALSE(std::filesystem::exists(dir)) << "loading created the folder";
}

// A folder in the file's place fails to read for every user, whereas permission bits would not
// stop a privileged one.
TEST(SettingsTest, AnUnreadablePathGivesTheDefaultsAndTheError) {
  testutil::TempDir tmp;
  std::string folder = tmp / "settings.json";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  auto [s, err] = LoadSettings(folder);
  EXPECT_TRUE(err);
  EXPECT_NE(err.message().find(folder), std::string::npos) << err.message();
  // The defaults belong to the parent of the unreadable path, not to the folder standing at it.
  EXPECT_EQ(s, DefaultSettings(tmp.path()));
}

TEST(SettingsTest, SaveWritesTheRecordInFieldOrder) {
  testutil::TempDir tmp;
  // Two folder levels are missing, so the save must create both.
  std::string path = tmp / "new/cfg/settings.json";
  // The base differs from the file's real folder on purpose: had the save dropped reportFolder,
  // the load below would fill in the temporary folder's default and the last comparison would
  // fail.
  Settings s = DefaultSettings("/cfg");
  s.DefaultProfile = "full";
  s.Advanced = true;
  s.ExpectedDownloadMbps = 50;
  ASSERT_FALSE(SaveSettings(path, s));

  auto bytes = base::ReadFile(path);
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  // Zero speeds are left out; nothing else is added; no final newline.
  EXPECT_EQ(bytes.value(), R"({
  "defaultProfile": "full",
  "probeId": "za-jhb-01",
  "quickMaxBytes": 8000000,
  "fullMaxBytes": 50000000,
  "reportFolder": "/cfg/reports",
  "advanced": true,
  "expectedDownloadMbps": 50,
  "expectedSpeedMode": "unknown",
  "possibleReceiveMbps": 10,
  "possibleTransmitMbps": 5,
  "contaminatedReceiveMbps": 50,
  "contaminatedTransmitMbps": 20
})");
  auto [back, err] = LoadSettings(path);
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(back, s);

  for (const auto& e : std::filesystem::directory_iterator(base::Dir(path))) {
    EXPECT_EQ(e.path().filename(), "settings.json") << "a temporary file was left";
  }
}

TEST(SettingsTest, SaveFailsWhenTheFolderCannotBeMade) {
  testutil::TempDir tmp;
  // A plain file used as a folder in the path makes creating anything under it fail.
  std::string file = tmp / "plain";
  ASSERT_FALSE(base::WriteFileAtomic(file, "x", 0600));
  base::Error err = SaveSettings(file + "/cfg/settings.json", DefaultSettings("/cfg"));
  EXPECT_TRUE(err);
  EXPECT_NE(err.message().find(file), std::string::npos) << err.message();
}

TEST(SettingsTest, ApplyTakesNothingFromTheCurrentRecord) {
  Settings current = DefaultSettings("/cfg");
  current.Advanced = true;
  current.ExpectedUploadMbps = 20;
  current.ExpectedSpeedMode = "fixed";
  // The empty mode becomes "unknown", but the empty report folder stays empty: filling that in is
  // the load's work, and "/cfg/reports" from current must not appear.
  Settings user;
  user.DefaultProfile = "full";
  Settings want = Fixed();
  want.DefaultProfile = "full";
  EXPECT_EQ(ApplyUserSettings(current, user), want);
}

// Writers at once (the window's call threads) each load, change and save
// the whole file: under the lock none loses another's change.
TEST(SettingsTest, UpdatesAtOnceLoseNoChange) {
  testutil::TempDir tmp;
  std::string path = tmp / "cfg/settings.json";
  constexpr int kRounds = 40;
  // Each thread raises its own field, so a save based on a stale load would put the other thread's
  // count back and leave a total below 40.
  auto bump = [&](double Settings::*field) {
    for (int r = 0; r < kRounds; ++r) {
      base::Error err = UpdateSettings(path, [&](Settings& s) {
        s.*field += 1;
        return base::Error();
      });
      // Leaves the lambda, not the test: that thread stops early and its total falls short too.
      ASSERT_FALSE(err) << err.message();
    }
  };
  std::thread down(bump, &Settings::ExpectedDownloadMbps);
  std::thread up(bump, &Settings::ExpectedUploadMbps);
  down.join();
  up.join();
  auto [s, err] = LoadSettings(path);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(s.ExpectedDownloadMbps, kRounds);
  EXPECT_EQ(s.ExpectedUploadMbps, kRounds);
}

TEST(SettingsTest, AnUpdateThatCannotGoAheadSavesNothing) {
  testutil::TempDir tmp;
  std::string path = tmp / "settings.json";
  const std::string kept = R"({"defaultProfile": "full"})";
  auto advanced = [](Settings& s) {
    s.Advanced = true;
    return base::Error();
  };
  // Order matters: the last case leaves a folder where the lock file belongs, which would make a
  // case after it fail at the lock.
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::function<base::Error(Settings&)> change;
    std::string error;  // a part of the error's text
  } cases[] = {
      {"the change refuses", [] {},
       [](Settings& s) {
         // Edits the record before refusing, so a save made despite the error would show in the
         // file.
         s.Advanced = true;
         return base::Error(base::ErrorKind::kInvalidInput, "no such profile");
       },
       "no such profile"},
      {"the file does not load",
       [&] { ASSERT_FALSE(base::WriteFileAtomic(path, R"({"advanced": tru)", 0600)); }, advanced,
       path + ": unreadable settings file"},
      {"the lock file cannot be opened",
       [&] {
         std::filesystem::remove(path + ".lock");  // left by the cases before
         ASSERT_TRUE(std::filesystem::create_directory(path + ".lock"));
       },
       advanced, path + ".lock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(base::WriteFileAtomic(path, kept, 0600));
    c.spoil();
    // Read after spoil, since the second case replaces the kept text with broken JSON that must
    // survive unchanged too.
    std::string before = base::ReadFile(path).value();
    base::Error err = UpdateSettings(path, c.change);
    ASSERT_TRUE(err);
    EXPECT_NE(err.message().find(c.error), std::string::npos) << err.message();
    EXPECT_EQ(base::ReadFile(path).value(), before);
  }
}

}  // namespace
}  // namespace kestrovan::desktop
