#include "base/filelock.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "testutil/testutil.h"

namespace kestrovan::base {
namespace {

// One load-change-save of a counter file under the lock.
void Increment(const std::string& path) {
  FileLock lock(path, 0755);
  ASSERT_FALSE(lock.error()) << lock.error().message();
  auto data = ReadFile(path);
  int n = data.ok() ? std::stoi(data.value()) : 0;
  // Gives a racing writer every chance to load the same value.
  std::this_thread::yield();
  ASSERT_FALSE(WriteFileAtomic(path, std::to_string(n + 1), 0600));
}

TEST(FileLockTest, SerialisesLoadChangeSaveAcrossThreads) {
  testutil::TempDir tmp;
  // The folders leading to the file are made for the lock file.
  std::string path = tmp / "cfg/deeper/counter";
  constexpr int kThreads = 4, kRounds = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) Increment(path);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ReadFile(path).value(), std::to_string(kThreads * kRounds)) << "a change was lost";
}

TEST(FileLockTest, AFolderThatCannotBeMadeIsTheError) {
  testutil::TempDir tmp;
  ASSERT_FALSE(WriteFileAtomic(tmp / "plain", "x", 0600));
  FileLock lock(tmp / "plain/cfg/settings.json", 0755);
  EXPECT_TRUE(lock.error());
  EXPECT_NE(lock.error().message().find(tmp / "plain"), std::string::npos)
      << lock.error().message();
}

}  // namespace
}  // namespace kestrovan::base
