/*
 * Exercises the file helpers on real files in a temporary folder: atomic replacement, create-once
 * writes, size-limited reads, error texts and path splitting. An Error converts to true when it
 * holds a failure, so ASSERT_FALSE around a write means that it succeeded. Several tests list the
 * folder at the end, which makes a leftover temporary file fail them just as wrong contents would.
 * In the two racing tests the threads only count outcomes in atomics, and the counts are checked
 * after the joins.
 */
#include "base/files.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testutil/testutil.h"

namespace kestrovan::base {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  testutil::TempDir tmp_;
  // Refers into tmp_, so it must stay declared after it: members are initialised in declaration
  // order.
  const std::string& dir_ = tmp_.path();

  // The names in the test's folder.
  std::set<std::string> Names() const {
    // A set, because directory_iterator gives names in no fixed order.
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      out.insert(e.path().filename().string());
    }
    return out;
  }
};

TEST_F(FilesTest, AtomicWriteCreatesFoldersAndReplaces) {
  std::string path = dir_ + "/a/b/report.json";
  ASSERT_FALSE(WriteFileAtomic(path, "{}", 0644));
  auto data = ReadFile(path);
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(data.value(), "{}");
  ASSERT_FALSE(WriteFileAtomic(path, "[1]", 0644));
  EXPECT_EQ(ReadFile(path).value(), "[1]");
  // Names() does not descend, so only "a" shows here; the loop below looks in the folder where the
  // temporary files were made.
  EXPECT_EQ(Names(), std::set<std::string>{"a"});
  size_t in_folder = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_ + "/a/b")) {
    EXPECT_EQ(e.path().filename(), "report.json");
    ++in_folder;
  }
  EXPECT_EQ(in_folder, 1u) << "a temporary file was left";
}

TEST_F(FilesTest, FailedWriteLeavesFinalPathUntouched) {
  // The longest name a folder may hold: the temporary name beside it is
  // too long, so the write fails before anything is written.
  std::string path = dir_ + "/" + std::string(250, 'k') + ".json";
  // 250 letters and ".json" make 255 characters; ".tmp-" and 10 more would make 270.
  std::ofstream(path, std::ios::binary) << "old";
  Error err = WriteFileAtomic(path, "new", 0644);
  ASSERT_TRUE(err);
  // rfind with position 0 tests for a prefix; the random letters that follow cannot be predicted.
  EXPECT_EQ(err.message().rfind("open " + path + ".tmp-", 0), 0u) << err.message();
  EXPECT_EQ(ReadFile(path).value(), "old");
  // A folder in the final path's place: the rename fails and the temporary
  // file written for it goes too.
  std::string taken = dir_ + "/taken.json";
  ASSERT_TRUE(std::filesystem::create_directory(taken));
  for (auto write : {&WriteFileAtomic, &WriteFileNew}) {
    err = write(taken, "new", 0644);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message().rfind("rename " + taken + ".tmp-", 0), 0u) << err.message();
    EXPECT_NE(err.message().find(" " + taken + ": "), std::string::npos) << err.message();
    // Holds for both functions: even if the cause is ErrExist(), that error has kind kIO too.
    EXPECT_EQ(err.kind(), ErrorKind::kIO);
  }
  EXPECT_EQ(Names(), (std::set<std::string>{path.substr(dir_.size() + 1), "taken.json"}));
}

// Writers racing on one path: every read, during and after, finds one
// writer's whole file, and no temporary file is left.
TEST_F(FilesTest, ConcurrentWritersLeaveOneWholeVersion) {
  std::string path = dir_ + "/settings.json";
  constexpr int kWriters = 4, kRounds = 40;
  auto version = [](int writer, int round) {
    // Large enough that a torn write would show in the middle.
    return std::string(200000, static_cast<char>('a' + writer)) + std::to_string(round);
  };
  // A whole version is 200000 copies of one writer's letter and then at least one digit, hence the
  // minimum of 200001. version(2, 17) is 200000 times 'c' and "17": the first character that
  // differs from data[0] sits at index 200000, and only digits follow. A mix of two writers'
  // letters would differ earlier.
  auto whole = [&](const std::string& data) {
    if (data.size() < 200001) return false;
    char c = data[0];
    return c >= 'a' && c < 'a' + kWriters && data.find_first_not_of(c) == 200000 &&
           data.find_first_not_of("0123456789", 200000) == std::string::npos;
  };
  // The file must exist before the reader starts, since a failed read also counts as torn.
  ASSERT_FALSE(WriteFileAtomic(path, version(0, 0), 0600));
  std::atomic<bool> done{false};
  std::atomic<int> failures{0}, torn{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // `w` is captured by value because the loop changes it while the threads run.
    writers.emplace_back([&, w] {
      for (int r = 1; r <= kRounds; ++r) {
        if (WriteFileAtomic(path, version(w, r), 0600)) ++failures;
      }
    });
  }
  std::thread reader([&] {
    while (!done) {
      auto data = ReadFile(path);
      if (!data.ok() || !whole(data.value())) ++torn;
    }
  });
  // The reader is stopped only after the last writer has finished, so it keeps reading throughout
  // the race.
  for (auto& t : writers) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0);
  auto last = ReadFile(path);
  ASSERT_TRUE(last.ok());
  EXPECT_TRUE(whole(last.value()));
  // Each writer goes through its rounds in order, so the last rename of all is some writer's round
  // 40, whichever writer that is.
  EXPECT_EQ(last.value().substr(200000), std::to_string(kRounds));
  EXPECT_EQ(Names(), std::set<std::string>{"settings.json"});
}

