// The POSIX side of the file helpers: permission bits and devices.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/files_internal.h"
#include "testutil/testutil.h"

namespace kestrovan::base {
namespace {

TEST(FilesLinux, AtomicWriteSetsPermissions) {
  testutil::TempDir tmp;
  const std::string& dir = tmp.path();
  std::string path = dir + "/a/b/report.json";
  ASSERT_FALSE(WriteFileAtomic(path, "{}", 0644));
  auto data = ReadFile(path);
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(data.value(), "{}");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(stat((dir + "/a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0);
  // Replaces an existing file.
  ASSERT_FALSE(WriteFileAtomic(path, "[1]", 0644));
  EXPECT_EQ(ReadFile(path).value(), "[1]");

  // A temporary file left world-readable by an earlier attempt does not
  // widen a private file.
  std::string secret = dir + "/settings.json";
  ASSERT_EQ(close(open((secret + ".tmp").c_str(), O_CREAT | O_WRONLY, 0666)), 0);
  ASSERT_EQ(chmod((secret + ".tmp").c_str(), 0666), 0);
  ASSERT_FALSE(WriteFileAtomic(secret, "{}", 0600));
  ASSERT_EQ(stat(secret.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Names a test plants links at; the writes below must never write through them.
std::string PlantedName(const std::string& path) {
  return path + ".tmp-planted";
}
int namer_clashes = 0;  // how many more times the namer below gives the planted name
std::string ClashingNamer(const std::string& path) {
  if (namer_clashes > 0) {
    --namer_clashes;
    return PlantedName(path);
  }
  return path + ".tmp-own" + std::to_string(namer_clashes--);
}

TEST(FilesLinux, PlantedLinksAreNeverWrittenThrough) {
  testutil::TempDir tmp;
  std::string victim = tmp / "victim";
  ASSERT_FALSE(WriteFileAtomic(victim, "precious", 0644));
  std::string path = tmp / "settings.json";
  // A link at the old fixed temporary name and one at the name the next
  // write draws (dangling, so following it would create a file there).
  ASSERT_EQ(symlink(victim.c_str(), (path + ".tmp").c_str()), 0);
  ASSERT_EQ(symlink((tmp / "created").c_str(), PlantedName(path).c_str()), 0);
  TempNamer saved = SetTempNamer(&ClashingNamer);
  namer_clashes = 1;
  Error err = WriteFileAtomic(path, "{}", 0600);
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(ReadFile(path).value(), "{}");
  // Every name it draws is taken: the write gives up, naming the last.
  namer_clashes = kTempAttempts;
  err = WriteFileAtomic(path, "[]", 0600);
  SetTempNamer(saved);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "open " + PlantedName(path) + ": file exists");
  EXPECT_EQ(ReadFile(path).value(), "{}");
  EXPECT_EQ(ReadFile(victim).value(), "precious");
  struct stat st {};
  EXPECT_NE(lstat((tmp / "created").c_str(), &st), 0) << "a dangling link was followed";
  // The links are not the writer's to remove.
  EXPECT_EQ(lstat((path + ".tmp").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(lstat(PlantedName(path).c_str(), &st), 0);
}

TEST(FilesLinux, DevicesAreNotRegularFiles) {
  // Files whose size says nothing (a device) are refused without reading.
  auto dev = ReadRegularFile("/dev/zero", 1 << 20, "a report");
  ASSERT_FALSE(dev.ok());
  EXPECT_EQ(dev.error().message(), "/dev/zero is not a regular file");
}

}  // namespace
}  // namespace kestrovan::base
