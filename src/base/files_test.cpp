#include "base/files.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "testutil/testutil.h"

namespace kestrovan::base {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  testutil::TempDir tmp_;
  const std::string& dir_ = tmp_.path();
};

TEST_F(FilesTest, AtomicWriteCreatesFoldersAndReplaces) {
  std::string path = dir_ + "/a/b/report.json";
  ASSERT_FALSE(WriteFileAtomic(path, "{}", 0644));
  auto data = ReadFile(path);
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(data.value(), "{}");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  ASSERT_FALSE(WriteFileAtomic(path, "[1]", 0644));
  EXPECT_EQ(ReadFile(path).value(), "[1]");
}

TEST_F(FilesTest, FailedWriteLeavesFinalPathUntouched) {
  std::string path = dir_ + "/keep.json";
  ASSERT_FALSE(WriteFileAtomic(path, "old", 0644));
  // A folder where the temporary file should go makes the write fail.
  ASSERT_TRUE(std::filesystem::create_directory(path + ".tmp"));
  Error err = WriteFileAtomic(path, "new", 0644);
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("keep.json.tmp"), std::string::npos) << err.message();
  EXPECT_EQ(ReadFile(path).value(), "old");
  // A folder in the final path's place: the rename fails and the temporary
  // file written for it goes too.
  std::string taken = dir_ + "/taken.json";
  ASSERT_TRUE(std::filesystem::create_directory(taken));
  err = WriteFileAtomic(taken, "new", 0644);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("rename " + taken + ".tmp " + taken + ": ", 0), 0u)
      << err.message();
  EXPECT_EQ(err.kind(), ErrorKind::kIO);
  EXPECT_FALSE(std::filesystem::exists(taken + ".tmp"));
}

TEST_F(FilesTest, ErrorsNameThePathAndReason) {
  auto r = ReadFile(dir_ + "/missing.json");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "open " + dir_ + "/missing.json: no such file or directory");
  EXPECT_EQ(r.error().kind(), ErrorKind::kNotFound);
  EXPECT_TRUE(r.error().Is(ErrNotExist()));
  // A file in the way of a folder.
  ASSERT_FALSE(WriteFileAtomic(dir_ + "/f", "x", 0644));
  Error blocked = WriteFileAtomic(dir_ + "/f/g.json", "x", 0644);
  EXPECT_TRUE(blocked);
  EXPECT_EQ(blocked.kind(), ErrorKind::kIO) << blocked.message();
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
  EXPECT_EQ(big.error().kind(), ErrorKind::kInvalidInput);
  std::string empty = dir_ + "/empty.json";
  ASSERT_FALSE(WriteFileAtomic(empty, "", 0644));
  EXPECT_EQ(ReadRegularFile(empty, limit, "a report").value(), "");
  auto folder = ReadRegularFile(dir_, limit, "a report");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message(), dir_ + " is not a regular file");
  EXPECT_EQ(folder.error().kind(), ErrorKind::kInvalidInput);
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
