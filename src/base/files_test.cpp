#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testutil/testutil.h"

namespace kestrovan::base {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  testutil::TempDir tmp_;
  const std::string& dir_ = tmp_.path();
};

TEST_F(FilesTest, AtomicWriteCreatesFoldersAndSetsPermissions) {
  std::string path = dir_ + "/a/b/report.json";
  ASSERT_FALSE(WriteFileAtomic(path, "{}", 0644));
  auto data = ReadFile(path);
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(data.value(), "{}");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(stat((dir_ + "/a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0);
  // Replaces an existing file.
  ASSERT_FALSE(WriteFileAtomic(path, "[1]", 0644));
  EXPECT_EQ(ReadFile(path).value(), "[1]");

  // A temporary file left world-readable by an earlier attempt does not
  // widen a private file.
  std::string secret = dir_ + "/settings.json";
  ASSERT_EQ(close(open((secret + ".tmp").c_str(), O_CREAT | O_WRONLY, 0666)), 0);
  ASSERT_EQ(chmod((secret + ".tmp").c_str(), 0666), 0);
  ASSERT_FALSE(WriteFileAtomic(secret, "{}", 0600));
  ASSERT_EQ(stat(secret.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FilesTest, FailedWriteLeavesFinalPathUntouched) {
  std::string path = dir_ + "/keep.json";
  ASSERT_FALSE(WriteFileAtomic(path, "old", 0644));
  // A folder where the temporary file should go makes the write fail.
  ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0755), 0);
  Error err = WriteFileAtomic(path, "new", 0644);
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("keep.json.tmp"), std::string::npos) << err.message();
  EXPECT_EQ(ReadFile(path).value(), "old");
  // A folder in the final path's place: the rename fails and the temporary
  // file written for it goes too.
  std::string taken = dir_ + "/taken.json";
  ASSERT_EQ(mkdir(taken.c_str(), 0755), 0);
  err = WriteFileAtomic(taken, "new", 0644);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("rename " + taken + ".tmp " + taken + ": ", 0), 0u)
      << err.message();
  EXPECT_NE(access((taken + ".tmp").c_str(), F_OK), 0);
}

TEST_F(FilesTest, ErrorsNameThePathAndReason) {
  auto r = ReadFile(dir_ + "/missing.json");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "open " + dir_ + "/missing.json: no such file or directory");
  // A file in the way of a folder.
  ASSERT_FALSE(WriteFileAtomic(dir_ + "/f", "x", 0644));
  EXPECT_TRUE(WriteFileAtomic(dir_ + "/f/g.json", "x", 0644));
}

TEST_F(FilesTest, ReadRegularFileStopsAtItsLimit) {
  const size_t limit = size_t{1} << 20;
  std::string at = dir_ + "/at.json";
  ASSERT_FALSE(WriteFileAtomic(at, std::string(limit, 'x'), 0644));
  auto ok = ReadRegularFile(at, limit, "a report");
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok.value().size(), limit);
  std::string over = dir_ + "/over.json";
  ASSERT_FALSE(WriteFileAtomic(over, std::string(limit + 1, 'x'), 0644));
  auto big = ReadRegularFile(over, limit, "a report");
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message(), over + " is larger than the 1 MB a report may have");
  std::string empty = dir_ + "/empty.json";
  ASSERT_FALSE(WriteFileAtomic(empty, "", 0644));
  EXPECT_EQ(ReadRegularFile(empty, limit, "a report").value(), "");
  // Files whose size says nothing (a device) are refused without reading.
  auto dev = ReadRegularFile("/dev/zero", limit, "a report");
  ASSERT_FALSE(dev.ok());
  EXPECT_EQ(dev.error().message(), "/dev/zero is not a regular file");
  auto missing = ReadRegularFile(dir_ + "/missing.json", limit, "a report");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "open " + dir_ + "/missing.json: no such file or directory");
}

TEST(Paths, DirAndJoin) {
  EXPECT_EQ(Dir("report.json"), ".");
  EXPECT_EQ(Dir("reports/x.json"), "reports");
  EXPECT_EQ(Dir("/x.json"), "/");
  EXPECT_EQ(Dir("a//b"), "a");
  EXPECT_EQ(JoinPath("reports", "k.json"), "reports/k.json");
  EXPECT_EQ(JoinPath("reports/", "k.json"), "reports/k.json");
}

}  // namespace
}  // namespace kestrovan::base
