// What the settings file does with POSIX permissions and special files.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "desktop/settings.h"
#include "testutil/testutil.h"

namespace kestrovan::desktop {
namespace {

TEST(SettingsLinuxTest, SaveWritesTheFileOwnerOnly) {
  testutil::TempDir tmp;
  std::string path = tmp / "cfg/settings.json";
  ASSERT_FALSE(SaveSettings(path, DefaultSettings("/cfg")));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A file made readable by others earlier is replaced by an owner-only one.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_FALSE(SaveSettings(path, DefaultSettings("/cfg")));
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A FIFO without a writer would block a plain open forever.
TEST(SettingsLinuxTest, AFIFOGivesTheDefaultsAndTheError) {
  testutil::TempDir tmp;
  std::string fifo = tmp / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto [s, err] = LoadSettings(fifo);
  EXPECT_TRUE(err);
  EXPECT_NE(err.message().find(fifo), std::string::npos) << err.message();
  EXPECT_EQ(s, DefaultSettings(tmp.path()));
}

}  // namespace
}  // namespace kestrovan::desktop