TEST_F(FilesTest, WriteFileNewTakesANameOnlyOnce) {
  std::string path = dir_ + "/report.json";
  ASSERT_FALSE(WriteFileNew(path, "first", 0644));
  Error err = WriteFileNew(path, "second", 0644);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is(ErrExist())) << err.message();
  EXPECT_EQ(ReadFile(path).value(), "first");
  // Of writers racing for one fresh name, exactly one gets it.
  std::string raced = dir_ + "/raced.json";
  std::atomic<int> won{0}, taken{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([&, w] {
      Error e = WriteFileNew(raced, std::to_string(w), 0644);
      if (!e) ++won;
      // A failure for another reason raises neither counter, so 1 and 7 together account for all 8
      // writers.
      if (e.Is(ErrExist())) ++taken;
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(won, 1);
  EXPECT_EQ(taken, 7);
  EXPECT_EQ(Names(), (std::set<std::string>{"raced.json", "report.json"}));
}

TEST_F(FilesTest, ErrorsNameThePathAndReason) {
  auto r = ReadFile(dir_ + "/missing.json");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "open " + dir_ + "/missing.json: no such file or directory");
  EXPECT_EQ(r.error().kind(), ErrorKind::kNotFound);
  EXPECT_TRUE(r.error().Is(ErrNotExist()));
  // A file in the way of a folder.
  ASSERT_FALSE(WriteFileAtomic(dir_ + "/f", "x", 0644));
  // The parent "/f" exists but is a file, so MkdirAll fails with ENOTDIR, which PathError leaves
  // as kIO with no shared cause.
  Error blocked = WriteFileAtomic(dir_ + "/f/g.json", "x", 0644);
  EXPECT_TRUE(blocked);
  EXPECT_EQ(blocked.kind(), ErrorKind::kIO) << blocked.message();
}

TEST_F(FilesTest, ReadRegularFileStopsAtItsLimit) {
  const size_t limit = size_t{1} << 20;
  std::string at = dir_ + "/at.json";
  ASSERT_FALSE(WriteFileAtomic(at, std::string(limit, 'x'), 0644));
  // Exactly 1048576 bytes fill the first buffer; it then grows by the one spare byte, and the next
  // read finds the end instead of an excess.
  auto ok = ReadRegularFile(at, limit, "a report");
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok.value().size(), limit);
  std::string over = dir_ + "/over.json";
  ASSERT_FALSE(WriteFileAtomic(over, std::string(limit + 1, 'x'), 0644));
  // One byte over is already refused by the size from the open file, before any read; the limit
  // shifted right by 20 gives the 1 in the message.
  auto big = ReadRegularFile(over, limit, "a report");
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message(), over + " is larger than the 1 MB a report may have");
  EXPECT_EQ(big.error().kind(), ErrorKind::kInvalidInput);
  std::string empty = dir_ + "/empty.json";
  ASSERT_FALSE(WriteFileAtomic(empty, "", 0644));
  // Size 0 starts with an empty buffer, which must grow before the first read can tell the end of
  // the file.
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
  // The cut at the last slash leaves "a/", and the trailing slash is then trimmed.
  EXPECT_EQ(Dir("a//b"), "a");
  EXPECT_EQ(JoinPath("reports", "k.json"), "reports/k.json");
  EXPECT_EQ(JoinPath("reports/", "k.json"), "reports/k.json");
}

}  // namespace
}  // namespace kestrovan::base
