// The POSIX side of the file helpers: permission bits and devices.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/files.h"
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

TEST(FilesLinux, DevicesAreNotRegularFiles) {
  // Files whose size says nothing (a device) are refused without reading.
  auto dev = ReadRegularFile("/dev/zero", 1 << 20, "a report");
  ASSERT_FALSE(dev.ok());
  EXPECT_EQ(dev.error().message(), "/dev/zero is not a regular file");
}

}  // namespace
}  // namespace kestrovan::base
